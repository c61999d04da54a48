import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';
import { setBridge } from '../../src/lib/bridge';
import { AppModel } from '../../src/lib/model';
import type { CachedSnapshot, SyncResult, TaskListRecord, TaskRecord } from '../../src/lib/types';
import { listRows, taskCounts } from '../../src/lib/tasks';
import { syncSummary } from '../../src/lib/syncStatus';
import { ManualTimers, ScriptedBridge, flush } from './fakes';

function task(id: string, position: string | null, extra: Partial<TaskRecord> = {}): TaskRecord {
  return { id, task_list_id: 'L', title: id, notes: null, due: null, status: 'needsAction', parent: null, position, completed: false, completed_at: null, ...extra };
}

const inbox = [{ id: 'L', title: 'Inbox' }];

function snapshot(tasks: TaskRecord[], pending = 0, offline = false, lists: TaskListRecord[] = inbox): CachedSnapshot {
  return { task_lists: lists, tasks, last_synced_at: '1700000000', pending_count: pending, offline };
}

/** The core's answer for a scope: without a list id every task; with one, that list's tasks and every list's counts. */
function scoped(snap: CachedSnapshot, taskListId?: string): CachedSnapshot {
  if (taskListId === undefined) return snap;
  const count = (id: string, completed: boolean) => snap.tasks.filter((t) => t.task_list_id === id && t.completed === completed).length;
  const task_counts = Object.fromEntries(snap.task_lists.map((l) => [l.id, { open: count(l.id, false), completed: count(l.id, true) }]));
  return { ...snap, tasks: snap.tasks.filter((t) => t.task_list_id === taskListId), task_counts };
}

function result(snap: CachedSnapshot, status = 'ok', message = '同步完成'): SyncResult {
  return { status, message, snapshot: snap, summary: { result: status === 'ok' ? 'success' : 'failure', processed_count: 0, pending_count: snap.pending_count } };
}

const signedIn = { configured: true, signed_in: true, user_hint: 'a@b.c', user_name: 'A', user_email: 'a@b.c', user_picture: null };

/** A core whose cache is a plain array the test can change. */
function core(initial: TaskRecord[], lists: TaskListRecord[] = inbox) {
  const bridge = new ScriptedBridge();
  const cache = { tasks: initial, pending: 0, lists };
  const answer = (taskListId?: string) => scoped(snapshot(cache.tasks, cache.pending, false, cache.lists), taskListId);
  bridge
    .on('sync_app_settings', () => ({}))
    .on('google_auth_status', () => signedIn)
    .on('sync_cached_snapshot', ({ taskListId }) => answer(taskListId))
    .on('sync_google_now', ({ taskListId }) => result(answer(taskListId)))
    .on('sync_set_app_setting', () => null)
    .on('sync_create_task', ({ input }) => {
      const t = task(`local-${bridge.commands('sync_create_task').length}`, null, { title: input.title, notes: input.notes, due: input.due, parent: input.parent, task_list_id: input.task_list_id });
      cache.tasks = [...cache.tasks, t];
      cache.pending++;
      return t;
    })
    .on('sync_update_task', ({ input }) => {
      const t = cache.tasks.find((x) => x.id === input.task_id)!;
      const next = { ...t, ...(input.title !== null ? { title: input.title } : {}), ...(input.notes !== null ? { notes: input.notes } : {}) };
      if (input.status !== null) Object.assign(next, { status: input.status, completed: input.status === 'completed' });
      cache.tasks = cache.tasks.map((x) => (x.id === t.id ? next : x));
      cache.pending++;
      return next;
    })
    .on('sync_delete_task', ({ taskId }) => {
      cache.tasks = cache.tasks.filter((t) => t.id !== taskId && t.parent !== taskId);
      cache.pending++;
      return null;
    })
    .on('sync_move_task', ({ input }) => {
      cache.pending++;
      return cache.tasks.find((t) => t.id === input.task_id);
    });
  return { bridge, cache, answer };
}

async function started(initial: TaskRecord[], lists: TaskListRecord[] = inbox) {
  const c = core(initial, lists);
  setBridge(c.bridge);
  const timers = new ManualTimers();
  const model = new AppModel({ timers, scheduler: { mutationDelayMs: 1000, intervalMs: 600_000, focusThrottleMs: 60_000 } });
  await model.init();
  await flush();
  return { ...c, timers, model };
}

afterEach(() => setBridge(null));

describe('start-up', () => {
  it('shows the cache before any network, then runs a startup pass', async () => {
    const c = core([task('a', '001')]);
    setBridge(c.bridge);
    const model = new AppModel({ timers: new ManualTimers() });
    await model.init();
    await flush();
    const order = c.bridge.calls.map((x) => x.command);
    assert.ok(order.lastIndexOf('sync_cached_snapshot') < order.indexOf('sync_google_now'));
    assert.deepEqual(c.bridge.commands('sync_google_now')[0].args, { trigger: 'startup', taskListId: 'L' });
    assert.equal(model.state.phase, 'main');
    assert.equal(model.state.listId, 'L');
  });

  it("asks for the shown list's tasks as soon as the lists are known, and draws the window once, with them", async () => {
    const c = core([task('a', '001')]);
    let answer: (s: CachedSnapshot) => void = () => undefined;
    let phaseWhenAsked = '';
    const model = new AppModel({ timers: new ManualTimers() });
    c.bridge.on('sync_cached_snapshot', ({ taskListId }) => {
      if (taskListId !== 'L') return c.answer(taskListId);
      phaseWhenAsked = model.state.phase;
      return new Promise<CachedSnapshot>((resolve) => (answer = resolve));
    });
    setBridge(c.bridge);
    const init = model.init();
    await flush();
    assert.equal(phaseWhenAsked, 'loading');
    assert.equal(model.state.phase, 'loading', 'nothing is drawn without the tasks');
    assert.equal(c.bridge.commands('sync_google_now').length, 0, 'no pass before the cache is shown');
    answer(c.answer('L'));
    await init;
    await flush();
    assert.equal(model.state.phase, 'main');
    assert.equal(model.state.listId, 'L');
    assert.deepEqual(model.state.snapshot.tasks.map((t) => t.id), ['a']);
    assert.equal(c.bridge.commands('sync_google_now').length, 1);
  });

  it("prepares the page once, when the shown list's tasks are asked for and nothing is drawn yet", async () => {
    for (const signedInNow of [true, false]) {
      const c = core([task('a', '001')]);
      if (!signedInNow) c.bridge.on('google_auth_status', () => ({ ...signedIn, signed_in: false }));
      setBridge(c.bridge);
      const model = new AppModel({ timers: new ManualTimers() });
      const seen: Array<{ phase: string; asked: unknown[] }> = [];
      await model.init(() => seen.push({ phase: model.state.phase, asked: c.bridge.commands('sync_cached_snapshot').map((a) => a.args.taskListId) }));
      assert.deepEqual(seen, [{ phase: 'loading', asked: ['', 'L'] }], `signed in: ${signedInNow}`);
      assert.equal(model.state.phase, signedInNow ? 'main' : 'signin');
      model.dispose();
    }
  });

  it('shows the sign-in surface without calling for a pass when signed out', async () => {
    const c = core([]);
    c.bridge.on('google_auth_status', () => ({ ...signedIn, signed_in: false }));
    setBridge(c.bridge);
    const model = new AppModel({ timers: new ManualTimers() });
    await model.init();
    assert.equal(model.state.phase, 'signin');
    assert.equal(c.bridge.commands('sync_google_now').length, 0);
  });

  it('leaves a window started minimised to the core, never hiding one opened from the tray meanwhile', async () => {
    const c = core([]);
    c.bridge.on('sync_app_settings', () => ({ pelmarinthLaunchMinimizedOnStart: 'true' })).on('hide_main_window_to_tray', () => null);
    setBridge(c.bridge);
    const model = new AppModel({ timers: new ManualTimers() });
    await model.init();
    assert.equal(model.state.settings.launchMinimized, true);
    assert.equal(c.bridge.commands('hide_main_window_to_tray').length, 0);
  });
});

describe('task changes', () => {
  it('creates a task from the main button and syncs a moment later', async () => {
    const { bridge, timers, model } = await started([task('a', '001')]);
    await model.createTask('L', 'Buy milk');
    assert.deepEqual(bridge.commands('sync_create_task')[0].args, {
      input: { task_list_id: 'L', title: 'Buy milk', notes: null, due: null, parent: null, previous: null },
      analytics: { entry_point: 'main_button' },
    });
    assert.ok(model.state.snapshot.tasks.some((t) => t.title === 'Buy milk'));
    await timers.advance(1000);
    assert.deepEqual(bridge.commands('sync_google_now').map((c) => c.args.trigger), ['startup', 'mutation']);
  });

  it('sends only the changed fields and completes with the engine\'s status words', async () => {
    const { bridge, model } = await started([task('a', '001')]);
    const a = model.state.snapshot.tasks[0];
    await model.updateTask(a, { notes: 'n' });
    await model.toggleCompleted(model.state.snapshot.tasks[0]);
    await model.toggleCompleted(model.state.snapshot.tasks[0]);
    const inputs = bridge.commands('sync_update_task').map((c) => c.args.input);
    assert.deepEqual(inputs[0], { task_list_id: 'L', task_id: 'a', title: null, notes: 'n', due: null, status: null });
    assert.deepEqual(inputs.slice(1).map((i: any) => i.status), ['completed', 'needsAction']);
  });

  it('puts a failed edit back and says why', async () => {
    const { bridge, model } = await started([task('a', '001')]);
    bridge.on('sync_update_task', () => {
      throw 'database is locked';
    });
    await model.updateTask(model.state.snapshot.tasks[0], { title: 'new' });
    assert.equal(model.state.snapshot.tasks[0].title, 'a');
    // The reason, in the user's words, with the core's text behind its details.
    assert.equal(model.state.notice, '操作失败：无法读写本机缓存。');
    assert.match(model.state.noticeDetails ?? '', /database is locked/);
  });

  it('undoes a deletion by creating the task again in its place, with its subtasks', async () => {
    const { bridge, model } = await started([
      task('a', '001'),
      task('b', '002', { notes: 'keep', due: '2025-01-02T00:00:00.000Z', completed: true, status: 'completed' }),
      task('b1', '000', { parent: 'b' }),
      task('c', '003'),
    ]);
    const b = model.state.snapshot.tasks.find((t) => t.id === 'b')!;
    await model.deleteTask(b);
    assert.deepEqual(model.state.snapshot.tasks.map((t) => t.id), ['a', 'c']);
    assert.ok(model.undo.current);
    await model.undoLast();
    const creates = bridge.commands('sync_create_task').map((c) => c.args.input as any);
    assert.equal(creates.length, 2);
    assert.deepEqual(
      { title: creates[0].title, notes: creates[0].notes, due: creates[0].due, parent: creates[0].parent, previous: creates[0].previous },
      { title: 'b', notes: 'keep', due: '2025-01-02T00:00:00.000Z', parent: null, previous: 'a' },
    );
    assert.equal(creates[1].title, 'b1');
    assert.equal(creates[1].parent, 'local-1');
    assert.equal(bridge.commands('sync_update_task')[0].args.input && (bridge.commands('sync_update_task')[0].args.input as any).status, 'completed');
    // Shown where it stood, not at the top where new tasks go.
    const { buildRows } = await import('../../src/lib/tasks');
    const rows = buildRows(model.state.snapshot.tasks, 'L', model.state.moves, { showCompleted: true, query: '' }).map((r) => r.task.title);
    assert.deepEqual(rows, ['a', 'b', 'b1', 'c']);
  });
});

describe('snapshots and moves', () => {
  it('keeps a sent move on screen until a snapshot shows it applied', async () => {
    const { cache, model } = await started([task('a', '001'), task('b', '002'), task('c', '003')]);
    await model.moveTask(model.state.snapshot.tasks[2], { parent: null, previous: null });
    // A pass that has not sent the move yet: the cache still has the old order.
    cache.pending = 1;
    await model.syncNow();
    assert.equal(model.state.moves.length, 1);
    // Google's order arrives.
    cache.tasks = [task('c', '000'), task('a', '001'), task('b', '002')];
    await model.syncNow();
    assert.equal(model.state.moves.length, 0);
  });

  it('keeps a new task open in the detail panel when Google gives it its id', async () => {
    const { cache, model } = await started([task('a', '001')]);
    const created = (await model.createTask('L', 'fresh'))!;
    model.selectTask(created.id);
    cache.tasks = [task('a', '001'), task('g-1', '000', { title: 'fresh' })];
    cache.pending = 0;
    await model.syncNow();
    assert.equal(model.state.selectedTaskId, 'g-1');
    cache.tasks = [task('a', '001')];
    await model.syncNow();
    assert.equal(model.state.selectedTaskId, null, 'a task deleted elsewhere closes the panel');
  });

  it('keeps the shown rows through passes that change nothing, and shows a pass\'s change', async () => {
    const { cache, model } = await started([task('a', '001'), task('b', '002'), task('b1', '000', { parent: 'b' })]);
    const rows = () => listRows(model.state.snapshot.tasks, 'L', model.state.moves, false, []);
    const before = rows();
    await model.syncNow();
    await model.syncNow();
    assert.equal(rows(), before, 'the same rows, not built again');
    cache.tasks = [task('a', '001', { title: 'renamed elsewhere' }), task('b', '002'), task('b1', '000', { parent: 'b' })];
    await model.syncNow();
    assert.deepEqual(rows().map((r) => r.task.title), ['renamed elsewhere', 'b', 'b1']);
    assert.equal(rows()[1].task, before[1].task, 'an unchanged task is the object held');
  });

  it('reads the cache again when a change was made during the pass', async () => {
    const { bridge, cache, model } = await started([task('a', '001')]);
    let release!: () => void;
    const stale = snapshot([task('a', '001')]);
    bridge.on('sync_google_now', () => new Promise((resolve) => (release = () => resolve(result(stale)))));
    const pass = model.syncNow();
    await flush();
    await model.createTask('L', 'during');
    release();
    await pass;
    assert.ok(model.state.snapshot.tasks.some((t) => t.title === 'during'), 'the change made mid-pass stays visible');
    assert.equal(cache.tasks.length, 2);
  });

  it('keeps the cached view and shows the message of an offline pass', async () => {
    const { bridge, model } = await started([task('a', '001')]);
    bridge.on('sync_google_now', () => result(snapshot([task('a', '001')], 2, true), 'offline', '网络不可用'));
    await model.syncNow();
    assert.equal(model.state.sync.status, 'offline');
    assert.equal(model.state.sync.offline, true);
    assert.equal(model.state.sync.message, '网络不可用');
    assert.deepEqual(model.state.snapshot.tasks.map((t) => t.id), ['a']);
  });

  it('returns to sign-in when a pass finds the account signed out', async () => {
    const { bridge, model } = await started([]);
    bridge.on('sync_google_now', () => result(snapshot([]), 'auth_required', '请重新登录'));
    bridge.on('google_auth_status', () => ({ ...signedIn, signed_in: false }));
    await model.syncNow();
    assert.equal(model.state.phase, 'signin');
  });
});

describe('going offline and coming back', () => {
  it('tries again every few seconds while Google is away, shows the outage throughout, and clears it with the first good pass', async () => {
    const { bridge, timers, model } = await started([task('a', '001')]);
    let away = true;
    const queued = { id: 7, operation: 'create_task', sync_status: 'failed', task_title: 'typed offline', attempt_count: 4, last_error: '新增 Google 任务失败：无法连接 Google 服务：Failed to connect' };
    bridge
      .on('sync_google_now', ({ taskListId }) => (away ? result(scoped(snapshot([task('a', '001')], 1, true), taskListId), 'offline', '当前网络不可用，已进入离线模式。详情：x') : result(scoped(snapshot([task('a', '001')]), taskListId))))
      .on('sync_queue_status', () => (away ? { items: [queued], waiting_count: 0, syncing_count: 0, completed_count: 0, failed_count: 1 } : { items: [], waiting_count: 0, syncing_count: 0, completed_count: 1, failed_count: 0 }));
    await model.syncNow();
    const passes = () => bridge.commands('sync_google_now').length;
    const first = passes();
    const since = model.state.sync.since;
    assert.notEqual(since, null);
    await timers.advance(9000);
    assert.equal(passes(), first + 3, 'a try every 3 s');
    assert.equal(model.state.sync.since, since, 'the outage keeps its start');
    let summary = syncSummary(model.state, 0, 'en');
    assert.equal(summary.phase, 'offline');
    assert.equal(summary.banner?.text, 'Can’t reach Google; working from the local copy.');
    // The change that could not be sent waits: it is no failure.
    assert.equal(summary.waiting, 1);
    assert.equal(summary.rejected, 0);
    assert.equal(summary.queueLine, '1 change waiting to sync');
    away = false;
    await timers.advance(3000);
    summary = syncSummary(model.state, 0, 'en');
    assert.equal(summary.banner, null, 'the banner clears with the first good pass');
    assert.equal(model.state.sync.since, null);
    const settled = passes();
    await timers.advance(120_000);
    assert.equal(passes(), settled, 'no more tries once Google is back');
  });

  it('says "syncing" in the banner while a pass the user started runs after an outage, not during the quiet retries', () => {
    const base = { snapshot: snapshot([]), queue: null };
    const offline = { running: false, trigger: null, status: 'offline', message: 'x', offline: true };
    const cases: Array<[object, string | null, string]> = [
      [offline, 'Can’t reach Google; working from the local copy.', 'offline'],
      [{ ...offline, running: true, trigger: 'interval' }, 'Can’t reach Google; working from the local copy.', 'offline'],
      [{ ...offline, running: true, trigger: 'manual' }, 'Syncing…', 'running'],
      [{ ...offline, running: true, trigger: 'mutation' }, 'Syncing…', 'running'],
      [{ running: true, trigger: 'manual', status: 'ok', message: '', offline: false }, null, 'running'],
      [{ running: false, trigger: null, status: 'ok', message: '', offline: false }, null, 'idle'],
    ];
    for (const [sync, banner, phase] of cases) {
      const summary = syncSummary({ ...base, sync: sync as never }, 0, 'en');
      assert.equal(summary.banner?.text ?? null, banner, JSON.stringify(sync));
      assert.equal(summary.phase, phase, JSON.stringify(sync));
    }
  });

  it('tries again after a good pass that left changes waiting for Google, and stops for one that needs the user', async () => {
    const { bridge, timers, model } = await started([task('a', '001')]);
    let failure: string | null = 'transient';
    bridge.on('sync_queue_status', () => ({ items: failure ? [{ id: 1, operation: 'update_task', sync_status: 'failed', failure, task_id: 'a', last_error: 'HTTP 503' }] : [], waiting_count: 0, syncing_count: 0, completed_count: 0, failed_count: failure ? 1 : 0 }));
    await model.syncNow();
    const passes = () => bridge.commands('sync_google_now').length;
    const first = passes();
    await timers.advance(3000);
    assert.equal(passes(), first + 1);
    failure = null;
    bridge.on('sync_google_now', ({ taskListId }) => result(scoped(snapshot([task('a', '001')]), taskListId), 'forbidden', 'Google Tasks 权限不足'));
    await timers.advance(3000);
    const after = passes();
    await timers.advance(60_000);
    assert.equal(passes(), after, 'a refusal of access is not retried');
  });

  it('does not try again soon for a change that waits its own turn, Google taking the others', async () => {
    const { bridge, timers, model } = await started([task('a', '001')]);
    const later = Math.floor(Date.now() / 1000) + 3600;
    bridge.on('sync_queue_status', () => ({ items: [{ id: 1, operation: 'update_task', sync_status: 'failed', failure: 'transient', task_id: 'a', last_error: 'HTTP 500', next_try_at: later }], waiting_count: 0, syncing_count: 0, completed_count: 0, failed_count: 1 }));
    await model.syncNow();
    const passes = () => bridge.commands('sync_google_now').length;
    const first = passes();
    await timers.advance(60_000);
    assert.equal(passes(), first, 'no retry: the held change is tried at its own time');
  });

  it('tells a change Google did not take once, in the interface language: what happened to which task, Google\'s text only in the details', async () => {
    const { bridge, model } = await started([task('a', '001')]);
    await model.setSetting('language', 'en');
    const forbidden = '更新 Google 任务失败：HTTP 403 Forbidden，{"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}}';
    const cases = [
      {
        change: { operation: 'update_task', task_title: 'Plan', reason: forbidden, failure: 'refused', refusal: 'read_only' },
        notice: 'This list is read-only for you: the change to “Plan” was not kept. To change it, ask the list’s owner for edit access.',
      },
      {
        change: { operation: 'update_task', task_title: 'Plan', reason: 'Invalid value for due.', failure: 'refused', refusal: 'invalid' },
        notice: 'Google does not accept the change to “Plan”: something in it is not valid there. Change it and try again (a shorter text or another date, say).',
      },
      {
        change: { operation: 'create_task', task_title: 'Buy milk', reason: 'list gone', failure: 'list_deleted', refusal: 'list_deleted', payload: { title: 'Buy milk', notes: '2 litres', due: null } },
        notice: 'The list of “Buy milk” was deleted elsewhere: the new task “Buy milk” was not kept. Its title and notes are kept in the Sync view: copy them or add the task to another list.',
      },
      // An older core names no refusal.
      { change: { operation: 'delete_task', task_title: 'Old', reason: 'Invalid value.', failure: 'refused' }, notice: 'Google did not accept the deletion of “Old”. Google’s version was kept; make the change again if you still want it.' },
    ];
    for (const { change, notice } of cases) {
      const rejected = [{ id: 3, task_list_id: 'L', task_id: 'a', ...change }];
      bridge.on('sync_google_now', ({ taskListId }) => ({ ...result(scoped(snapshot([task('a', '001')]), taskListId)), summary: { result: 'success', processed_count: 1, pending_count: 0, rejected } }));
      await model.syncNow();
      assert.equal(model.state.notice, notice);
      assert.doesNotMatch(model.state.notice ?? '', /HTTP|PERMISSION_DENIED|sign in/i);
      assert.equal(model.state.noticeRaw, change.reason, 'Google\'s own text stays behind the details');
      if (change.refusal === 'read_only') assert.match(model.state.noticeDetails ?? '', /The caller does not have permission/);
      model.showNotice(null);
    }
    bridge.on('sync_google_now', ({ taskListId }) => result(scoped(snapshot([task('a', '001')]), taskListId)));
    await model.syncNow();
    assert.equal(model.state.notice, null, 'told once');
  });

  it('keeps one opening of the detail panel across the new task\'s id, and a new one for another task', async () => {
    const { cache, model } = await started([task('a', '001')]);
    const created = (await model.createTask('L', 'fresh'))!;
    model.selectTask(created.id);
    const opening = model.state.panelSeq;
    cache.tasks = [task('a', '001'), task('g-1', '000', { title: 'fresh' })];
    cache.pending = 0;
    await model.syncNow();
    assert.equal(model.state.selectedTaskId, 'g-1');
    assert.equal(model.state.panelSeq, opening);
    model.selectTask('a');
    assert.notEqual(model.state.panelSeq, opening);
  });
});

describe('the tasks held', () => {
  const lists = [{ id: 'L', title: 'Inbox' }, { id: 'M', title: 'Home' }, { id: 'N', title: 'Work' }];
  const tasks = () => [
    task('a', '001'),
    task('b', '002'),
    task('m1', '001', { task_list_id: 'M', title: 'needle at home' }),
    task('m2', '002', { task_list_id: 'M', completed: true, status: 'completed' }),
    task('n1', '001', { task_list_id: 'N', title: 'needle at work' }),
  ];
  const held = (model: AppModel) => model.state.snapshot.tasks.map((t) => t.id);
  const reads = (bridge: ScriptedBridge) => bridge.commands('sync_cached_snapshot').map((c) => c.args);

  /** Holds each answer of a command until the test releases it, first asked first. */
  function holdAnswers(bridge: ScriptedBridge, command: string, answer: (args: Record<string, any>) => unknown) {
    const waiting: Array<{ args: Record<string, any>; release: () => void }> = [];
    bridge.on(command, (args) => new Promise((resolve) => waiting.push({ args, release: () => resolve(answer(args)) })));
    return waiting;
  }

  // The default list the settings name, and the reads of the start: the lists and
  // counts, the default list's tasks asked beside them, then the chosen list's.
  const starts: Array<[string, Record<string, string>, Array<Record<string, string>>, string]> = [
    ['no default list: the first list of the sidebar', {}, [{ taskListId: '' }, { taskListId: 'L' }], 'L'],
    ['a default list, asked for beside the lists', { pelmarinthDefaultList: 'M' }, [{ taskListId: '' }, { taskListId: 'M' }], 'M'],
    ['a default list that is gone', { pelmarinthDefaultList: 'gone' }, [{ taskListId: '' }, { taskListId: 'gone' }, { taskListId: 'L' }], 'L'],
    ['the sidebar\'s own order', { pelmarinthListOrder: '["N"]' }, [{ taskListId: '' }, { taskListId: 'N' }], 'N'],
  ];
  for (const [name, settings, asked, shown] of starts) {
    it(`starts with only one list's tasks: ${name}`, async () => {
      const c = core(tasks(), lists);
      c.bridge.on('sync_app_settings', () => settings);
      const waiting = holdAnswers(c.bridge, 'sync_cached_snapshot', ({ taskListId }) => c.answer(taskListId));
      setBridge(c.bridge);
      const model = new AppModel({ timers: new ManualTimers() });
      const init = model.init();
      await flush();
      // The lists question has not been answered yet: the default list's went out beside it.
      assert.deepEqual(reads(c.bridge), asked.slice(0, settings.pelmarinthDefaultList ? 2 : 1));
      for (let i = 0; i < asked.length; i++) {
        await flush();
        waiting[i]?.release();
      }
      await init;
      await flush();
      assert.deepEqual(reads(c.bridge), asked);
      assert.equal(model.state.listId, shown);
      assert.deepEqual(model.state.scope, { list: shown });
      assert.ok(held(model).length > 0 && model.state.snapshot.tasks.every((t) => t.task_list_id === shown));
      assert.deepEqual(c.bridge.commands('sync_google_now')[0].args, { trigger: 'startup', taskListId: shown });
    });
  }

  it('shows another list once its tasks are here, and drops an answer for a list the user has left', async () => {
    const { bridge, answer, model } = await started(tasks(), lists);
    model.selectTask('a');
    model.setView('sync');
    const waiting = holdAnswers(bridge, 'sync_cached_snapshot', ({ taskListId }) => answer(taskListId));
    const toM = model.selectList('M');
    const toN = model.selectList('N');
    await flush();
    // Meanwhile the view stays as it was, title and rows of one list.
    assert.deepEqual([model.state.listId, model.state.view, held(model)], ['L', 'sync', ['a', 'b']]);
    waiting[1].release();
    await toN;
    assert.deepEqual([model.state.listId, model.state.view, model.state.selectedTaskId, held(model)], ['N', 'list', null, ['n1']]);
    waiting[0].release();
    await toM;
    assert.deepEqual([model.state.listId, held(model)], ['N', ['n1']]);
    // Back to the list shown while another is on its way: at once, and the other's answer is dropped.
    const toL = model.selectList('L');
    await model.selectList('N');
    waiting[2].release();
    await toL;
    assert.deepEqual([model.state.listId, held(model)], ['N', ['n1']]);
    assert.deepEqual(reads(bridge).slice(-3), [{ taskListId: 'M' }, { taskListId: 'N' }, { taskListId: 'L' }]);
  });

  it('keeps the view and says why when a list\'s tasks cannot be read', async () => {
    const { bridge, model } = await started(tasks(), lists);
    bridge.on('sync_cached_snapshot', () => {
      throw 'database is locked';
    });
    await model.selectList('M');
    assert.deepEqual([model.state.listId, held(model)], ['L', ['a', 'b']]);
    assert.equal(model.state.notice, '操作失败：无法读写本机缓存。');
  });

  it('sends the scope with each pass, and reads again when the scope changed during one', async () => {
    const { bridge, answer, model } = await started(tasks(), lists);
    await model.syncNow();
    assert.deepEqual(bridge.commands('sync_google_now').at(-1)!.args, { trigger: 'manual', taskListId: 'L' });
    const passes = holdAnswers(bridge, 'sync_google_now', ({ taskListId }) => result(answer(taskListId)));
    const pass = model.syncNow();
    await flush();
    await model.selectList('M');
    assert.deepEqual(held(model), ['m1', 'm2']);
    const readsBefore = reads(bridge).length;
    const shown: string[] = [];
    model.subscribe(() => shown.push(`${model.state.listId}: ${held(model).join(' ')}`));
    passes[0].release();
    await pass;
    // The pass's answer was of the list left: the list shown now is read afresh instead,
    // and the list left never shows under its title.
    assert.deepEqual(reads(bridge).slice(readsBefore), [{ taskListId: 'M' }]);
    assert.deepEqual([...new Set(shown)], ['M: m1 m2']);
    assert.deepEqual([model.state.listId, held(model), model.state.sync.status], ['M', ['m1', 'm2'], 'ok']);
    // While searching, a pass asks for every list.
    model.setQuery('needle');
    await flush();
    const search = model.syncNow();
    await flush();
    assert.deepEqual(passes[1].args, { trigger: 'manual' });
    passes[1].release();
    await search;
    assert.equal(model.state.scope, 'all');
    assert.equal(held(model).length, 5);
  });

  it('opens a list chosen during a pass with the pass\'s fresh read, when that read overtakes the choice\'s own', async () => {
    const { bridge, answer, model } = await started(tasks(), lists);
    model.setView('sync');
    model.selectTask('a');
    const passes = holdAnswers(bridge, 'sync_google_now', ({ taskListId }) => result(answer(taskListId)));
    const waiting = holdAnswers(bridge, 'sync_cached_snapshot', ({ taskListId }) => answer(taskListId));
    const pass = model.syncNow();
    await flush();
    const choice = model.selectList('N');
    await flush();
    passes[0].release();
    await flush();
    assert.deepEqual(waiting.map((w) => w.args), [{ taskListId: 'N' }, { taskListId: 'N' }]);
    waiting[0].release();
    await choice;
    assert.deepEqual([model.state.listId, model.state.view], ['L', 'sync'], 'the overtaken answer is not shown');
    waiting[1].release();
    await pass;
    assert.deepEqual([model.state.listId, model.state.view, model.state.selectedTaskId, held(model)], ['N', 'list', null, ['n1']]);
  });

  it('counts the held list from its tasks as they change, and the other lists as the core last counted', async () => {
    const { cache, model } = await started(tasks(), lists);
    const counts = () => {
      const count = taskCounts(model.state.snapshot, model.state.scope);
      return lists.map((l) => [count(l.id).open, count(l.id).completed]);
    };
    assert.deepEqual(counts(), [[2, 0], [1, 1], [1, 0]]);
    await model.createTask('L', 'fresh');
    await model.toggleCompleted(model.state.snapshot.tasks.find((t) => t.id === 'a')!);
    await model.deleteTask(model.state.snapshot.tasks.find((t) => t.id === 'b')!);
    // A change elsewhere that the core has counted but this page has not read yet.
    cache.tasks = [...cache.tasks, task('n2', '002', { task_list_id: 'N' })];
    assert.deepEqual(counts(), [[1, 1], [1, 1], [1, 0]]);
    await model.selectList('M');
    assert.deepEqual(counts(), [[1, 1], [1, 1], [2, 0]]);
  });

  it('holds every list while a search is typed, and only the current list once it is cleared', async () => {
    const { bridge, model } = await started(tasks(), lists);
    const readsBefore = reads(bridge).length;
    model.setQuery('need');
    model.setQuery('needle');
    await flush();
    assert.deepEqual(reads(bridge).slice(readsBefore), [{}], 'one read of every list for the whole typing');
    assert.equal(model.state.scope, 'all');
    assert.deepEqual(held(model), ['a', 'b', 'm1', 'm2', 'n1']);
    // A result of another list opens in the detail panel, as a row of the list shown does.
    model.selectTask('m1');
    assert.equal(model.state.selectedTaskId, 'm1');
    model.setQuery('');
    await flush();
    assert.deepEqual(reads(bridge).slice(-1), [{ taskListId: 'L' }]);
    assert.deepEqual([model.state.scope, held(model), model.state.selectedTaskId], [{ list: 'L' }, ['a', 'b'], null]);
    // A task of the list shown stays open through a search and back.
    model.selectTask('a');
    model.setQuery('a');
    await flush();
    model.setQuery('');
    await flush();
    assert.deepEqual([held(model), model.state.selectedTaskId], [['a', 'b'], 'a']);
    // A search cleared before its answer came: that answer is never shown.
    const waiting = holdAnswers(bridge, 'sync_cached_snapshot', () => snapshot(tasks(), 0, false, lists));
    model.setQuery('n');
    model.setQuery('');
    waiting[0].release();
    await flush();
    assert.deepEqual([model.state.scope, held(model)], [{ list: 'L' }, ['a', 'b']]);
  });

  it('keeps what the user did in a list that has left the screen', async () => {
    const { bridge, cache, model } = await started(tasks(), lists);
    await model.moveTask(model.state.snapshot.tasks[1], { parent: null, previous: null });
    await model.toggleCompleted(model.state.snapshot.tasks.find((t) => t.id === 'a')!);
    await model.selectList('M');
    // The move waits for a pass to send it; coming back shows it still.
    cache.pending = 1;
    await model.selectList('L');
    assert.deepEqual(model.state.moves.map((m) => m.taskId), ['b']);
    await model.selectList('M');
    await model.undoLast();
    assert.deepEqual(bridge.commands('sync_update_task').map((c) => [(c.args.input as any).task_id, (c.args.input as any).status]), [['a', 'completed'], ['a', 'needsAction']]);
  });

  it('reads the quick-add window\'s task with the list shown', async () => {
    const { bridge, cache, model } = await started(tasks(), lists);
    await model.selectList('M');
    cache.tasks = [...cache.tasks, task('m3', '003', { task_list_id: 'M' })];
    bridge.emit('vornu://quick-add-saved', { listId: 'M' });
    await flush();
    assert.deepEqual(reads(bridge).at(-1), { taskListId: 'M' });
    assert.deepEqual(held(model), ['m1', 'm2', 'm3']);
  });
});

describe('shell events and settings', () => {
  it('exits on the close button only when asked to', async () => {
    const { bridge, model } = await started([]);
    bridge.on('exit_application', () => null);
    bridge.emit('shell:close-requested');
    await flush();
    assert.equal(bridge.commands('exit_application').length, 0);
    await model.setSetting('closeBehavior', 'exit');
    bridge.emit('shell:close-requested');
    await flush();
    assert.equal(bridge.commands('exit_application').length, 1);
    assert.deepEqual(bridge.commands('sync_set_app_setting')[0].args, { key: 'pelmarinthCloseButtonBehavior', value: 'exit' });
  });

  it('opens the list view from the tray, and the quick-add window for its new task', async () => {
    const { bridge, model } = await started([]);
    model.setView('board');
    bridge.emit('pelmarinth://tray-open-home');
    assert.equal(model.state.view, 'list');
    bridge.on('plugin:window|create', () => null);
    bridge.emit('pelmarinth://tray-new-task');
    await flush();
    const created = bridge.commands('plugin:window|create').map((c) => c.args.options as Record<string, unknown>);
    assert.deepEqual(created.map((o) => [o.label, o.url]), [['quick-add', '/quick-add']]);
    // The page, once loaded, learns that the tray opened it: its task is a quick-add one.
    bridge.on('plugin:event|emit_to', () => null);
    bridge.emit('vornu://quick-add-ready');
    await flush();
    assert.deepEqual(bridge.commands('plugin:event|emit_to').map((c) => c.args), [{ target: 'quick-add', event: 'vornu://quick-add-open', payload: { source: 'tray' } }]);
  });

  it('stores each setting with the engine\'s own values and keeps the old one when storing fails', async () => {
    const { bridge, model } = await started([]);
    await model.setSetting('showTaskCount', false);
    await model.setSetting('theme', 'dark');
    assert.deepEqual(bridge.commands('sync_set_app_setting').map((c) => c.args), [
      { key: 'pelmarinthShowTaskCount', value: 'false' },
      { key: 'pelmarinthTheme', value: 'dark' },
    ]);
    bridge.on('sync_set_app_setting', () => {
      throw 'disk full';
    });
    assert.equal(await model.setSetting('language', 'en'), 'disk full');
    assert.equal(model.state.settings.language, 'zh');
  });
});

describe('reads and actions of the other views and the settings', () => {
  const calendars = [{ id: 'work', name: 'Work', color: null, selected: true, primary: true }, { id: 'home', name: 'Home', color: null, selected: false, primary: false }];
  const event = { id: 'e1', calendar_id: 'work', calendar_name: 'Work', title: 'Stand-up', description: null, location: null, start: '2026-12-01', end: null, all_day: true, color: null };
  const failing = (text: string) => () => {
    throw text;
  };

  // Each row: the handlers the core has, the model's call, what it answers and which commands it sent.
  const cases: Array<{ name: string; core: Record<string, (args: any) => unknown>; run: (m: AppModel) => Promise<unknown>; answer: unknown; sent: Array<[string, unknown]> }> = [
    {
      name: 'a month of events from every listed calendar',
      core: { google_calendar_lists: () => calendars, google_calendar_events: () => [event] },
      run: (m) => m.calendarEvents('2026-12'),
      answer: { ok: true, value: [event] },
      sent: [['google_calendar_lists', {}], ['google_calendar_events', { month: '2026-12', calendarIds: ['work', 'home'] }]],
    },
    {
      name: 'a calendar list that fails asks for no events',
      core: { google_calendar_lists: failing('读取日历列表失败：HTTP 403'), google_calendar_events: () => [event] },
      run: (m) => m.calendarEvents('2026-12'),
      answer: { ok: false, error: '读取日历列表失败：HTTP 403' },
      sent: [['google_calendar_lists', {}]],
    },
    {
      name: 'the queue counters',
      core: { sync_queue_status: () => ({ items: [], waiting_count: 2, syncing_count: 0, completed_count: 5, failed_count: 1 }) },
      run: (m) => m.queueStatus(),
      answer: { ok: true, value: { items: [], waiting_count: 2, syncing_count: 0, completed_count: 5, failed_count: 1 } },
      sent: [['sync_queue_status', {}]],
    },
    {
      name: 'turning autostart on reads the entry back',
      core: { 'plugin:autostart|enable': () => null, 'plugin:autostart|is_enabled': () => true },
      run: (m) => m.setAutostart(true),
      answer: { ok: true, value: true },
      sent: [['plugin:autostart|enable', {}], ['plugin:autostart|is_enabled', {}]],
    },
    {
      name: 'turning autostart off that fails reads nothing back',
      core: { 'plugin:autostart|disable': failing('cannot write the entry'), 'plugin:autostart|is_enabled': () => true },
      run: (m) => m.setAutostart(false),
      answer: { ok: false, error: 'cannot write the entry' },
      sent: [['plugin:autostart|disable', {}]],
    },
    {
      name: 'an autostart entry that cannot be read',
      core: {},
      run: (m) => m.autostartEnabled(),
      answer: { ok: false, error: 'Command plugin:autostart|is_enabled not found' },
      sent: [['plugin:autostart|is_enabled', {}]],
    },
    {
      name: 'the proxy settings',
      core: { google_proxy_config: () => ({ mode: 'none', url: '' }) },
      run: (m) => m.proxyConfig(),
      answer: { ok: true, value: { mode: 'none', url: '' } },
      sent: [['google_proxy_config', {}]],
    },
    {
      name: 'saving the proxy answers what the core stored',
      core: { google_save_proxy_config: ({ config }) => ({ ...config, url: config.url.trim() }) },
      run: (m) => m.saveProxyConfig({ mode: 'custom', url: ' http://127.0.0.1:8080 ' }),
      answer: { ok: true, value: { mode: 'custom', url: 'http://127.0.0.1:8080' } },
      sent: [['google_save_proxy_config', { config: { mode: 'custom', url: ' http://127.0.0.1:8080 ' } }]],
    },
    {
      name: 'a proxy the core refuses',
      core: { google_save_proxy_config: failing('代理地址无效') },
      run: (m) => m.saveProxyConfig({ mode: 'custom', url: 'ftp://x' }),
      answer: { ok: false, error: '代理地址无效' },
      sent: [['google_save_proxy_config', { config: { mode: 'custom', url: 'ftp://x' } }]],
    },
    {
      name: 'opening the log folder',
      core: { sync_open_diagnostic_log_folder: () => '/home/a/.local/share/logs' },
      run: (m) => m.openLogFolder(),
      answer: { ok: true, value: '/home/a/.local/share/logs' },
      sent: [['sync_open_diagnostic_log_folder', {}]],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { bridge, model } = await started([]);
      for (const [name, handler] of Object.entries(c.core)) bridge.on(name, handler);
      const before = bridge.calls.length;
      assert.deepEqual(await c.run(model), c.answer);
      assert.deepEqual(bridge.calls.slice(before).map((x) => [x.command, x.args]), c.sent);
    });
  }
});
