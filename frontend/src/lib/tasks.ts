// Ordering of a list's tasks into rows, the overlay of moves that the cache
// has not caught up with yet, and the moves that drag, indent and outdent ask for.

import { dueState } from './dates';
import type { CachedSnapshot, TaskListRecord, TaskRecord } from './types';

// What the views derive from a snapshot's tasks (each list's tasks, the counts,
// a list's rows) is computed once per tasks array and kept only as long as that
// array lives: renders that change nothing else recompute nothing, and a replaced
// snapshot takes its derived data with it. Task arrays are never changed in place;
// every change makes a new array.
interface Derived {
  grouped: Grouped | null;
  rows: WeakMap<PendingMove[], Map<string, TaskRow[]>>;
  counts: Map<string, ListCounts>;
}
const derivedData = new WeakMap<readonly TaskRecord[], Derived>();

function derived(tasks: readonly TaskRecord[]): Derived {
  let found = derivedData.get(tasks);
  if (!found) {
    found = { grouped: null, rows: new WeakMap(), counts: new Map() };
    derivedData.set(tasks, found);
  }
  return found;
}

const noTasks: TaskRecord[] = [];
const noMoves: PendingMove[] = [];

interface Grouped {
  lists: Map<string, TaskRecord[]>;
  counts: Map<string, TaskCount>;
}

/**
 * Each list's tasks and each list's counts, from one walk over every task:
 * the first render wants both (the sidebar's counts, the list's rows).
 */
function grouped(tasks: readonly TaskRecord[]): Grouped {
  const d = derived(tasks);
  if (!d.grouped) {
    const lists = new Map<string, TaskRecord[]>();
    const counts = new Map<string, TaskCount>();
    for (const t of tasks) {
      const list = lists.get(t.task_list_id);
      if (list) list.push(t);
      else lists.set(t.task_list_id, [t]);
      let count = counts.get(t.task_list_id);
      if (!count) counts.set(t.task_list_id, (count = { open: 0, completed: 0 }));
      if (t.completed) count.completed++;
      else count.open++;
    }
    d.grouped = { lists, counts };
  }
  return d.grouped;
}

/**
 * Whose tasks the page holds: one list's (by id; "" names none), or every list's
 * while a search looks through them all.
 */
export type TaskScope = { list: string } | 'all';

export function holdsList(scope: TaskScope, listId: string): boolean {
  return scope === 'all' || scope.list === listId;
}

export function sameScope(a: TaskScope, b: TaskScope): boolean {
  return a === 'all' || b === 'all' ? a === b : a.list === b.list;
}

export interface TaskCount {
  open: number;
  completed: number;
}

const noCount: TaskCount = { open: 0, completed: 0 };

/**
 * Each list's open and completed tasks. A list whose tasks the page holds is
 * counted from them, so that a change made here shows at once; any other list
 * has the counts the core last sent (shared between callers: not to be changed).
 */
export function taskCounts(snapshot: Pick<CachedSnapshot, 'tasks' | 'task_counts'>, scope: TaskScope): (listId: string) => TaskCount {
  const counted = grouped(snapshot.tasks).counts;
  return (listId) => (holdsList(scope, listId) ? counted.get(listId) : snapshot.task_counts?.[listId]) ?? noCount;
}

/** One list's tasks, in the snapshot's order. */
export function tasksOfList(tasks: readonly TaskRecord[], listId: string): TaskRecord[] {
  return grouped(tasks).lists.get(listId) ?? noTasks;
}

/** A move sent to the core; the cache shows it only after a pass has sent it. */
export interface PendingMove {
  taskId: string;
  listId: string;
  parent: string | null;
  previous: string | null;
}

export interface TaskRow {
  task: TaskRecord;
  depth: 0 | 1;
  hasChildren: boolean;
}

/**
 * Siblings in display order: tasks without a position (created here and not
 * yet sent) first, newest first, then by Google's position text.
 */
export function sortSiblings(tasks: TaskRecord[], order: Map<string, number>): TaskRecord[] {
  return [...tasks].sort((a, b) => {
    const ia = order.get(a.id) ?? 0;
    const ib = order.get(b.id) ?? 0;
    if (a.position === null && b.position === null) return ib - ia;
    if (a.position === null) return -1;
    if (b.position === null) return 1;
    if (a.position !== b.position) return a.position < b.position ? -1 : 1;
    return ia - ib;
  });
}

/** Parent id to ordered children (key "" for the top level) for one list. */
export function siblingsByParent(tasks: TaskRecord[]): Map<string, TaskRecord[]> {
  const ids = new Set(tasks.map((t) => t.id));
  const order = new Map(tasks.map((t, i) => [t.id, i]));
  const groups = new Map<string, TaskRecord[]>();
  for (const task of tasks) {
    // A task whose parent is not cached shows at the top level.
    const key = task.parent && ids.has(task.parent) && task.parent !== task.id ? task.parent : '';
    const group = groups.get(key);
    if (group) group.push(task);
    else groups.set(key, [task]);
  }
  for (const [key, group] of groups) groups.set(key, sortSiblings(group, order));
  return groups;
}

/** Applies the pending moves, in the order sent, to the sibling groups. */
export function applyMoves(groups: Map<string, TaskRecord[]>, moves: PendingMove[]): Map<string, TaskRecord[]> {
  if (moves.length === 0) return groups;
  const result = new Map([...groups].map(([k, v]) => [k, [...v]]));
  const byId = new Map<string, TaskRecord>();
  for (const group of result.values()) for (const t of group) byId.set(t.id, t);
  for (const move of moves) {
    const task = byId.get(move.taskId);
    if (!task) continue;
    const targetKey = move.parent && byId.has(move.parent) ? move.parent : '';
    if (targetKey === task.id) continue;
    for (const [key, group] of result) {
      const index = group.findIndex((t) => t.id === task.id);
      if (index >= 0) {
        group.splice(index, 1);
        if (group.length === 0) result.delete(key);
        break;
      }
    }
    const target = result.get(targetKey) ?? [];
    const after = move.previous ? target.findIndex((t) => t.id === move.previous) : -1;
    target.splice(after + 1, 0, task);
    result.set(targetKey, target);
  }
  return result;
}

/**
 * The moves that a snapshot does not show yet. A move is done once the task
 * stands under its parent right after its previous sibling; a move of a task
 * the snapshot no longer has is dropped. Moves in lists whose tasks the snapshot
 * does not hold stay as they are: it says nothing about them.
 */
export function pendingMovesAfter(snapshotTasks: TaskRecord[], moves: PendingMove[], scope: TaskScope = 'all'): PendingMove[] {
  if (moves.length === 0) return moves;
  const present = new Set(snapshotTasks.map((t) => t.id));
  const byList = new Map<string, Map<string, TaskRecord[]>>();
  const groupsOf = (listId: string) => {
    let groups = byList.get(listId);
    if (!groups) {
      groups = siblingsByParent(tasksOfList(snapshotTasks, listId));
      byList.set(listId, groups);
    }
    return groups;
  };
  return moves.filter((move) => {
    if (!holdsList(scope, move.listId)) return true;
    if (!present.has(move.taskId)) return false;
    if (move.parent && !present.has(move.parent)) return false;
    if (move.previous && !present.has(move.previous)) return false;
    const group = groupsOf(move.listId).get(move.parent ?? '') ?? [];
    const index = group.findIndex((t) => t.id === move.taskId);
    if (index < 0) return true;
    const before = index === 0 ? null : group[index - 1].id;
    return before !== move.previous;
  });
}

export interface RowFilter {
  showCompleted: boolean;
  query: string;
  /** Tasks shown whatever the filter says: those just completed, for a moment. */
  keep?: ReadonlySet<string>;
}

export function matchesQuery(task: TaskRecord, query: string): boolean {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return true;
  return task.title.toLocaleLowerCase().includes(q) || (task.notes ?? '').toLocaleLowerCase().includes(q);
}

/** Whether the completed filter lets a task through. */
function passesCompletion(task: TaskRecord, filter: RowFilter): boolean {
  return filter.showCompleted || !task.completed || (filter.keep?.has(task.id) ?? false);
}

/** Whether a task is on screen under the filter and the search. */
export function rowVisibility(filter: RowFilter): (task: TaskRecord) => boolean {
  return (t) => passesCompletion(t, filter) && matchesQuery(t, filter.query);
}

/**
 * The rows of one list: each top-level task followed by its subtasks. A
 * subtask whose parent the filter hides stands at the top level in the
 * parent's place, so that no open task leaves the view.
 */
export function buildRows(tasks: TaskRecord[], listId: string, moves: PendingMove[], filter: RowFilter): TaskRow[] {
  const groups = applyMoves(siblingsByParent(tasksOfList(tasks, listId)), moves.filter((m) => m.listId === listId));
  const rows: TaskRow[] = [];
  const visible = rowVisibility(filter);
  for (const task of groups.get('') ?? []) {
    const children = (groups.get(task.id) ?? []).filter(visible);
    // A parent stays visible to hold a subtask that matches the search.
    const shown = visible(task) || (children.length > 0 && filter.query.trim() !== '' && passesCompletion(task, filter));
    const depth: 0 | 1 = shown ? 1 : 0;
    if (shown) rows.push({ task, depth: 0, hasChildren: (groups.get(task.id) ?? []).length > 0 });
    for (const child of children) rows.push({ task: child, depth, hasChildren: false });
    // Deeper levels are shown at the second level.
    const deeper = (id: string): void => {
      for (const grandChild of groups.get(id) ?? []) {
        if (visible(grandChild)) rows.push({ task: grandChild, depth, hasChildren: false });
        deeper(grandChild.id);
      }
    };
    for (const child of groups.get(task.id) ?? []) deeper(child.id);
  }
  return rows;
}

export interface MoveTarget {
  parent: string | null;
  previous: string | null;
}

/** The sibling group (in display order, moves applied) that holds a task. */
function placeOf(tasks: TaskRecord[], listId: string, moves: PendingMove[], taskId: string) {
  const groups = applyMoves(siblingsByParent(tasksOfList(tasks, listId)), moves.filter((m) => m.listId === listId));
  for (const [key, group] of groups) {
    const index = group.findIndex((t) => t.id === taskId);
    if (index >= 0) return { groups, parent: key === '' ? null : key, group, index };
  }
  return null;
}

const everyTask = () => true;

/**
 * Indent: become the last subtask of the nearest sibling above that the user
 * sees; a hidden (completed) task above is passed over.
 */
export function indentTarget(tasks: TaskRecord[], listId: string, moves: PendingMove[], taskId: string, visible: (t: TaskRecord) => boolean = everyTask): MoveTarget | null {
  const place = placeOf(tasks, listId, moves, taskId);
  if (!place || place.parent !== null || place.index === 0) return null;
  if ((place.groups.get(taskId) ?? []).length > 0) return null; // subtasks cannot hold subtasks
  const above = place.group.slice(0, place.index).filter(visible);
  const newParent = above[above.length - 1];
  if (!newParent) return null;
  const children = place.groups.get(newParent.id) ?? [];
  return { parent: newParent.id, previous: children.length ? children[children.length - 1].id : null };
}

/** Outdent: leave the parent and stand right after it. */
export function outdentTarget(tasks: TaskRecord[], listId: string, moves: PendingMove[], taskId: string): MoveTarget | null {
  const place = placeOf(tasks, listId, moves, taskId);
  if (!place || place.parent === null) return null;
  return { parent: null, previous: place.parent };
}

/** Where a dragged row lands against the row under the pointer. */
export type DropPlace = 'before' | 'after' | 'inside';

/**
 * Dropping a dragged task on another row. Without a place it takes the row's
 * place among the row's siblings, after the row when dragged downwards, before
 * it when upwards; "inside" makes it the row's last subtask. A row standing at
 * the top level because its parent is hidden takes the dropped task at the top
 * level, after that parent, so the task does not vanish under it.
 */
export function dropTarget(
  tasks: TaskRecord[],
  listId: string,
  moves: PendingMove[],
  dragId: string,
  targetId: string,
  where?: DropPlace,
  visible: (t: TaskRecord) => boolean = everyTask,
): MoveTarget | null {
  if (dragId === targetId) return null;
  const drag = placeOf(tasks, listId, moves, dragId);
  const target = placeOf(tasks, listId, moves, targetId);
  if (!drag || !target) return null;
  if (target.parent === dragId) return null;
  const dragHasChildren = (drag.groups.get(dragId) ?? []).length > 0;
  if (where === 'inside') {
    // Subtasks cannot hold subtasks, and a task with subtasks stays at the top level.
    if (target.parent !== null || dragHasChildren) return null;
    const children = (target.groups.get(targetId) ?? []).filter((t) => t.id !== dragId);
    return { parent: targetId, previous: children.length ? children[children.length - 1].id : null };
  }
  if (target.parent !== null) {
    const parentTask = tasks.find((t) => t.id === target.parent);
    if (parentTask && !visible(parentTask)) return { parent: null, previous: target.parent };
  }
  // A task with subtasks stays at the top level.
  if (target.parent !== null && dragHasChildren) return null;
  const siblings = target.group.filter((t) => t.id !== dragId);
  const targetIndex = siblings.findIndex((t) => t.id === targetId);
  const sameGroup = drag.parent === target.parent;
  const after = where ? where === 'after' : sameGroup && drag.index < target.index;
  const previous = after ? siblings[targetIndex] : siblings[targetIndex - 1];
  return { parent: target.parent, previous: previous ? previous.id : null };
}

/**
 * The rows of the list view, as buildRows makes them, kept for the same tasks,
 * moves, filter and lingering tasks (shared between callers: not to be changed).
 */
export function listRows(tasks: TaskRecord[], listId: string, moves: PendingMove[], showCompleted: boolean, lingering: readonly string[]): TaskRow[] {
  const byMoves = derived(tasks).rows;
  let kept = byMoves.get(moves);
  if (!kept) {
    kept = new Map();
    byMoves.set(moves, kept);
  }
  const key = JSON.stringify([listId, showCompleted, lingering]);
  let rows = kept.get(key);
  if (!rows) {
    rows = buildRows(tasks, listId, moves, { showCompleted, query: '', keep: new Set(lingering) });
    kept.set(key, rows);
  }
  return rows;
}

/** The list view's counters of one list on one day. */
export interface ListCounts {
  open: number;
  done: number;
  dueToday: number;
  overdue: number;
}

export function listCounts(tasks: TaskRecord[], listId: string, today: string): ListCounts {
  const kept = derived(tasks).counts;
  const key = `${listId}\n${today}`;
  let counts = kept.get(key);
  if (!counts) {
    counts = { open: 0, done: 0, dueToday: 0, overdue: 0 };
    for (const t of tasksOfList(tasks, listId)) {
      if (t.completed) {
        counts.done++;
        continue;
      }
      counts.open++;
      const due = dueState(t.due, today);
      if (due === 'today') counts.dueToday++;
      else if (due === 'overdue') counts.overdue++;
    }
    kept.set(key, counts);
  }
  return counts;
}

function sameTask(a: TaskRecord, b: TaskRecord): boolean {
  return (
    a.id === b.id &&
    a.task_list_id === b.task_list_id &&
    a.title === b.title &&
    a.notes === b.notes &&
    a.due === b.due &&
    a.status === b.status &&
    a.parent === b.parent &&
    a.position === b.position &&
    a.completed === b.completed &&
    a.completed_at === b.completed_at
  );
}

/**
 * A new snapshot that shares what has not changed with the one held: an unchanged
 * task is the held object, and the task and list arrays are the held ones when
 * nothing in them changed. The new answer's copies are then garbage at once, and
 * what was derived from the held arrays stays valid.
 */
export function keepUnchanged(held: CachedSnapshot, next: CachedSnapshot): CachedSnapshot {
  if (held.tasks.length === 0 && held.task_lists.length === 0) return next;
  // The bridge gives the held array again for an answer that repeats it.
  if (next.tasks === held.tasks) return { ...next, task_lists: sameLists(held.task_lists, next.task_lists) ? held.task_lists : next.task_lists };
  const heldTasks = new Map(held.tasks.map((t) => [t.id, t]));
  let same = held.tasks.length === next.tasks.length;
  const tasks = next.tasks.map((t, i) => {
    const old = heldTasks.get(t.id);
    const kept = old && sameTask(old, t) ? old : t;
    if (same && kept !== held.tasks[i]) same = false;
    return kept;
  });
  return { ...next, tasks: same ? held.tasks : tasks, task_lists: sameLists(held.task_lists, next.task_lists) ? held.task_lists : next.task_lists };
}

function sameLists(held: TaskListRecord[], next: TaskListRecord[]): boolean {
  return held.length === next.length && next.every((l, i) => l.id === held[i].id && l.title === held[i].title);
}

/** The sibling that stands before a task, for putting it back where it was. */
export function previousSibling(tasks: TaskRecord[], listId: string, moves: PendingMove[], taskId: string): string | null {
  const place = placeOf(tasks, listId, moves, taskId);
  if (!place || place.index === 0) return null;
  return place.group[place.index - 1].id;
}

/** What undoing a deletion needs: the task, the sibling before it and its subtasks in display order. */
export interface DeletedTask {
  task: TaskRecord;
  previous: string | null;
  children: TaskRecord[];
}

export function deletedTask(tasks: TaskRecord[], moves: PendingMove[], task: TaskRecord): DeletedTask {
  const place = placeOf(tasks, task.task_list_id, moves, task.id);
  const children = place ? place.groups.get(task.id) ?? [] : tasks.filter((t) => t.parent === task.id);
  return { task, previous: previousSibling(tasks, task.task_list_id, moves, task.id), children };
}

/**
 * Where the re-created task goes: under its old parent after its old previous
 * sibling, each only while it still exists. `place` tells whether a move is
 * needed: a task created here stands first until a pass places it.
 */
export function restoreTarget(deleted: DeletedTask, present: Set<string>): MoveTarget & { place: boolean } {
  const { task, previous } = deleted;
  return {
    parent: task.parent && present.has(task.parent) ? task.parent : null,
    previous: previous && present.has(previous) ? previous : null,
    place: previous !== null || task.parent !== null,
  };
}

/** The current list's tasks that the filter and the search let through, for the board and the calendar. */
export function visibleListTasks(
  state: { snapshot: { tasks: TaskRecord[] }; listId: string | null; query: string; settings: { showCompletedTasks: boolean }; moves?: PendingMove[] },
  keep?: ReadonlySet<string>,
): TaskRecord[] {
  const { snapshot, listId, query, settings } = state;
  // The board and the calendar ask again for what they asked before (a view switched
  // back and forth over the same tasks): the last few answers are kept.
  const keepKey = keep && keep.size ? [...keep].sort().join('\n') : '';
  const found = visibleCache.find((c) => c.tasks === snapshot.tasks && c.listId === listId && c.query === query && c.showCompleted === settings.showCompletedTasks && c.keepKey === keepKey);
  if (found) return found.result;
  const visible = rowVisibility({ showCompleted: settings.showCompletedTasks, query, keep });
  const listed = listId ? tasksOfList(snapshot.tasks, listId) : noTasks;
  // In the list's own order, so a card stands where its row does. Without a search
  // these are the list view's rows, kept (a second build of a long list's rows leaves
  // megabytes for the collector); a task no row reaches (a loop of parents) is placed
  // from a build of every row.
  let result: TaskRecord[] | null = null;
  if (listId && !query.trim()) {
    const moves = state.moves?.length === 0 ? state.moves : noMoves;
    const rows = listRows(snapshot.tasks, listId, moves, settings.showCompletedTasks, keep ? [...keep] : []);
    let shown = 0;
    for (const task of listed) if (visible(task)) shown++;
    if (rows.length === shown) result = rows.map((r) => r.task);
  }
  if (!result) {
    const order = new Map(listId ? buildRows(snapshot.tasks, listId, [], { showCompleted: true, query: '' }).map((r, i) => [r.task.id, i]) : []);
    result = listed.filter(visible).sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
  }
  visibleCache.unshift({ tasks: snapshot.tasks, listId, query, showCompleted: settings.showCompletedTasks, keepKey, result });
  visibleCache.length = Math.min(visibleCache.length, 4);
  return result;
}

const visibleCache: Array<{ tasks: TaskRecord[]; listId: string | null; query: string; showCompleted: boolean; keepKey: string; result: TaskRecord[] }> = [];

export interface SearchGroup {
  list: TaskListRecord;
  rows: TaskRow[];
}

/** The rows of every list that match the search, list by list in the given order; lists without a match are left out. */
export function searchAllLists(tasks: TaskRecord[], lists: TaskListRecord[], moves: PendingMove[], filter: RowFilter): SearchGroup[] {
  const groups: SearchGroup[] = [];
  for (const list of lists) {
    const rows = buildRows(tasks, list.id, moves, filter);
    if (rows.length) groups.push({ list, rows });
  }
  return groups;
}

/** A task's subtasks in display order, moves applied. */
export function subtasksOf(tasks: TaskRecord[], moves: PendingMove[], task: TaskRecord): TaskRecord[] {
  return placeOf(tasks, task.task_list_id, moves, task.id)?.groups.get(task.id) ?? [];
}
