// The pending queue's rows in the sync-status view: what still waits or is being
// sent, and what Google did not take, newest first, each in the user's words.
import type { Lang } from '../lib/i18n';
import { rejectionReason, technicalDetails } from '../lib/messages';
import { errorKind, queueRows, type ChangeState, type QueueRow } from '../lib/queueRows';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import type { QueueItem } from '../lib/types';
import { ErrorDetails } from './ErrorDetails';

// Waiting is no fault: it is neutral. Red is kept for what Google did not take.
const STATE_TONE: Record<ChangeState, string> = { waiting: 'text-muted', syncing: 'text-primary', refused: 'text-error', listDeleted: 'text-error' };

function attempts(lang: Lang, count: number): string {
  if (lang === 'en') return count === 1 ? '1 attempt' : `${count} attempts`;
  return st(lang, 'queueAttempts', { count });
}

/** The clock time of a moment, as "10:42". */
export function clockTime(ms: number, lang: Lang): string {
  return new Date(ms).toLocaleTimeString(lang === 'zh' ? 'zh-CN' : 'en-GB', { hour: '2-digit', minute: '2-digit' });
}

/** The line under a row's title: what is wrong and what happens next. */
function rowNote(row: QueueRow, lang: Lang, troubleSince: number | null): string | null {
  if (row.state === 'refused') return `${st(lang, 'queueRefused', { reason: rejectionReason(row.lastError ?? '', lang) })} ${st(lang, 'queueRefusedHint')}`;
  if (row.state === 'listDeleted') return st(lang, 'queueListDeleted');
  if (row.state !== 'waiting' || !row.lastError) return null;
  const kind = errorKind(row.lastError);
  if (troubleSince !== null && (kind === 'offline' || kind === 'busy')) {
    return st(lang, kind === 'offline' ? 'queueWaitOffline' : 'queueWaitBusy', { time: clockTime(troubleSince, lang) });
  }
  return st(lang, `queueErr_${kind}` as SurfaceKey);
}

export function QueueRows({ lang, items, troubleSince = null }: { lang: Lang; items: QueueItem[]; troubleSince?: number | null }) {
  const rows = queueRows(items);
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  return (
    <section class="mt-lg" aria-label={t('queueTitle')} data-testid="queue-rows">
      <h2 class="text-title-md mb-sm">{t('queueTitle')}</h2>
      {rows.length === 0 ? (
        <p class="text-caption text-muted">{t('queueEmpty')}</p>
      ) : (
        <ul class="space-y-xxs">
          {rows.map((row) => {
            const note = rowNote(row, lang, troubleSince);
            const ended = row.state === 'refused' || row.state === 'listDeleted';
            return (
              <li key={row.id} class="merl-task-row" data-queue-id={row.id} data-state={row.state}>
                <span class={`merl-sync-dot shrink-0 ${STATE_TONE[row.state]}`} />
                <div class="flex-1 min-w-0">
                  <div class="merl-task-title">
                    <span class="text-caption text-muted shrink-0">{t(`queueOp_${row.operation}` as SurfaceKey)}</span>
                    <span class="min-w-0 break-words">{row.title}</span>
                  </div>
                  {note && (
                    <div class={`text-caption break-words ${ended ? 'text-error' : 'text-muted'}`} data-testid="queue-note">
                      {note}
                      {row.lastError && <ErrorDetails details={technicalDetails(row.lastError, lang)} raw={row.lastError} lang={lang} />}
                    </div>
                  )}
                </div>
                <span class="merl-task-meta">
                  <span class={STATE_TONE[row.state]} data-testid="queue-state">
                    {t(`queueState_${row.state}` as SurfaceKey)}
                  </span>
                  {ended && row.attempts > 0 && <span>{attempts(lang, row.attempts)}</span>}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
