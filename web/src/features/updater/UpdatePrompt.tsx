// The update prompt at the bottom of the sidebar: a rail button when the sidebar is collapsed, a
// pill when the builder put the prompt away, else a card for the update's state.
import { useAppStore } from '../../app/stores/appStore';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import { useUpdaterStore } from './updaterStore';

const SHOWN = new Set(['available', 'downloading', 'ready', 'error']);

export function UpdatePrompt() {
  const { status, info, downloadProgress, error, deferred, downloadAndInstall, defer, reopen, retry } = useUpdaterStore();
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useAppStore((s) => s.toggleSidebar);
  const openChangelog = useAppStore((s) => s.openChangelog);
  if (!info || !SHOWN.has(status)) return null;
  const v = `v${info.version}`;

  if (collapsed) {
    return (
      <button type="button" className="icon-button update-rail" aria-label={`Update ${v} ready — expand sidebar`} onClick={toggleSidebar}>
        <Icon name={status === 'error' ? 'warning' : 'download'} size="sm" color="active" />
        {status === 'available' && !deferred && <span className="update-rail__pip" data-testid="update-pip" />}
      </button>
    );
  }
  if (deferred) {
    return (
      <button type="button" className="update-pill" aria-label={`Update ${v} ready — open`} onClick={reopen}>
        <span className="update-pill__dot" />
        Update ready
        <span className="badge" data-variant="active">{v}</span>
      </button>
    );
  }
  const dismiss = (
    <button type="button" className="icon-button" aria-label="Dismiss update notice" onClick={defer}>
      <Icon name="close" size="sm" />
    </button>
  );
  if (status === 'downloading') {
    return (
      <div className="card update-card" role="status">
        <div className="update-card__head">
          <Icon name="download" size="sm" color="active" />
          <span className="card__title">Downloading</span>
          <span className="badge" data-variant="active">{v}</span>
        </div>
        <div className="update-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={downloadProgress}>
          <div className="update-progress__fill" style={{ width: `${downloadProgress}%` }} />
        </div>
        <span className="muted">{downloadProgress}%</span>
      </div>
    );
  }
  if (status === 'ready') {
    return (
      <div className="card update-card" role="status">
        <span className="card__title">Restarting into {v}</span>
        <span className="muted">Reopening on the new version</span>
      </div>
    );
  }
  if (status === 'error') {
    return (
      <div className="card card--error update-card" role="alert">
        <div className="update-card__head">
          <Icon name="warning" size="sm" color="warning" />
          <span className="card__title">Update failed</span>
          {dismiss}
        </div>
        <span>{error}</span>
        <Button variant="secondary" size="sm" onClick={() => void retry()}>
          Retry
        </Button>
      </div>
    );
  }
  return (
    <div className="card update-card" role="status">
      <div className="update-card__head">
        <Icon name="download" size="sm" color="active" />
        <span className="card__title">Update available</span>
        {dismiss}
      </div>
      <span className="badge" data-variant="active">{v}</span>
      {info.notes && (
        <button type="button" className="link-button" onClick={openChangelog}>
          View changelog
        </button>
      )}
      <Button variant="primary" size="sm" onClick={() => void downloadAndInstall()}>
        Update now
      </Button>
    </div>
  );
}
