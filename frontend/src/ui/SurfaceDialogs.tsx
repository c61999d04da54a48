// The dialogs of the main window that the surfaces open: lists management,
// archive cleanup, the product dialog and the feedback form.
import { useEffect, useState } from 'preact/hooks';
import type { AppModel } from '../lib/model';
import type { SurfaceState, Surfaces } from '../lib/surfaces';
import { taskCounts } from '../lib/tasks';
import { ArchiveCleanupDialog } from './ArchiveCleanupDialog';
import { FeedbackDialog } from './FeedbackDialog';
import { ManageListsDialog } from './ManageListsDialog';
import { ProductDialog } from './ProductDialog';

/** Re-renders the caller whenever the surfaces' state changes. */
export function useSurfaceState(surfaces: Surfaces): SurfaceState {
  const [state, setState] = useState(surfaces.state);
  useEffect(() => {
    setState(surfaces.state);
    return surfaces.subscribe(() => setState(surfaces.state));
  }, [surfaces]);
  return state;
}

export function SurfaceDialogs({ model }: { model: AppModel }) {
  const surfaces = model.surfaces;
  const { dialog, prefs } = useSurfaceState(surfaces);
  const close = () => surfaces.open(null);
  const lang = model.lang;
  if (!dialog) return null;
  const { snapshot, scope } = model.state;
  const counts = taskCounts(snapshot, scope);
  switch (dialog.kind) {
    case 'manage':
      return (
        <ManageListsDialog
          lang={lang}
          lists={snapshot.task_lists}
          counts={counts}
          prefs={prefs}
          initialListId={dialog.listId ?? model.state.listId}
          onChange={(patch) => surfaces.setPrefs(patch)}
          onClose={close}
        />
      );
    case 'archive':
      return (
        <ArchiveCleanupDialog lang={lang} completedCount={snapshot.task_lists.reduce((n, l) => n + counts(l.id).completed, 0)} onPurge={(days) => surfaces.purgeArchived(days)} onClose={close} />
      );
    case 'product':
      return <ProductDialog lang={lang} updater={surfaces.updater} onClose={close} onFeedback={() => surfaces.open({ kind: 'feedback' })} />;
    case 'feedback':
      return <FeedbackDialog lang={lang} surfaces={surfaces} onClose={close} />;
  }
}
