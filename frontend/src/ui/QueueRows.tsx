// The pending queue's rows in the sync-status view: what still waits, is being
// sent or failed, newest first, with the last error in the user's words.
import type { Lang } from '../lib/i18n';
import { errorKind, queueRows } from '../lib/queueRows';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import type { QueueItem } from '../lib/types';

const STATE_TONE = { waiting: 'text-warning', syncing: 'text-primary', failed: 'text-error' } as const;

function attempts(lang: Lang, count: number): string {
  if (lang === 'en') return count === 1 ? '1 attempt' : `${count} attempts`;
  return st(lang, 'queueAttempts', { count });
}

export function QueueRows({ lang, items }: { lang: Lang; items: QueueItem[] }) {
  const rows = queueRows(items);
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  return (
    <section class="mt-lg" aria-label={t('queueTitle')} data-testid="queue-rows">
      <h2 class="text-title-md mb-sm">{t('queueTitle')}</h2>
      {rows.length === 0 ? (
        <p class="text-caption text-muted">{t('queueEmpty')}</p>
      ) : (
        <ul class="space-y-xxs">
          {rows.map((row) => (
            <li key={row.id} class="merl-task-row" data-queue-id={row.id} data-state={row.state}>
              <span class={`merl-sync-dot shrink-0 ${STATE_TONE[row.state]}`} />
              <div class="flex-1 min-w-0">
                <div class="merl-task-title">
                  <span class="text-caption text-muted shrink-0">{t(`queueOp_${row.operation}` as SurfaceKey)}</span>
                  <span class="min-w-0 break-words">{row.title}</span>
                </div>
                {row.lastError && (
                  <div class="text-caption text-muted break-words">
                    {t(`queueErr_${errorKind(row.lastError)}` as SurfaceKey)}
                    <details class="inline ml-xs">
                      <summary class="inline cursor-pointer">{t('queueErrDetails')}</summary>
                      <span class="block break-all">{row.lastError}</span>
                    </details>
                  </div>
                )}
              </div>
              <span class="merl-task-meta">
                <span class={STATE_TONE[row.state]}>{t(`queueState_${row.state}` as SurfaceKey)}</span>
                {row.attempts > 0 && <span>{attempts(lang, row.attempts)}</span>}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
