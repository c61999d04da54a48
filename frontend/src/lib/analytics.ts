// The usage events the front end reports, with their parameters as the
// analytics schema names them, and the pacing rules of the calls. Nothing here
// talks to the core; the model sends what these functions build.

export type TrackedView = 'list' | 'board' | 'calendar' | 'sync' | 'settings' | 'manage' | 'archive' | 'about';

export interface TrackedEvent {
  name: 'vrn_view_opened' | 'vrn_search_used' | 'vrn_workspace_ready' | 'vrn_filter_selected';
  params: Record<string, string>;
}

/** The schema's filter names. */
export type FilterName = 'today' | 'tomorrow' | 'past' | 'all' | 'custom_list';

/** The schema's view name of a view of the main window, or of the settings dialog. */
export function viewName(view: TrackedView): string {
  return view === 'sync' ? 'sync_status' : view;
}

/** The schema's shared count buckets: "0", "1", "2_5", "6_20", "21_100", "gt_100". */
export function countBucket(count: number): string {
  if (count <= 0) return '0';
  if (count === 1) return '1';
  if (count <= 5) return '2_5';
  if (count <= 20) return '6_20';
  if (count <= 100) return '21_100';
  return 'gt_100';
}

export type DataSource = 'cache' | 'cloud' | 'empty';

/** Where the first workspace's data came from: the cache, else the first pass, else nowhere. */
export function dataSource(cacheHadList: boolean, passBroughtList: boolean): DataSource {
  if (cacheHadList) return 'cache';
  return passBroughtList ? 'cloud' : 'empty';
}

export function viewOpened(view: TrackedView): TrackedEvent {
  return { name: 'vrn_view_opened', params: { view_name: viewName(view) } };
}

export function filterSelected(filter: FilterName): TrackedEvent {
  return { name: 'vrn_filter_selected', params: { filter_name: filter } };
}

/** The view a dialog of the main window counts as, or null for one that is no view (feedback). */
export function dialogView(kind: string): TrackedView | null {
  if (kind === 'manage' || kind === 'archive') return kind;
  return kind === 'product' ? 'about' : null;
}

/** Showing completed tasks too shows them all; the calendars chosen by hand are a custom list, the default ones all. */
export function completedFilter(showCompleted: boolean): FilterName | null {
  return showCompleted ? 'all' : null;
}
export function calendarFilter(chosen: string[] | null): FilterName {
  return chosen === null ? 'all' : 'custom_list';
}

/** A search reports how many tasks matched, as a bucket; the query itself is never sent. */
export function searchUsed(matches: number): TrackedEvent {
  return { name: 'vrn_search_used', params: { result_count_bucket: countBucket(matches) } };
}

/** The workspace is shown only to a signed-in account, so the account state is always "some". */
export function workspaceReady(source: DataSource): TrackedEvent {
  return { name: 'vrn_workspace_ready', params: { data_source: source, account_state: 'some' } };
}

/** Lets one call through per interval: a pointer or key action is reported at most once a second. */
export class Throttle {
  private last = -Infinity;

  constructor(private readonly intervalMs = 1000) {}

  /** Whether an action at `now` (milliseconds) is reported. */
  take(now: number): boolean {
    if (now - this.last < this.intervalMs) return false;
    this.last = now;
    return true;
  }
}

/** How long a typed query rests before it counts as one search. */
export const SEARCH_REST_MS = 1000;
