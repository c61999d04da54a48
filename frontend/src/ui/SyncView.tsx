// The sync-status view: the last pass and the queue's counters.
import { useEffect } from 'preact/hooks';
import { plural } from '../lib/i18n';
import type { AppModel } from '../lib/model';
import { queueCounts } from '../lib/queueRows';
import { syncSummary } from '../lib/syncStatus';
import { ErrorDetails } from './ErrorDetails';
import { IconAlert, IconCheck, IconCloudOff, IconSync } from './icons';
import { QueueRows } from './QueueRows';

export function SyncView({ model }: { model: AppModel }) {
  const { sync, queue } = model.state;
  useEffect(() => {
    void model.refreshQueue();
  }, []);

  const summary = syncSummary(model.state, Date.now(), model.lang);
  // What is listed here has been seen: the list view marks it no more.
  useEffect(() => model.seeNotKept(), [queue, summary.notKept]);
  // Changes not kept are no "up to date": the heading says so until they are dismissed.
  const notKept = summary.phase === 'idle' && summary.notKept > 0;
  // Offline is no failure: its symbol stays neutral; red is for a pass that failed.
  const symbolClass = summary.phase === 'running' || summary.phase === 'offline' ? '' : summary.problem || notKept ? ' is-error' : sync.status === 'ok' ? ' is-complete' : '';
  const heading =
    summary.phase === 'running'
      ? model.t('syncStateRunning')
      : summary.phase === 'offline'
        ? model.t('syncStateOffline')
        : summary.phase === 'failed'
          ? model.t('syncStateError')
          : notKept
            ? plural(model.lang, summary.notKept, 'syncStateNotKeptOne', 'syncStateNotKept')
            : model.t('syncStateIdle');
  const text =
    summary.phase === 'running'
      ? sync.slow
        ? model.t('syncNotAnswering')
        : model.t('syncRunningText')
      : summary.problem
        ? summary.problem.text
        : notKept
          ? model.t('syncNotKeptText')
          : summary.headline;
  // Failed tries that wait for Google count as waiting; only what Google did not take counts apart.
  const c = queue ? queueCounts(queue) : { waiting: summary.waiting, syncing: 0, completed: 0, rejected: 0 };
  const counts: Array<[string, number, string]> = [
    [model.t('syncCountWaiting'), c.waiting, 'text-muted'],
    [model.t('syncCountSyncing'), c.syncing, 'text-primary'],
    [model.t('syncCountCompleted'), c.completed, 'text-success'],
    [model.t('syncCountRejected'), c.rejected, 'text-error'],
  ];
  return (
    <div class="merl-workspace merl-sync-workspace">
      <div class="merl-sync-column">
        <div class="merl-sync-heading">
          <div>
            <h1>{model.t('syncViewTitle')}</h1>
            <p>{model.t('syncViewText')}</p>
          </div>
          <button type="button" class="flex items-center gap-xs rounded px-sm h-8 bg-primary hover:bg-primary-active text-white text-caption disabled:opacity-50" onClick={() => void model.syncNow()} disabled={sync.running}>
            <IconSync size={14} class={sync.running ? 'animate-spin' : ''} />
            {model.t('syncNow')}
          </button>
        </div>
        <div class="merl-sync-panel">
          <div class="merl-sync-summary">
            <div class={`merl-sync-symbol${symbolClass}`}>
              {summary.phase === 'running' ? <IconSync size={22} class="animate-spin" /> : summary.phase === 'offline' ? <IconCloudOff size={22} /> : summary.problem || notKept ? <IconAlert size={22} /> : <IconCheck size={22} />}
            </div>
            <div class="min-w-0">
              <h2 data-testid="sync-heading">{heading}</h2>
              <p data-testid="sync-text">{text}</p>
              {summary.phase !== 'running' && summary.problem && <ErrorDetails details={summary.problem.details} raw={summary.problem.raw} lang={model.lang} />}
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
        {queue && (
          <QueueRows
            lang={model.lang}
            items={queue.items}
            troubleSince={summary.phase === 'offline' || summary.phase === 'failed' ? sync.since : null}
            unsent={{
              lists: model.state.snapshot.task_lists,
              dismissed: (id) => model.unsentDismissed(id),
              dismiss: (id) => void model.dismissUnsent(id),
              add: (id, listId, payload) => model.addUnsent(id, listId, payload),
            }}
          />
        )}
      </div>
    </div>
  );
}
