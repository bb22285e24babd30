// A stage's content as the agent writes it: starts from the task record, follows the content
// events, and survives a panel being closed and opened again.
import { useEffect, useRef, useState } from 'react';

import { forgetOnProjectSwitch } from '../../app/projectCaches';
import { listenBackendEvent } from '../../ipc/events';
import type { TaskFull } from '../../ipc/types';
import { latestChangeSummary, latestContentRevision } from './eventLog';

export interface LiveContent {
  content: string | null;
  previousContent: string | null;
  changeSummary: string | null;
  revision: number;
  history: { revision: number; changeSummary: string | null; timestamp: number }[];
}

const cache = new Map<string, LiveContent>();
forgetOnProjectSwitch(() => cache.clear());
const POLL_MS = 6000;

interface ContentPayload {
  taskId: string;
  stage?: string;
  content: string;
  revision: number;
  changeSummary?: string | null;
}

function initialBody(record: TaskFull | null, stage: string): string | null {
  if (!record) return null;
  if (stage === 'scope') return typeof record.body === 'string' ? record.body : null;
  const content = (record.stageContent as Record<string, unknown> | undefined)?.[stage];
  return typeof content === 'string' ? content : null;
}

export function useLiveContent(taskId: string, stage: string, record: TaskFull | null, refetch?: () => void): LiveContent {
  const key = `${taskId}:${stage}`;
  const initialRevision = record ? latestContentRevision(record.events, stage) : undefined;
  const [state, setState] = useState<LiveContent>(() => {
    const cached = cache.get(key);
    if (cached && (initialRevision === undefined || initialRevision <= cached.revision)) return cached;
    return {
      content: initialBody(record, stage),
      previousContent: null,
      changeSummary: record ? (latestChangeSummary(record.events, stage) ?? null) : null,
      revision: initialRevision ?? 0,
      history: [],
    };
  });
  const seenRevision = useRef(record || cache.has(key) ? state.revision : -1);
  const seenBody = useRef(state.content);

  useEffect(() => {
    cache.set(key, state);
  }, [key, state]);

  // A newer record read from disk. A read that started before the agent's latest update can
  // answer after its event: a record behind the revision already shown must not replace it.
  useEffect(() => {
    if (!record) return;
    const body = initialBody(record, stage);
    const revision = latestContentRevision(record.events, stage);
    if (revision < seenRevision.current) return;
    const newer = revision > seenRevision.current;
    const differs = body !== null && body !== seenBody.current;
    if (!newer && !differs) return;
    setState((s) => {
      const next = { ...s };
      if (differs) {
        if (seenRevision.current !== -1) next.previousContent = s.content;
        next.content = body;
      }
      if (newer) {
        next.revision = revision;
        const summary = latestChangeSummary(record.events, stage);
        if (summary !== undefined) next.changeSummary = summary;
      }
      return next;
    });
    if (differs) seenBody.current = body;
    if (newer) seenRevision.current = revision;
  }, [record, stage]);

  const refetchRef = useRef(refetch);
  refetchRef.current = refetch;

  useEffect(() => {
    let gone = false;
    let release: (() => void) | null = null;
    const name = stage === 'scope' ? 'mcp:scope-updated' : 'mcp:stage-content-updated';
    listenBackendEvent<ContentPayload>(name, ({ payload }) => {
      if (!payload || payload.taskId !== taskId) return;
      if (payload.stage !== undefined && stage !== 'scope' && payload.stage !== stage) return;
      if (payload.revision === seenRevision.current && payload.content === seenBody.current) return;
      setState((s) => ({
        content: payload.content,
        previousContent: s.content,
        changeSummary: payload.changeSummary ?? null,
        revision: payload.revision,
        history: [...s.history, { revision: payload.revision, changeSummary: payload.changeSummary ?? null, timestamp: Date.now() }],
      }));
      seenRevision.current = Math.max(seenRevision.current, payload.revision);
      seenBody.current = payload.content;
    }).then(
      (fresh) => {
        if (gone) fresh();
        else {
          release = fresh;
          refetchRef.current?.();
        }
      },
      () => undefined,
    );
    const poll = setInterval(() => refetchRef.current?.(), POLL_MS);
    return () => {
      gone = true;
      release?.();
      clearInterval(poll);
    };
  }, [taskId, stage]);

  return state;
}
