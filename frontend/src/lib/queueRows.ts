// The rows of the pending queue that the sync-status view lists, each with the
// one state that the banner, the counters, the rows and the detail panel show:
// a change still to send (waiting, also after attempts that found Google
// unreachable or busy), one being sent, or one Google did not take.

import { refusalOf, unsentPayload, type Refusal, type UnsentPayload } from './refusals';
import type { QueueItem, QueueStatus } from './types';

/**
 * What became of a queued change: "waiting" to be sent (never tried, or its last try
 * found Google unreachable, timed out, busy or rate-limited), "syncing" now, "refused"
 * by Google for good, or "listDeleted" (its list was deleted elsewhere).
 */
export type ChangeState = 'waiting' | 'syncing' | 'refused' | 'listDeleted';

export interface QueueRow {
  id: number;
  /** The queue rows this row stands for: one, or every ended change of one task. */
  ids: number[];
  taskId: string | null;
  operation: 'create' | 'update' | 'delete' | 'move' | 'other';
  title: string;
  state: ChangeState;
  attempts: number;
  lastError: string | null;
  /** For a change Google did not take: what kind of refusal it was. */
  refusal: Refusal | null;
  /** For a create or an edit that ended unsent: what the user typed, until dismissed. */
  payload: UnsentPayload | null;
  taskListId: string | null;
  /** A change Google keeps failing on while it takes the others: when it is tried next (ms), else null. */
  nextTryAt: number | null;
}

const OPERATIONS: Record<string, QueueRow['operation']> = {
  create_task: 'create',
  update_task: 'update',
  delete_task: 'delete',
  move_task: 'move',
};

/**
 * The state of one queue item, or null for one that needs no showing (sent). The core's
 * `failure` decides whether a failed try is waiting or refused; a core that does not
 * write it yet reports no refusals, so a failed item then counts as waiting.
 */
export function changeState(item: QueueItem): ChangeState | null {
  const failure = typeof item.failure === 'string' ? item.failure : null;
  if (failure === 'list_deleted') return 'listDeleted';
  if (failure === 'refused') return 'refused';
  switch (item.sync_status) {
    case 'waiting':
    case 'failed':
      return 'waiting';
    case 'syncing':
      return 'syncing';
    default:
      return null;
  }
}

export function queueRows(items: QueueItem[]): QueueRow[] {
  const rows: QueueRow[] = [];
  for (const item of items) {
    const state = changeState(item);
    if (state === null) continue;
    rows.push({
      id: Number(item.id),
      ids: [Number(item.id)],
      taskId: typeof item.task_id === 'string' ? item.task_id : null,
      operation: OPERATIONS[String(item.operation ?? '')] ?? 'other',
      title: typeof item.task_title === 'string' && item.task_title.trim() ? item.task_title : String(item.operation ?? ''),
      state,
      attempts: typeof item.attempt_count === 'number' ? item.attempt_count : 0,
      lastError: typeof item.last_error === 'string' && item.last_error.trim() ? item.last_error : null,
      refusal: state === 'refused' || state === 'listDeleted' ? refusalOf(item.refusal, item.failure) : null,
      payload: item.sync_status === 'completed' && (item.operation === 'create_task' || item.operation === 'update_task') ? unsentPayload(item.payload) : null,
      taskListId: typeof item.task_list_id === 'string' ? item.task_list_id : null,
      nextTryAt: state === 'waiting' && typeof item.next_try_at === 'number' ? item.next_try_at * 1000 : null,
    });
  }
  // Ids grow with every queued change: the highest is the newest.
  rows.sort((a, b) => b.id - a.id);
  // A task's ended changes are one row: the newest, with what was typed into the task
  // (a create's, which holds its edits, before an edit's).
  const completed = new Set(items.filter((item) => item.sync_status === 'completed').map((item) => Number(item.id)));
  const byTask = new Map<string, QueueRow>();
  const out: QueueRow[] = [];
  for (const row of rows) {
    const ended = row.state === 'refused' || row.state === 'listDeleted';
    const shown = ended && row.taskId !== null && completed.has(row.id) ? byTask.get(row.taskId) : undefined;
    if (!shown) {
      out.push(row);
      if (ended && row.taskId !== null && completed.has(row.id)) byTask.set(row.taskId, row);
      continue;
    }
    shown.ids.push(row.id);
    if (row.payload && (row.operation === 'create' || !shown.payload)) {
      shown.payload = row.payload;
      if (row.operation === 'create') shown.operation = 'create';
    }
  }
  return out;
}

/**
 * The changes Google did not take that the user has not dismissed, one per task for
 * those that ended: what the Sync tab counts and the list view marks.
 */
export function notKeptRows(queue: QueueStatus | null, dismissed: readonly number[]): QueueRow[] {
  if (!queue) return [];
  const gone = new Set(dismissed);
  return queueRows(queue.items).filter((row) => (row.state === 'refused' || row.state === 'listDeleted') && !row.ids.every((id) => gone.has(id)));
}

export interface QueueCounts {
  /** Still to send: waiting, and failed tries that wait for Google to answer again. */
  waiting: number;
  syncing: number;
  /** Sent and taken by Google. */
  completed: number;
  /** Not taken by Google: refused, or ended because the list was deleted. */
  rejected: number;
  /** Of those, the ones refused and not yet ended by the core. */
  refusedPending: number;
}

/** The four counters, from the core's counts with its items telling refused rows from waiting ones. */
export function queueCounts(queue: QueueStatus): QueueCounts {
  let refusedFailed = 0;
  let endedCompleted = 0;
  for (const item of queue.items) {
    const state = changeState(item);
    if (state !== 'refused' && state !== 'listDeleted') continue;
    if (item.sync_status === 'completed') endedCompleted++;
    else if (item.sync_status === 'failed') refusedFailed++;
  }
  return {
    waiting: queue.waiting_count + Math.max(0, queue.failed_count - refusedFailed),
    syncing: queue.syncing_count,
    completed: Math.max(0, queue.completed_count - endedCompleted),
    rejected: refusedFailed + endedCompleted,
    refusedPending: refusedFailed,
  };
}

export type ErrorKind = 'offline' | 'auth' | 'permission' | 'notFound' | 'busy' | 'other';

/** What kind of failure a stored error text tells of, for the user's words. */
export function errorKind(text: string): ErrorKind {
  const status = /HTTP\s*(\d{3})/i.exec(text)?.[1];
  if (status === '401') return 'auth';
  if (status === '403') return 'permission';
  if (status === '404' || status === '410') return 'notFound';
  if (status === '429' || (status !== undefined && status.startsWith('5'))) return 'busy';
  if (/connect|resolve|timed? ?out|timeout|network|网络|连接|超时/i.test(text)) return 'offline';
  if (/登录|授权|sign.?in|token/i.test(text)) return 'auth';
  return 'other';
}
