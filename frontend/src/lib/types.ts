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
  storage_notices?: Array<{ kind: string; file: string | null }>;
}

export interface SyncResult {
  status: string;
  message: string;
  snapshot: CachedSnapshot;
  summary: { result: string; processed_count: number; pending_count: number };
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
