// The terminal of a stage panel: the pane's pooled widget tied to the panel's stage controller.
import { errorText } from '../../ipc/errors';
import { PooledTerminalView } from '../terminal/PooledTerminalView';
import type { StageController } from './stageController';
import { useStageExecutionStore } from './stageExecutionStore';
import { StalledNotice } from './StalledNotice';

function warn(what: string) {
  return (error: unknown) => console.warn(`[terminal] ${what} failed:`, errorText(error));
}

export function StageTerminal({
  controller,
  taskId,
  stage,
  active = true,
  onCrossStageReset,
}: {
  controller: StageController;
  taskId: string;
  stage: string;
  active?: boolean;
  onCrossStageReset?: () => void;
}) {
  const { binding, setTerminal } = controller;
  return (
    <>
      <StalledNotice controller={controller} taskId={taskId} stage={stage} />
      <PooledTerminalView
        paneId={taskId}
        stage={stage}
        active={active}
        // An agent's terminal takes the keyboard only when the builder clicks into it: keys and
        // shortcuts typed while a stage starts stay with the page.
        autoFocus={false}
        onData={(data) => void binding.write(data).catch(warn('keystrokes'))}
        onResize={(cols, rows) => void binding.resize(cols, rows).catch(warn('resize'))}
        onTerminalReady={setTerminal}
        onTerminalDispose={() => setTerminal(null)}
        // A widget that served another stage was cleared; so is the pane's output of that stage.
        onCrossStageReset={() => {
          useStageExecutionStore.getState().clearPtyBuffer(taskId);
          onCrossStageReset?.();
        }}
      />
    </>
  );
}
