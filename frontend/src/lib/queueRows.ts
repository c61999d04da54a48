// The rows of the pending queue that the sync-status view lists: the ones
// still to do or failed, newest first, each with its words.

import type { QueueItem } from './types';

export interface QueueRow {
  id: number;
  operation: 'create' | 'update' | 'delete' | 'move' | 'other';
  title: string;
  state: 'waiting' | 'syncing' | 'failed';
  attempts: number;
  lastError: string | null;
}

const OPERATIONS: Record<string, QueueRow['operation']> = {
  create_task: 'create',
  update_task: 'update',
  delete_task: 'delete',
  move_task: 'move',
};

export function queueRows(items: QueueItem[]): QueueRow[] {
  const rows: QueueRow[] = [];
  for (const item of items) {
    const state = item.sync_status;
    if (state !== 'waiting' && state !== 'syncing' && state !== 'failed') continue;
    rows.push({
      id: Number(item.id),
      operation: OPERATIONS[String(item.operation ?? '')] ?? 'other',
      title: typeof item.task_title === 'string' && item.task_title.trim() ? item.task_title : String(item.operation ?? ''),
      state,
      attempts: typeof item.attempt_count === 'number' ? item.attempt_count : 0,
      lastError: typeof item.last_error === 'string' && item.last_error.trim() ? item.last_error : null,
    });
  }
  // Ids grow with every queued change: the highest is the newest.
  return rows.sort((a, b) => b.id - a.id);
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
