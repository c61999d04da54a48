// One reading of the synchronisation state, for every place that shows it: the
// banner, the list header, the sync view's heading and counters, and the sync
// buttons. Each of them reads this instead of the raw state, so they agree.

import { formatSyncedAt } from './dates';
import { plural, translate, type Lang } from './i18n';
import { describeSync, type UserMessage } from './messages';
import type { CachedSnapshot, QueueStatus } from './types';

export type SyncPhase = 'running' | 'offline' | 'failed' | 'idle';

export interface SyncSummary {
  phase: SyncPhase;
  /** The last pass's failure in the user's words; null unless offline or failed. */
  problem: UserMessage | null;
  /** Changes not yet sent: waiting and being sent. */
  waiting: number;
  failed: number;
  /** One line for a header: what is happening, or when the last pass finished. */
  headline: string;
  /** The counts as a sentence, or null when nothing is queued. */
  queueLine: string | null;
}

export interface SyncInput {
  sync: { running: boolean; status: string | null; message: string | null; offline: boolean };
  snapshot: CachedSnapshot;
  queue: QueueStatus | null;
}

export function syncSummary(state: SyncInput, nowMs: number, lang: Lang): SyncSummary {
  const { sync, snapshot, queue } = state;
  const waiting = queue ? queue.waiting_count + queue.syncing_count : snapshot.pending_count;
  const failed = queue?.failed_count ?? 0;
  const failedPass = sync.status !== null && sync.status !== 'ok';
  const phase: SyncPhase = sync.running ? 'running' : sync.offline || sync.status === 'offline' ? 'offline' : failedPass ? 'failed' : 'idle';
  const problem = phase === 'offline' || phase === 'failed' ? describeSync(sync.status ?? 'error', sync.message ?? '', lang) : null;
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
  if (failed > 0) parts.push(plural(lang, failed, 'syncFailedCountOne', 'syncFailedCount'));
  return { phase, problem, waiting, failed, headline, queueLine: parts.length ? parts.join(lang === 'zh' ? '，' : ' · ') : null };
}
