// The left column (filled in by the sidebar work): the project's tasks.
import { useAppStore } from '../../app/stores/appStore';
import { useTaskStore } from '../tasks/taskStore';

export function Sidebar() {
  const tasks = useTaskStore((s) => s.tasks);
  const openTab = useAppStore((s) => s.openTab);
  return (
    <nav className="sidebar" aria-label="Main navigation" data-recording-allow="">
      <ul className="sidebar__list">
        {Object.values(tasks).map((task) => (
          <li key={task.id}>
            <button
              type="button"
              className="task-row"
              data-task-id={task.id}
              data-recording-block=""
              onClick={() => openTab({ id: task.id, title: task.title, type: 'task' })}
            >
              {task.title}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
