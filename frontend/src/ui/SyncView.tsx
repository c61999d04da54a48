// The sync-status view: the last pass and the queue's counters.
import { useEffect, useState } from 'preact/hooks';
import { formatSyncedAt } from '../lib/dates';
import type { AppModel } from '../lib/model';
import type { QueueStatus } from '../lib/types';
import { QueueRows } from './QueueRows';
import { IconAlert, IconCheck, IconCloudOff, IconSync } from './icons';

export function SyncView({ model }: { model: AppModel }) {
  const { sync, snapshot } = model.state;
  const [queue, setQueue] = useState<QueueStatus | null>(null);
  useEffect(() => {
    let cancelled = false;
    void model.queueStatus().then((q) => !cancelled && setQueue(q.ok ? q.value : null));
    return () => {
      cancelled = true;
    };
  }, [sync.running, snapshot.pending_count]);

  const failed = sync.status !== null && sync.status !== 'ok';
  const symbolClass = sync.running ? '' : failed ? ' is-error' : sync.status === 'ok' ? ' is-complete' : '';
  const heading = sync.running ? model.t('syncStateRunning') : sync.offline ? model.t('syncStateOffline') : failed ? model.t('syncStateError') : model.t('syncStateIdle');
  const counts: Array<[string, number, string]> = [
    [model.t('syncCountWaiting'), queue?.waiting_count ?? snapshot.pending_count, 'text-warning'],
    [model.t('syncCountSyncing'), queue?.syncing_count ?? 0, 'text-primary'],
    [model.t('syncCountCompleted'), queue?.completed_count ?? 0, 'text-success'],
    [model.t('syncCountFailed'), queue?.failed_count ?? 0, 'text-error'],
  ];
  return (
    <div class="merl-workspace merl-sync-workspace">
      <div class="merl-sync-column">
        <div class="merl-sync-heading">
          <div>
            <h1>{model.t('syncViewTitle')}</h1>
            <p>{model.t('syncViewText')}</p>
          </div>
          <button type="button" class="flex items-center gap-xs rounded px-sm h-8 bg-primary hover:bg-primary-active text-white text-caption" onClick={() => void model.syncNow()} disabled={sync.running}>
            <IconSync size={14} class={sync.running ? 'animate-spin' : ''} />
            {model.t('syncNow')}
          </button>
        </div>
        <div class="merl-sync-panel">
          <div class="merl-sync-summary">
            <div class={`merl-sync-symbol${symbolClass}`}>
              {sync.running ? <IconSync size={22} class="animate-spin" /> : sync.offline ? <IconCloudOff size={22} /> : failed ? <IconAlert size={22} /> : <IconCheck size={22} />}
            </div>
            <div class="min-w-0">
              <h2>{heading}</h2>
              <p>{sync.message ?? formatSyncedAt(snapshot.last_synced_at, Date.now(), model.lang)}</p>
            </div>
          </div>
          <dl class="merl-sync-counts">
            {counts.map(([label, value, tone]) => (
              <div key={label}>
                <dt>
                  <span class={`merl-sync-dot ${tone}`} />
                  {label}
                </dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </div>
        {queue && <QueueRows lang={model.lang} items={queue.items} />}
      </div>
    </div>
  );
}
