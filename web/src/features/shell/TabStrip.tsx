import { useAppStore } from '../../app/stores/appStore';

export function TabStrip() {
  const tabs = useAppStore((s) => s.openTabs);
  const active = useAppStore((s) => s.activeTabId);
  const setActiveTab = useAppStore((s) => s.setActiveTab);
  if (tabs.length === 0) return <div className="tab-strip tab-strip--empty">No open tabs</div>;
  return (
    <div className="tab-strip" role="tablist" aria-label="Open sessions">
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          aria-selected={tab.id === active}
          className="tab"
          onClick={() => setActiveTab(tab.id)}
        >
          {tab.title}
        </button>
      ))}
    </div>
  );
}
