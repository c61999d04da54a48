// One reading of the synchronisation state, for every place that shows it: the
// banner, the list header, the sync view's heading and counters, and the sync
// buttons. Each of them reads this instead of the raw state, so they agree.

import { formatSyncedAt } from './dates';
import { plural, translate, type Lang } from './i18n';
import { describeSync, type UserMessage } from './messages';
import { queueCounts } from './queueRows';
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
  /** One line for a header: what is happening, or when the last pass finished. */
  headline: string;
  /** The counts as a sentence, or null when nothing is queued. */
  queueLine: string | null;
}

export interface SyncInput {
  sync: { running: boolean; trigger?: SyncTrigger | null; status: string | null; message: string | null; offline: boolean };
  snapshot: CachedSnapshot;
  queue: QueueStatus | null;
}

export function syncSummary(state: SyncInput, nowMs: number, lang: Lang): SyncSummary {
  const { sync, snapshot, queue } = state;
  const counts = queue ? queueCounts(queue) : null;
  const waiting = counts ? counts.waiting + counts.syncing : snapshot.pending_count;
  const rejected = counts?.refusedPending ?? 0;
  const failedPass = sync.status !== null && sync.status !== 'ok';
  const offlinePass = sync.offline || sync.status === 'offline';
  // A timed pass after a failed one (the retries while Google is away) keeps the
  // failure on screen: it ends in milliseconds when Google is still away, and the
  // banner would otherwise flicker every few seconds. A pass the user started says "syncing".
  const quiet = sync.running && (offlinePass || failedPass) && sync.trigger === 'interval';
  const phase: SyncPhase = sync.running && !quiet ? 'running' : offlinePass ? 'offline' : failedPass ? 'failed' : 'idle';
  const problem = phase === 'offline' || phase === 'failed' ? describeSync(sync.status === 'ok' || sync.status === null ? 'offline' : sync.status, sync.message ?? '', lang) : null;
  const banner = problem ?? (phase === 'running' && (offlinePass || failedPass) ? { text: translate(lang, 'syncing'), details: null, raw: null } : null);
  // While offline or failing, the time of the last good pass would read as "all is well".
  const headline =
    phase === 'running'
      ? translate(lang, 'syncing')
      : phase === 'offline'
        ? translate(lang, 'headlineOffline')
        : phase === 'failed'
          ? translate(lang, 'headlineFailed')
          : formatSyncedAt(snapshot.last_synced_at, nowMs, lang);
  const parts: string[] = [];
  if (waiting > 0) parts.push(plural(lang, waiting, 'syncPendingOne', 'syncPending'));
  if (rejected > 0) parts.push(plural(lang, rejected, 'syncRejectedCountOne', 'syncRejectedCount'));
  return { phase, problem, banner, waiting, rejected, headline, queueLine: parts.length ? parts.join(lang === 'zh' ? '，' : ' · ') : null };
}
