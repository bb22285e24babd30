// Per-tab view details of the task panels, keyed by tab id (a task tab's id is the task id).
import { create } from 'zustand';

type Map<T> = Record<string, T>;

interface TabUiState {
  terminalExpanded: Map<boolean>;
  splitPercents: Map<number>;
  viewingStages: Map<string | null>;
  phaseExpanded: Map<number[]>;
  intelActiveTab: Map<string>;
  technicalDetailExpanded: Map<boolean>;
  designDetailExpanded: Map<boolean>;
  reviewDigOpen: Map<boolean>;
  reviewActiveTab: Map<string>;
  architectureDecisionDrafts: Map<Record<string, unknown>>;

  setTerminalExpanded: (tab: string, value: boolean) => void;
  getTerminalExpanded: (tab: string) => boolean;
  setSplitPercent: (tab: string, split: string, percent: number) => void;
  getSplitPercent: (tab: string, split: string, fallback: number) => number;
  setViewingStage: (tab: string, stage: string | null) => void;
  getViewingStage: (tab: string) => string | null;
  setPhaseExpanded: (tab: string, phase: number, expanded: boolean) => void;
  togglePhaseExpanded: (tab: string, phase: number) => void;
  setPhaseExpandedSet: (tab: string, phases: number[]) => void;
  getPhaseExpanded: (tab: string) => number[] | undefined;
  setIntelActiveTab: (tab: string, value: string) => void;
  getIntelActiveTab: (tab: string) => string | undefined;
  setTechnicalDetailExpanded: (tab: string, value: boolean) => void;
  getTechnicalDetailExpanded: (tab: string) => boolean;
  toggleTechnicalDetailExpanded: (tab: string) => void;
  setDesignDetailExpanded: (tab: string, value: boolean) => void;
  getDesignDetailExpanded: (tab: string) => boolean;
  toggleDesignDetailExpanded: (tab: string) => void;
  setReviewDigOpen: (tab: string, value: boolean) => void;
  getReviewDigOpen: (tab: string) => boolean;
  setReviewActiveTab: (tab: string, value: string) => void;
  getReviewActiveTab: (tab: string) => string | undefined;
  setArchitectureDecisionDrafts: (tab: string, drafts: Record<string, unknown>) => void;
  getArchitectureDecisionDrafts: (tab: string) => Record<string, unknown>;
  clearArchitectureDecisionDrafts: (tab: string) => void;
  clearTabUiState: (tab: string) => void;
  reset: () => void;
}

const EMPTY = {
  terminalExpanded: {},
  splitPercents: {},
  viewingStages: {},
  phaseExpanded: {},
  intelActiveTab: {},
  technicalDetailExpanded: {},
  designDetailExpanded: {},
  reviewDigOpen: {},
  reviewActiveTab: {},
  architectureDecisionDrafts: {},
};

function without<T>(map: Map<T>, key: string): Map<T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export const useTabUiStore = create<TabUiState>((set, get) => ({
  ...EMPTY,
  setTerminalExpanded: (tab, value) => set((s) => ({ terminalExpanded: { ...s.terminalExpanded, [tab]: value } })),
  getTerminalExpanded: (tab) => get().terminalExpanded[tab] ?? true,
  setSplitPercent: (tab, split, percent) =>
    set((s) => ({ splitPercents: { ...s.splitPercents, [`${tab}:${split}`]: percent } })),
  getSplitPercent: (tab, split, fallback) => get().splitPercents[`${tab}:${split}`] ?? fallback,
  setViewingStage: (tab, stage) => set((s) => ({ viewingStages: { ...s.viewingStages, [tab]: stage } })),
  getViewingStage: (tab) => get().viewingStages[tab] ?? null,
  setPhaseExpanded: (tab, phase, expanded) =>
    set((s) => {
      const current = new Set(s.phaseExpanded[tab] ?? []);
      if (expanded) current.add(phase);
      else current.delete(phase);
      return { phaseExpanded: { ...s.phaseExpanded, [tab]: [...current] } };
    }),
  togglePhaseExpanded: (tab, phase) => {
    const on = (get().phaseExpanded[tab] ?? []).includes(phase);
    get().setPhaseExpanded(tab, phase, !on);
  },
  setPhaseExpandedSet: (tab, phases) => set((s) => ({ phaseExpanded: { ...s.phaseExpanded, [tab]: [...phases] } })),
  getPhaseExpanded: (tab) => get().phaseExpanded[tab],
  setIntelActiveTab: (tab, value) => set((s) => ({ intelActiveTab: { ...s.intelActiveTab, [tab]: value } })),
  getIntelActiveTab: (tab) => get().intelActiveTab[tab],
  setTechnicalDetailExpanded: (tab, value) =>
    set((s) => ({ technicalDetailExpanded: { ...s.technicalDetailExpanded, [tab]: value } })),
  getTechnicalDetailExpanded: (tab) => get().technicalDetailExpanded[tab] ?? false,
  toggleTechnicalDetailExpanded: (tab) => get().setTechnicalDetailExpanded(tab, !get().getTechnicalDetailExpanded(tab)),
  setDesignDetailExpanded: (tab, value) =>
    set((s) => ({ designDetailExpanded: { ...s.designDetailExpanded, [tab]: value } })),
  getDesignDetailExpanded: (tab) => get().designDetailExpanded[tab] ?? false,
  toggleDesignDetailExpanded: (tab) => get().setDesignDetailExpanded(tab, !get().getDesignDetailExpanded(tab)),
  setReviewDigOpen: (tab, value) => set((s) => ({ reviewDigOpen: { ...s.reviewDigOpen, [tab]: value } })),
  getReviewDigOpen: (tab) => get().reviewDigOpen[tab] ?? false,
  setReviewActiveTab: (tab, value) => set((s) => ({ reviewActiveTab: { ...s.reviewActiveTab, [tab]: value } })),
  getReviewActiveTab: (tab) => get().reviewActiveTab[tab],
  setArchitectureDecisionDrafts: (tab, drafts) =>
    set((s) => ({ architectureDecisionDrafts: { ...s.architectureDecisionDrafts, [tab]: drafts } })),
  getArchitectureDecisionDrafts: (tab) => get().architectureDecisionDrafts[tab] ?? {},
  clearArchitectureDecisionDrafts: (tab) =>
    set((s) => ({ architectureDecisionDrafts: without(s.architectureDecisionDrafts, tab) })),
  // Expanded phases and selected inner tabs outlive the tab; the rest goes.
  clearTabUiState: (tab) =>
    set((s) => {
      const prefix = `${tab}:`;
      const splitPercents = Object.fromEntries(Object.entries(s.splitPercents).filter(([key]) => !key.startsWith(prefix)));
      return {
        terminalExpanded: without(s.terminalExpanded, tab),
        viewingStages: without(s.viewingStages, tab),
        splitPercents,
        technicalDetailExpanded: without(s.technicalDetailExpanded, tab),
        designDetailExpanded: without(s.designDetailExpanded, tab),
        reviewDigOpen: without(s.reviewDigOpen, tab),
        architectureDecisionDrafts: without(s.architectureDecisionDrafts, tab),
      };
    }),
  reset: () => set({ ...EMPTY }),
}));
