// The dialogs of the main window that the surfaces open: lists management,
// archive cleanup, the product dialog and the feedback form.
import { useEffect, useState } from 'preact/hooks';
import type { AppModel } from '../lib/model';
import type { SurfaceState, Surfaces } from '../lib/surfaces';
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
  switch (dialog.kind) {
    case 'manage':
      return (
        <ManageListsDialog
          lang={lang}
          lists={model.state.snapshot.task_lists}
          tasks={model.state.snapshot.tasks}
          prefs={prefs}
          initialListId={dialog.listId ?? model.state.listId}
          onChange={(patch) => surfaces.setPrefs(patch)}
          onClose={close}
        />
      );
    case 'archive':
      return (
        <ArchiveCleanupDialog lang={lang} completedCount={model.state.snapshot.tasks.filter((t) => t.completed).length} onPurge={(days) => surfaces.purgeArchived(days)} onClose={close} />
      );
    case 'product':
      return <ProductDialog lang={lang} updater={surfaces.updater} onClose={close} onFeedback={() => surfaces.open({ kind: 'feedback' })} />;
    case 'feedback':
      return <FeedbackDialog lang={lang} surfaces={surfaces} onClose={close} />;
  }
}
