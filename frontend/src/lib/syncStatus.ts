// One reading of the synchronisation state, for every place that shows it: the
// banner, the list header, the sync view's heading and counters, and the sync
// buttons. Each of them reads this instead of the raw state, so they agree.

import { formatSyncedAt } from './dates';
import { plural, translate, type Lang } from './i18n';
import { describeSync, technicalDetails, type UserMessage } from './messages';
import { notKeptRows, queueCounts } from './queueRows';
import { changeKind, refusalMessage, refusalOf } from './refusals';
import type { CachedSnapshot, QueueStatus, SyncTrigger } from './types';

export type SyncPhase = 'running' | 'offline' | 'failed' | 'idle';

export interface SyncSummary {
  phase: SyncPhase;
  /** The last pass's failure in the user's words; null unless offline or failed. */
  problem: UserMessage | null;
  /** What the banner says: the problem, or "syncing" while a pass runs after one; null: no banner. */
  banner: UserMessage | null;
  /** Changes not yet sent: waiting (also after tries that found Google unreachable or busy) and being sent. */
  waiting: number;
  /** Changes Google refused that the core has not ended yet (an ended one is told once, as it ends). */
  rejected: number;
  /** Changes Google did not take that the user has not dismissed (one per task once ended): what the Sync tab counts. */
  notKept: number;
  /** One line for a header: what is happening, or when the last pass finished. */
  headline: string;
  /** The counts as a sentence, or null when nothing is queued. */
  queueLine: string | null;
}

export interface SyncInput {
  sync: {
    running: boolean;
    trigger?: SyncTrigger | null;
    status: string | null;
    message: string | null;
    offline: boolean;
    cause?: string | null;
    retryAt?: number | null;
    slow?: boolean;
  };
  snapshot: CachedSnapshot;
  queue: QueueStatus | null;
  /** The ended changes the user has dismissed. */
  dismissedUnsent?: number[];
}

const clockOf = (lang: Lang) => (ms: number) => new Date(ms).toLocaleTimeString(lang === 'zh' ? 'zh-CN' : 'en-GB', { hour: '2-digit', minute: '2-digit' });

export function syncSummary(state: SyncInput, nowMs: number, lang: Lang): SyncSummary {
  const { sync, snapshot, queue } = state;
  const counts = queue ? queueCounts(queue) : null;
  const waiting = counts ? counts.waiting + counts.syncing : snapshot.pending_count;
  const rejected = counts?.refusedPending ?? 0;
  const offlinePass = sync.offline || sync.status === 'offline';
  // A pass that failed only on changes Google refused: everything else synchronised, and
  // the sign-in or the connection is not the cause. Its words are the refusal's.
  const refusedBy = !offlinePass && sync.status !== null && sync.status !== 'ok' && sync.status !== 'auth_required' ? refusedCause(queue, sync.message ?? '') : [];
  const refusedPass = refusedBy.length > 0;
  const failedPass = sync.status !== null && sync.status !== 'ok' && !refusedPass;
  // A timed pass after a failed one (the retries while Google is away) keeps the
  // failure on screen: it ends in milliseconds when Google is still away, and the
  // banner would otherwise flicker every few seconds. A pass the user started says "syncing".
  const troubled = offlinePass || failedPass || refusedPass;
  const quiet = sync.running && troubled && sync.trigger === 'interval';
  const phase: SyncPhase = sync.running && !quiet ? 'running' : offlinePass ? 'offline' : failedPass ? 'failed' : 'idle';
  const problem =
    phase === 'offline' || phase === 'failed'
      ? describeSync(sync.status === 'ok' || sync.status === null ? 'offline' : sync.status, sync.message ?? '', lang, sync.cause ?? null, { at: sync.retryAt ?? null, clock: clockOf(lang) })
      : null;
  // A pass that has had no answer for a while says so, whatever came before it.
  const notAnswering = phase === 'running' && sync.slow === true;
  const banner =
    problem ??
    (notAnswering
      ? { text: translate(lang, 'syncNotAnswering'), details: null, raw: null }
      : phase === 'running' && troubled
        ? { text: translate(lang, 'syncing'), details: null, raw: null }
        : refusedPass
          ? refusedBanner(refusedBy, lang)
          : null);
  // While offline or failing, the time of the last good pass would read as "all is well".
  const headline =
    phase === 'running'
      ? translate(lang, notAnswering ? 'syncNotAnswering' : 'syncing')
      : phase === 'offline'
        ? translate(lang, 'headlineOffline')
        : phase === 'failed'
          ? translate(lang, 'headlineFailed')
          : formatSyncedAt(snapshot.last_synced_at, nowMs, lang);
  const parts: string[] = [];
  if (waiting > 0) parts.push(plural(lang, waiting, 'syncPendingOne', 'syncPending'));
  if (rejected > 0) parts.push(plural(lang, rejected, 'syncRejectedCountOne', 'syncRejectedCount'));
  const notKept = notKeptRows(queue, state.dismissedUnsent ?? []).length;
  return { phase, problem, banner, waiting, rejected, notKept, headline, queueLine: parts.length ? parts.join(lang === 'zh' ? '，' : ' · ') : null };
}

type QueueItemLike = QueueStatus['items'][number];

/**
 * The refused changes behind a failed pass: when the pass's failure text is a refused
 * change's Google answer (one still refused, or one this pass ended), that change and
 * every other change still refused; none otherwise.
 */
function refusedCause(queue: QueueStatus | null, message: string): QueueItemLike[] {
  if (!queue || !message) return [];
  const refused = queue.items.filter((item) => refusalOf(item.refusal, item.failure) !== null);
  const named = (item: QueueItemLike) => {
    const error = typeof item.last_error === 'string' ? item.last_error.trim() : '';
    return error !== '' && message.includes(error);
  };
  if (!refused.some(named)) return [];
  const pending = refused.filter((item) => item.sync_status === 'failed');
  return pending.length > 0 ? pending : refused.filter(named).slice(0, 1);
}

function refusedBanner(items: QueueItemLike[], lang: Lang): UserMessage {
  const raw = items.map((i) => String(i.last_error ?? '')).join('\n');
  if (items.length > 1) return { text: translate(lang, 'rejectedMany', { count: items.length }), details: null, raw };
  const [item] = items;
  const refusal = refusalOf(item.refusal, item.failure) ?? 'other';
  const title = typeof item.task_title === 'string' && item.task_title.trim() ? item.task_title : String(item.operation ?? '');
  return { text: refusalMessage(lang, refusal, changeKind(item.operation), title, false), details: technicalDetails(raw, lang), raw };
}
