export function TabArea() {
  return (
    <div className="tab-area tab-area--empty">
      <p>Select a task to get started</p>
      <p className="muted">or create a new one</p>
    </div>
  );
}
