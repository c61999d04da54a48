// The pending queue's rows in the sync-status view: what still waits or is being
// sent, and what Google did not take, newest first, each in the user's words.
import { useState } from 'preact/hooks';
import { translate, type Lang } from '../lib/i18n';
import { technicalDetails } from '../lib/messages';
import { errorKind, queueRows, type ChangeState, type QueueRow } from '../lib/queueRows';
import { refusalHint, refusalSentence, type UnsentPayload } from '../lib/refusals';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import type { QueueItem, TaskListRecord } from '../lib/types';
import { copyText, ErrorDetails } from './ErrorDetails';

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

const isEnded = (row: QueueRow) => row.state === 'refused' || row.state === 'listDeleted';

/** The line under a row's title: what is wrong and what happens next. */
function rowNote(row: QueueRow, lang: Lang, troubleSince: number | null, kept: boolean): string | null {
  if (row.state === 'refused' || row.state === 'listDeleted') {
    const refusal = row.refusal ?? (row.state === 'listDeleted' ? 'list_deleted' : 'other');
    // A kept create's typing below says the rest; an edit's refusal still says what to do.
    const keptCreate = kept && row.operation === 'create';
    const hint = refusalHint(lang, refusal, row.operation, keptCreate);
    const sentence = refusalSentence(lang, refusal, row.operation, row.title);
    return hint && !keptCreate ? `${sentence} ${hint}` : sentence;
  }
  if (row.state !== 'waiting' || !row.lastError) return null;
  // Google keeps failing this one change while it takes the others: it waits its turn,
  // its reason in the details.
  if (row.nextTryAt !== null && row.nextTryAt > Date.now()) {
    return st(lang, 'queueHeldUntil', { time: clockTime(row.nextTryAt, lang) });
  }
  const kind = errorKind(row.lastError);
  if (troubleSince !== null && (kind === 'offline' || kind === 'busy')) {
    return st(lang, kind === 'offline' ? 'queueWaitOffline' : 'queueWaitBusy', { time: clockTime(troubleSince, lang) });
  }
  return st(lang, `queueErr_${kind}` as SurfaceKey);
}

/** What an ended change (and an ended create's or edit's kept typing) offers, from the view that shows the rows. */
export interface UnsentActions {
  lists: TaskListRecord[];
  dismissed: (queueId: number) => boolean;
  /** Each row the shown row stands for (a task's ended changes are one row). */
  dismiss: (queueIds: number[]) => void;
  add: (queueIds: number[], listId: string, payload: UnsentPayload) => Promise<boolean>;
}

interface QueueRowsProps {
  lang: Lang;
  items: QueueItem[];
  troubleSince?: number | null;
  unsent?: UnsentActions;
}

export function QueueRows({ lang, items, troubleSince = null, unsent }: QueueRowsProps) {
  // A dismissed ended change is done with: its row goes.
  const rows = queueRows(items).filter((row) => !(isEnded(row) && unsent && row.ids.every((id) => unsent.dismissed(id))));
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  return (
    <section class="mt-lg" aria-label={t('queueTitle')} data-testid="queue-rows">
      <h2 class="text-title-md mb-sm">{t('queueTitle')}</h2>
      {rows.length === 0 ? (
        <p class="text-caption text-muted">{t('queueEmpty')}</p>
      ) : (
        <ul class="space-y-xxs">
          {rows.map((row) => {
            const kept = row.payload !== null && unsent !== undefined;
            const note = rowNote(row, lang, troubleSince, kept);
            const ended = row.state === 'refused' || row.state === 'listDeleted';
            return (
              <li key={row.id} class="merl-task-row" data-queue-id={row.id} data-state={row.state} data-held={row.nextTryAt !== null ? 'true' : undefined}>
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
                  {kept && row.payload && <UnsentTyping row={row} payload={row.payload} lang={lang} actions={unsent!} />}
                  {ended && !kept && unsent && (
                    <button type="button" class="merl-unsent-action mt-xxs" onClick={() => unsent.dismiss(row.ids)} data-testid="ended-dismiss">
                      {translate(lang, 'unsentDismiss')}
                    </button>
                  )}
                </div>
                <span class="merl-task-meta">
                  <span class={STATE_TONE[row.state]} data-testid="queue-state">
                    {t(`queueState_${row.state}` as SurfaceKey)}
                  </span>
                  {(ended || row.nextTryAt !== null) && row.attempts > 0 && <span>{attempts(lang, row.attempts)}</span>}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

/** An ended create's title and notes, kept with ways to save them until dismissed. */
function UnsentTyping({ row, payload, lang, actions }: { row: QueueRow; payload: UnsentPayload; lang: Lang; actions: UnsentActions }) {
  const t = (key: Parameters<typeof translate>[1], vars?: Record<string, string | number>) => translate(lang, key, vars);
  const [copied, setCopied] = useState(false);
  const [picking, setPicking] = useState(false);
  const [adding, setAdding] = useState(false);
  const others = actions.lists.filter((l) => l.id !== row.taskListId);
  const [listId, setListId] = useState(others[0]?.id ?? '');
  const text = payload.notes ? `${payload.title}\n\n${payload.notes}` : payload.title;
  const selectId = `merl-unsent-list-${row.id}`;
  return (
    <div class="merl-unsent mt-xxs" data-testid="unsent">
      <div class="merl-unsent-text" data-testid="unsent-text">
        <div class="font-semibold break-words">{payload.title}</div>
        {payload.notes && <p class="whitespace-pre-wrap break-words">{payload.notes}</p>}
      </div>
      <div class="flex flex-wrap items-center gap-xs mt-xxs">
        <button type="button" class="merl-unsent-action" onClick={() => void copyText(text).then(setCopied)} data-testid="unsent-copy">
          {copied ? t('unsentCopied') : t('unsentCopy')}
        </button>
        <button type="button" class="merl-unsent-action" aria-expanded={picking ? 'true' : 'false'} onClick={() => setPicking(!picking)} data-testid="unsent-add-to">
          {t('unsentAddTo')}
        </button>
        <button type="button" class="merl-unsent-action" onClick={() => actions.dismiss(row.ids)} data-testid="unsent-dismiss">
          {t('unsentDismiss')}
        </button>
      </div>
      {picking &&
        (others.length === 0 ? (
          <p class="text-caption text-muted mt-xxs">{t('unsentNoList')}</p>
        ) : (
          <form
            class="flex flex-wrap items-center gap-xs mt-xxs"
            onSubmit={(e) => {
              e.preventDefault();
              if (!listId || adding) return;
              setAdding(true);
              void actions.add(row.ids, listId, payload).then(() => setAdding(false));
            }}
          >
            <label class="text-caption" for={selectId}>
              {t('unsentAddPick')}
            </label>
            <select id={selectId} class="merl-unsent-select" value={listId} onChange={(e) => setListId((e.target as HTMLSelectElement).value)} data-testid="unsent-list">
              {others.map((l) => (
                <option key={l.id} value={l.id}>
                  {l.title}
                </option>
              ))}
            </select>
            <button type="submit" class="merl-unsent-action" disabled={adding} data-testid="unsent-add">
              {t('unsentAdd')}
            </button>
          </form>
        ))}
    </div>
  );
}
