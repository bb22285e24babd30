// "What's new": the release notes of an available update. The updater keeps them; until it has
// any, the view says so.
import { Markdown } from './Markdown';

export function ChangelogView({ version, notes }: { version?: string | null; notes?: string | null }) {
  return (
    <div className="preview" data-testid="changelog-view">
      <h2 className="preview__heading preview__heading--large">What's new</h2>
      {version && <p className="muted">Version {version}</p>}
      {notes && notes.trim() ? <Markdown text={notes} /> : <p className="muted">No release notes are available for this update.</p>}
    </div>
  );
}

export default ChangelogView;
