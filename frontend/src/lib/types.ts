// Records as the core writes them (snake_case keys, absent values as null).

export interface TaskRecord {
  id: string;
  task_list_id: string;
  title: string;
  notes: string | null;
  due: string | null;
  status: string;
  parent: string | null;
  position: string | null;
  completed: boolean;
  completed_at: string | null;
}

export interface TaskListRecord {
  id: string;
  title: string;
}

export interface CachedSnapshot {
  task_lists: TaskListRecord[];
  tasks: TaskRecord[];
  last_synced_at: string | null;
  pending_count: number;
  offline: boolean;
  /** Each cached list's open and completed tasks, in an answer scoped to one list. */
  task_counts?: Record<string, { open: number; completed: number }>;
  /** What the page must be told of the data folder; present only when there is something. */
  storage_notices?: Array<{ kind: string; file: string | null; recovered?: number; unreadable?: number; backup?: boolean }>;
}

/** A queued change that a pass ended without Google taking it; told once, by the pass that ended it. */
export interface RejectedChange {
  id: number;
  operation: string;
  task_title: string;
  task_list_id: string;
  task_id: string | null;
  /** Google's message or the core's text. */
  reason: string;
  failure: 'refused' | 'list_deleted';
  /** What kind of refusal: "read_only", "invalid", "not_found", "list_deleted" or "other"; absent from an older core. */
  refusal?: string | null;
  /** A create: what the user typed ({title, notes, due}); null otherwise. */
  payload?: { title: string; notes: string; due: string | null } | null;
}

export interface SyncResult {
  status: string;
  message: string;
  /** The failure's cause as a code ("offline", "no_answer", "not_google", "limit", …); "" or absent when none. */
  cause?: string;
  snapshot: CachedSnapshot;
  /** `rejected` may be absent from an older core: none then. */
  summary: { result: string; processed_count: number; pending_count: number; rejected?: RejectedChange[] };
}

export interface AuthStatus {
  configured: boolean;
  signed_in: boolean;
  user_hint: string | null;
  user_name: string | null;
  user_email: string | null;
  user_picture: string | null;
}

export interface GoogleProxyConfig {
  mode: string;
  url: string;
}

export interface QueueItem {
  id: number;
  operation?: string;
  sync_status?: string;
  /** Why the last try failed: null (never failed), "transient" (waiting), "refused" or "list_deleted"; absent from an older core. */
  failure?: string | null;
  [key: string]: unknown;
}

export interface QueueStatus {
  items: QueueItem[];
  waiting_count: number;
  syncing_count: number;
  completed_count: number;
  failed_count: number;
}

export interface CalendarListEntry {
  id: string;
  name: string;
  color: string | null;
  selected: boolean;
  primary: boolean;
}

export interface CalendarEventRecord {
  id: string;
  calendar_id: string;
  calendar_name: string;
  title: string;
  description: string | null;
  location: string | null;
  start: string;
  end: string | null;
  all_day: boolean;
  color: string | null;
}

export type SyncTrigger = 'startup' | 'manual' | 'focus' | 'interval' | 'mutation' | 'network_return';

export interface MutationOptions {
  entry_point?: 'shortcut' | 'quick_add' | 'main_button' | 'task_detail';
  suppress?: boolean;
}
