import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { buildRows, deletedTask, dropTarget, indentTarget, keepUnchanged, listCounts, listRows, outdentTarget, pendingMovesAfter, restoreTarget, rowVisibility, taskCounts, tasksOfList, visibleListTasks, type PendingMove } from '../../src/lib/tasks';
import type { CachedSnapshot, TaskRecord } from '../../src/lib/types';

function task(id: string, position: string | null, extra: Partial<TaskRecord> = {}): TaskRecord {
  return { id, task_list_id: 'L', title: id, notes: null, due: null, status: 'needsAction', parent: null, position, completed: false, completed_at: null, ...extra };
}

const ids = (rows: { task: TaskRecord; depth: number }[]) => rows.map((r) => (r.depth ? `  ${r.task.id}` : r.task.id));
const all = { showCompleted: true, query: '' };

describe('task rows', () => {
  it('orders by position, new local tasks first, subtasks under their parent', () => {
    const tasks = [
      task('b', '002'),
      task('a', '001'),
      task('a2', '001', { parent: 'a' }),
      task('a1', '000', { parent: 'a' }),
      task('local-1', null),
      task('local-2', null),
    ];
    assert.deepEqual(ids(buildRows(tasks, 'L', [], all)), ['local-2', 'local-1', 'a', '  a1', '  a2', 'b']);
  });

  it('shows a task whose parent is not cached at the top level', () => {
    const tasks = [task('a', '001'), task('orphan', '000', { parent: 'gone' })];
    assert.deepEqual(ids(buildRows(tasks, 'L', [], all)), ['orphan', 'a']);
  });

  it('filters completed tasks and searches titles and notes, keeping a matching subtask\'s parent', () => {
    const tasks = [
      task('a', '001', { title: 'Groceries' }),
      task('a1', '000', { parent: 'a', title: 'milk', notes: 'Semi-skimmed' }),
      task('b', '002', { title: 'Done thing', completed: true, status: 'completed' }),
      task('c', '003', { title: 'Call Bob', notes: 'about SKIM board' }),
    ];
    assert.deepEqual(ids(buildRows(tasks, 'L', [], { showCompleted: false, query: '' })), ['a', '  a1', 'c']);
    assert.deepEqual(ids(buildRows(tasks, 'L', [], { showCompleted: true, query: 'skim' })), ['a', '  a1', 'c']);
    assert.deepEqual(ids(buildRows(tasks, 'L', [], { showCompleted: true, query: 'done' })), ['b']);
  });
});

describe('move overlay', () => {
  const tasks = [task('a', '001'), task('b', '002'), task('c', '003')];

  it('shows a sent move before the cache has it', () => {
    const moves: PendingMove[] = [{ taskId: 'c', listId: 'L', parent: null, previous: null }];
    assert.deepEqual(ids(buildRows(tasks, 'L', moves, all)), ['c', 'a', 'b']);
    const indent: PendingMove[] = [{ taskId: 'b', listId: 'L', parent: 'a', previous: null }];
    assert.deepEqual(ids(buildRows(tasks, 'L', indent, all)), ['a', '  b', 'c']);
  });

  it('keeps a move until a snapshot shows it, and drops moves of vanished tasks', () => {
    const moves: PendingMove[] = [
      { taskId: 'c', listId: 'L', parent: null, previous: 'a' },
      { taskId: 'gone', listId: 'L', parent: null, previous: null },
    ];
    assert.deepEqual(pendingMovesAfter(tasks, moves), [moves[0]]);
    const moved = [task('a', '001'), task('c', '0015'), task('b', '002')];
    assert.deepEqual(pendingMovesAfter(moved, moves), []);
    // A snapshot of another list's tasks says nothing about this list's moves.
    assert.deepEqual(pendingMovesAfter([task('x', '001', { task_list_id: 'M' })], moves, { list: 'M' }), moves);
  });

  it('keeps a move to a new parent until the task is under it', () => {
    const move: PendingMove = { taskId: 'b', listId: 'L', parent: 'a', previous: null };
    assert.deepEqual(pendingMovesAfter(tasks, [move]), [move]);
    const applied = [task('a', '001'), task('b', '000', { parent: 'a' }), task('c', '003')];
    assert.deepEqual(pendingMovesAfter(applied, [move]), []);
  });
});

describe('move targets', () => {
  const tasks = [task('a', '001'), task('a1', '000', { parent: 'a' }), task('b', '002'), task('c', '003'), task('d', '004')];

  it('drags down after the target and up before it', () => {
    assert.deepEqual(dropTarget(tasks, 'L', [], 'b', 'd'), { parent: null, previous: 'd' });
    assert.deepEqual(dropTarget(tasks, 'L', [], 'd', 'b'), { parent: null, previous: 'a' });
    assert.deepEqual(dropTarget(tasks, 'L', [], 'c', 'a'), { parent: null, previous: null });
    assert.equal(dropTarget(tasks, 'L', [], 'c', 'c'), null);
  });

  it('drops onto a subtask as its sibling, but keeps a task with subtasks at the top', () => {
    assert.deepEqual(dropTarget(tasks, 'L', [], 'c', 'a1'), { parent: 'a', previous: null });
    assert.equal(dropTarget(tasks, 'L', [], 'a', 'a1'), null);
  });

  it('indents under the task above, after its last subtask, and outdents after the parent', () => {
    assert.deepEqual(indentTarget(tasks, 'L', [], 'b'), { parent: 'a', previous: 'a1' });
    assert.deepEqual(indentTarget(tasks, 'L', [], 'c'), { parent: 'b', previous: null });
    assert.equal(indentTarget(tasks, 'L', [], 'a'), null, 'the first task has nothing above it');
    assert.equal(indentTarget(tasks, 'L', [], 'a1'), null, 'a subtask holds no subtasks');
    assert.deepEqual(outdentTarget(tasks, 'L', [], 'a1'), { parent: null, previous: 'a' });
    assert.equal(outdentTarget(tasks, 'L', [], 'b'), null);
  });

  it('computes targets from the overlaid order', () => {
    const moves: PendingMove[] = [{ taskId: 'd', listId: 'L', parent: null, previous: 'a' }];
    assert.deepEqual(indentTarget(tasks, 'L', moves, 'b'), { parent: 'd', previous: null });
  });
});

describe('undoing a deletion', () => {
  const tasks = [task('a', '001'), task('b', '002'), task('b2', '001', { parent: 'b' }), task('b1', '000', { parent: 'b' }), task('c', '003')];

  it('remembers the sibling before the task and its subtasks in display order, moves applied', () => {
    const moves: PendingMove[] = [{ taskId: 'c', listId: 'L', parent: null, previous: 'a' }];
    const deleted = deletedTask(tasks, moves, tasks[1]);
    assert.equal(deleted.previous, 'c');
    assert.deepEqual(deleted.children.map((t) => t.id), ['b1', 'b2']);
  });

  it('puts the task back only beside tasks that still exist', () => {
    const sub = deletedTask(tasks, [], tasks[2]);
    const rows: Array<[string, Set<string>, { parent: string | null; previous: string | null; place: boolean }]> = [
      ['both still there', new Set(['b', 'b1']), { parent: 'b', previous: 'b1', place: true }],
      ['previous gone', new Set(['b']), { parent: 'b', previous: null, place: true }],
      ['parent gone', new Set(['b1']), { parent: null, previous: 'b1', place: true }],
    ];
    for (const [what, present, want] of rows) assert.deepEqual(restoreTarget(sub, present), want, what);
    assert.deepEqual(restoreTarget(deletedTask(tasks, [], tasks[0]), new Set()), { parent: null, previous: null, place: false }, 'first at the top needs no move');
  });
});

describe('with completed tasks hidden', () => {
  const open = { showCompleted: false, query: '' };
  const done = (id: string, position: string, extra: Partial<TaskRecord> = {}) => task(id, position, { completed: true, status: 'completed', ...extra });
  const visible = rowVisibility(open);

  it('indents under the nearest task the user sees', () => {
    // a (open) · d1 (done) · d2 (done) · x (open): x goes under a, never under a hidden task.
    const tasks = [task('a', '001'), task('a1', '000', { parent: 'a' }), done('d1', '002'), done('d2', '003'), task('x', '004')];
    const rows: Array<[string, TaskRecord[], string, { parent: string; previous: string | null } | null]> = [
      ['passes over hidden tasks', tasks, 'x', { parent: 'a', previous: 'a1' }],
      ['nothing visible above: no indent', [done('d1', '001'), task('x', '002')], 'x', null],
      ['a visible task right above', [task('a', '001'), task('x', '002')], 'x', { parent: 'a', previous: null }],
    ];
    for (const [what, list, id, want] of rows) assert.deepEqual(indentTarget(list, 'L', [], id, visible), want, what);
    assert.deepEqual(indentTarget(tasks, 'L', [], 'x'), { parent: 'd2', previous: null }, 'without the filter every task counts');
  });

  it('shows the open subtasks of a hidden parent at the top level, in its place', () => {
    const tasks = [task('a', '001'), done('p', '002'), task('p1', '000', { parent: 'p' }), done('p2', '001', { parent: 'p' }), task('z', '003')];
    assert.deepEqual(ids(buildRows(tasks, 'L', [], open)), ['a', 'p1', 'z']);
    assert.deepEqual(ids(buildRows(tasks, 'L', [], { ...open, keep: new Set(['p']) })), ['a', 'p', '  p1', 'z'], 'a task just completed stays for a moment');
  });

  it('drops before, after and inside a row, and never under a hidden parent', () => {
    const tasks = [task('a', '001'), task('b', '002'), task('c', '003'), done('p', '004'), task('p1', '000', { parent: 'p' })];
    const rows: Array<[string, string, 'before' | 'after' | 'inside', { parent: string | null; previous: string | null } | null]> = [
      ['c', 'a', 'before', { parent: null, previous: null }],
      ['c', 'a', 'after', { parent: null, previous: 'a' }],
      ['a', 'c', 'before', { parent: null, previous: 'b' }],
      ['c', 'a', 'inside', { parent: 'a', previous: null }],
      ['a', 'p1', 'inside', null],
      ['a', 'p1', 'after', { parent: null, previous: 'p' }],
    ];
    for (const [drag, target, where, want] of rows) assert.deepEqual(dropTarget(tasks, 'L', [], drag, target, where, visible), want, `${drag} ${where} ${target}`);
  });
});

describe('what a snapshot derives, kept per tasks array', () => {
  it('follows every new tasks array, move and filter, and never changes the tasks it was given', () => {
    const tasks = [task('a', '001'), task('b', '002'), task('c', '003', { task_list_id: 'M' }), task('d', '004', { completed: true, status: 'completed' })];
    const given = JSON.stringify(tasks);
    const none: PendingMove[] = [];
    const open = (tasks: TaskRecord[], id: string) => taskCounts({ tasks }, 'all')(id).open;
    assert.deepEqual([open(tasks, 'L'), open(tasks, 'M')], [2, 1]);
    assert.deepEqual(tasksOfList(tasks, 'M').map((t) => t.id), ['c']);
    assert.deepEqual(ids(listRows(tasks, 'L', none, false, [])), ['a', 'b']);
    // The same inputs give the same rows; each changed input gives its own.
    assert.equal(listRows(tasks, 'L', none, false, []), listRows(tasks, 'L', none, false, []));
    const moves: PendingMove[] = [{ taskId: 'b', listId: 'L', parent: null, previous: null }];
    assert.deepEqual(ids(listRows(tasks, 'L', moves, false, [])), ['b', 'a']);
    assert.deepEqual(ids(listRows(tasks, 'L', none, true, [])), ['a', 'b', 'd']);
    assert.deepEqual(ids(listRows(tasks, 'L', none, false, ['d'])), ['a', 'b', 'd']);
    // A completed task is a new array (the model never changes one in place).
    const after = tasks.map((t) => (t.id === 'a' ? { ...t, completed: true, status: 'completed' } : t));
    assert.deepEqual([open(after, 'L'), open(after, 'M')], [1, 1]);
    assert.deepEqual(ids(listRows(after, 'L', none, false, [])), ['b']);
    assert.deepEqual(tasksOfList(after, 'nowhere'), []);
    // The counters follow the tasks array and the day.
    const dated = [...after, task('e', '005', { due: '2026-12-16T00:00:00.000Z' }), task('f', '006', { due: '2026-12-15T00:00:00.000Z' })];
    assert.deepEqual(listCounts(dated, 'L', '2026-12-16'), { open: 3, done: 2, dueToday: 1, overdue: 1 });
    assert.deepEqual(listCounts(dated, 'L', '2026-12-17'), { open: 3, done: 2, dueToday: 0, overdue: 2 });
    assert.deepEqual(listCounts(after, 'L', '2026-12-16'), { open: 1, done: 2, dueToday: 0, overdue: 0 });
    assert.equal(JSON.stringify(tasks), given);
  });
});

describe('the board\'s and the calendar\'s tasks', () => {
  const done = { completed: true, status: 'completed' };
  const tasks = [
    task('b', '002'),
    task('a', '001'),
    task('a2', '001', { parent: 'a' }),
    task('a1', '000', { parent: 'a', ...done }),
    task('x', '000', { parent: 'gone' }),
    task('c', '003', { ...done }),
    task('c1', '000', { parent: 'c' }),
    task('local-1', null),
    task('m', '000', { task_list_id: 'M' }),
  ];
  // A loop of parents: no row reaches these two.
  const looped = [...tasks, task('p', '004', { parent: 'q' }), task('q', '005', { parent: 'p' })];
  const cases: Array<[string, TaskRecord[], boolean, string[], string, string[]]> = [
    ['completed hidden: in the rows\' order, a subtask of a hidden task in its place', tasks, false, [], '', ['local-1', 'x', 'a', 'a2', 'b', 'c1']],
    ['completed shown', tasks, true, [], '', ['local-1', 'x', 'a', 'a1', 'a2', 'b', 'c', 'c1']],
    ['a task just completed kept', tasks, false, ['c'], '', ['local-1', 'x', 'a', 'a2', 'b', 'c', 'c1']],
    ['a search: only the matching tasks', tasks, true, [], 'a', ['local-1', 'a', 'a1', 'a2']],
    ['tasks in a loop of parents are not lost', looped, true, [], '', ['local-1', 'p', 'q', 'x', 'a', 'a1', 'a2', 'b', 'c', 'c1']],
  ];
  for (const [name, given, showCompleted, keep, query, want] of cases) {
    it(name, () => {
      const state = { snapshot: { tasks: [...given] }, listId: 'L', query, settings: { showCompletedTasks: showCompleted }, moves: [] };
      assert.deepEqual(visibleListTasks(state, new Set(keep)).map((t) => t.id), want);
    });
  }

  it('follows the list\'s order, not the moves still on their way', () => {
    const moves: PendingMove[] = [{ taskId: 'b', listId: 'L', parent: null, previous: null }];
    const state = { snapshot: { tasks: [...tasks] }, listId: 'L', query: '', settings: { showCompletedTasks: false }, moves };
    assert.deepEqual(visibleListTasks(state).map((t) => t.id), ['local-1', 'x', 'a', 'a2', 'b', 'c1']);
  });
});

describe('the counts of every list', () => {
  const tasks = [task('a', '001'), task('b', '002', { completed: true, status: 'completed' }), task('c', '003', { task_list_id: 'M' })];
  // What the core counted when it last answered: stale for a list held here.
  const task_counts = { L: { open: 7, completed: 7 }, M: { open: 4, completed: 2 }, N: { open: 0, completed: 3 } };
  const rows: Array<[string, Parameters<typeof taskCounts>[1], Record<string, [number, number]>]> = [
    ['one list held: its counts from its tasks, the others from the core', { list: 'L' }, { L: [1, 1], M: [4, 2], N: [0, 3], gone: [0, 0] }],
    ['no list held: every count from the core', { list: '' }, { L: [7, 7], M: [4, 2], N: [0, 3] }],
    ['every list held: every count from the tasks', 'all', { L: [1, 1], M: [1, 0], N: [0, 0] }],
  ];
  for (const [name, scope, want] of rows) {
    it(name, () => {
      const counts = taskCounts({ tasks, task_counts }, scope);
      for (const [id, [open, completed]] of Object.entries(want)) assert.deepEqual(counts(id), { open, completed }, id);
    });
  }
});

describe('a new snapshot beside the one held', () => {
  const snapshot = (tasks: TaskRecord[], extra: Partial<CachedSnapshot> = {}): CachedSnapshot => ({
    task_lists: [{ id: 'L', title: 'List' }],
    tasks,
    last_synced_at: '100',
    pending_count: 0,
    offline: false,
    ...extra,
  });
  const held = snapshot([task('a', '001', { notes: 'n', due: '2026-12-20T00:00:00.000Z' }), task('b', '002', { parent: 'a' }), task('c', '003')]);
  // Every field of the record: a change in any of them must reach the screen.
  const changes: Array<[string, Partial<TaskRecord>]> = [
    ['title', { title: 'new title' }],
    ['notes', { notes: 'other' }],
    ['due', { due: '2026-12-21T00:00:00.000Z' }],
    ['status and completion', { status: 'completed', completed: true, completed_at: '2026-12-15T00:00:00.000Z' }],
    ['parent', { parent: null }],
    ['position', { position: '009' }],
    ['list', { task_list_id: 'M' }],
  ];

  it('keeps the held arrays and tasks when nothing changed, and takes the answer\'s other fields', () => {
    const next = keepUnchanged(held, JSON.parse(JSON.stringify({ ...held, last_synced_at: '200', offline: true })));
    assert.equal(next.tasks, held.tasks);
    assert.equal(next.task_lists, held.task_lists);
    assert.equal(next.last_synced_at, '200');
    assert.equal(next.offline, true);
  });

  it('keeps the held tasks array given again, and takes renamed lists', () => {
    const renamed = [{ id: 'L', title: 'Renamed' }];
    const same = keepUnchanged(held, { ...held, tasks: held.tasks, offline: true });
    assert.equal(same.tasks, held.tasks);
    assert.equal(same.task_lists, held.task_lists);
    assert.equal(same.offline, true);
    const next = keepUnchanged(held, { ...held, tasks: held.tasks, task_lists: renamed });
    assert.equal(next.tasks, held.tasks);
    assert.deepEqual(next.task_lists, renamed);
  });

  for (const [name, change] of changes) {
    it(`takes the answer's task when its ${name} changed, and keeps the others`, () => {
      const answer: CachedSnapshot = JSON.parse(JSON.stringify(held));
      Object.assign(answer.tasks[1], change);
      const next = keepUnchanged(held, answer);
      assert.notEqual(next.tasks, held.tasks);
      assert.deepEqual(next.tasks, answer.tasks);
      assert.equal(next.tasks[0], held.tasks[0]);
      assert.equal(next.tasks[1], answer.tasks[1]);
      assert.equal(next.tasks[2], held.tasks[2]);
    });
  }

  it('follows the answer\'s order, additions, removals and lists', () => {
    const answer: CachedSnapshot = JSON.parse(JSON.stringify(held));
    answer.tasks = [answer.tasks[2], task('d', '004'), answer.tasks[0]];
    answer.task_lists = [{ id: 'L', title: 'Renamed' }];
    const next = keepUnchanged(held, answer);
    assert.deepEqual(next.tasks.map((t) => t.id), ['c', 'd', 'a']);
    assert.equal(next.tasks[0], held.tasks[2]);
    assert.equal(next.tasks[2], held.tasks[0]);
    assert.equal(next.task_lists, answer.task_lists);
  });
});
