import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DEFAULT_SHORTCUT, listForNewTask, moveList, orderedLists, parsePrefs, sidebarLists, storedPrefs } from '../../src/lib/prefs';
import { progressPercent, ProductUpdater } from '../../src/lib/productUpdate';
import { QuickAddPage, acceleratorOf, isValidAccelerator } from '../../src/lib/quickAdd';
import { changeState, errorKind, queueCounts, queueRows } from '../../src/lib/queueRows';
import type { QueueItem } from '../../src/lib/types';
import { flush } from './fakes';

const lists = [
  { id: 'home', title: 'Home' },
  { id: 'inbox', title: 'Inbox' },
  { id: 'work', title: 'Work' },
];

describe('the user\'s arrangement of the lists', () => {
  it('puts the user\'s order first, skips lists that are gone, and keeps new lists after', () => {
    assert.deepEqual(orderedLists(lists, { listOrder: ['work', 'gone', 'home'] }).map((l) => l.id), ['work', 'home', 'inbox']);
    assert.deepEqual(sidebarLists(lists, { listOrder: ['work'], hiddenLists: ['inbox'] }).map((l) => l.id), ['work', 'home']);
    assert.deepEqual(moveList(lists, { listOrder: [] }, 'inbox', -1), ['inbox', 'home', 'work']);
    assert.deepEqual(moveList(lists, { listOrder: [] }, 'home', -1), ['home', 'inbox', 'work']);
  });

  it('reads what it stored, and falls back on anything malformed', () => {
    const stored = Object.fromEntries(storedPrefs({ listOrder: ['work'], hiddenLists: ['inbox'], listColors: { work: '#3a9d78' }, defaultList: 'work', shortcut: 'Ctrl+Shift+K', calendars: ['primary'], sidebarCollapsed: true }).map(([k, v]) => [k, v ?? undefined]));
    const prefs = parsePrefs(stored);
    assert.deepEqual([prefs.listOrder, prefs.hiddenLists, prefs.listColors, prefs.defaultList, prefs.shortcut, prefs.calendars, prefs.sidebarCollapsed], [['work'], ['inbox'], { work: '#3a9d78' }, 'work', 'Ctrl+Shift+K', ['primary'], true]);
    const broken = parsePrefs({ pelmarinthListOrder: '{', pelmarinthListColors: '{"work":"red"}', pelmarinthQuickAddShortcut: ' ', pelmarinthSidebarCollapsed: 'yes' });
    assert.deepEqual([broken.listOrder, broken.listColors, broken.shortcut, broken.calendars, broken.sidebarCollapsed], [[], {}, DEFAULT_SHORTCUT, null, false]);
  });

  it('sends a new task to the default list, else the last quick-add list, else the first shown list', () => {
    const base = parsePrefs({});
    assert.equal(listForNewTask(lists, { ...base, defaultList: 'work', quickAddList: 'inbox' }), 'work');
    assert.equal(listForNewTask(lists, { ...base, defaultList: 'gone', quickAddList: 'inbox' }), 'inbox');
    assert.equal(listForNewTask(lists, { ...base, listOrder: ['work'], hiddenLists: ['work'] }), 'home');
    assert.equal(listForNewTask([], base), null);
  });
});

describe('the quick-add shortcut', () => {
  it('turns key presses into accelerators and refuses plain typing', () => {
    const key = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>>) => acceleratorOf({ key: '', code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
    assert.equal(key('KeyN', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+N');
    assert.equal(key('Digit5', { altKey: true, shiftKey: true }), 'Alt+Shift+5');
    assert.equal(key('F9', {}), 'F9');
    assert.equal(key('KeyN', {}), null);
    assert.equal(key('KeyN', { shiftKey: true }), null);
    assert.equal(key('Comma', { ctrlKey: true }), null);
    for (const ok of [DEFAULT_SHORTCUT, 'Ctrl+Shift+Space', 'F8', 'Super+Alt+Q']) assert.ok(isValidAccelerator(ok), ok);
    for (const bad of ['N', 'Shift+N', 'Ctrl+', 'Hyper+N', 'off']) assert.ok(!isValidAccelerator(bad), bad);
  });
});

describe('the quick-add page', () => {
  it('reads the settings and the lists, and no task', async () => {
    const calls: Array<[string, unknown]> = [];
    const answers: Record<string, unknown> = { sync_app_settings: { pelmarinthDefaultList: 'work' }, sync_cached_snapshot: { task_lists: lists, tasks: [], last_synced_at: null, pending_count: 0, offline: false } };
    const invoke = async <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push([command, args]);
      return answers[command] as T;
    };
    const page = new QuickAddPage(invoke, async () => () => undefined);
    assert.deepEqual(await page.context(), { settings: { pelmarinthDefaultList: 'work' }, lists });
    assert.deepEqual(calls, [['sync_app_settings', {}], ['sync_cached_snapshot', { taskListId: '' }]]);
  });
});

describe('the queue\'s rows', () => {
  it('lists what waits, syncs or failed, newest first, and names the failure', () => {
    const item = (id: number, sync_status: string, extra: Partial<QueueItem> = {}): QueueItem => ({ id, operation: 'update_task', sync_status, task_title: `t${id}`, attempt_count: 0, last_error: null, ...extra });
    const rows = queueRows([item(1, 'failed', { last_error: '更新 Google 任务失败：HTTP 503' }), item(2, 'completed'), item(3, 'waiting', { operation: 'create_task' }), item(4, 'syncing')]);
    // A failed try without a refusal is a change still waiting for Google.
    assert.deepEqual(rows.map((r) => [r.id, r.state, r.operation]), [[4, 'syncing', 'update'], [3, 'waiting', 'create'], [1, 'waiting', 'update']]);
    const kinds: Array<[string, string]> = [
      ['新增 Google 任务失败：HTTP 401，unauthorized', 'auth'],
      ['HTTP 403 insufficientPermissions', 'permission'],
      ['删除 Google 任务失败：HTTP 404', 'notFound'],
      ['HTTP 429 rateLimitExceeded', 'busy'],
      ['Failed to connect to 127.0.0.1 port 9 after 0 ms', 'offline'],
      ['something else', 'other'],
    ];
    for (const [text, kind] of kinds) assert.equal(errorKind(text), kind, text);
  });

  it('tells when a held change is tried next, and only for a change still to send', () => {
    const item = (id: number, sync_status: string, extra: Partial<QueueItem> = {}): QueueItem => ({ id, operation: 'update_task', sync_status, task_title: `t${id}`, attempt_count: 4, last_error: 'HTTP 500', ...extra });
    const rows = queueRows([
      item(1, 'failed', { failure: 'transient', next_try_at: 1700000060 }),
      item(2, 'failed', { failure: 'transient', next_try_at: null }),
      item(3, 'failed', { failure: 'refused', refusal: 'read_only', next_try_at: 1700000060 }),
      item(4, 'waiting'),
    ]);
    assert.deepEqual(rows.map((r) => [r.id, r.state, r.nextTryAt]), [[4, 'waiting', null], [3, 'refused', null], [2, 'waiting', null], [1, 'waiting', 1700000060000]]);
  });
});

describe('one state for every queued change', () => {
  const item = (id: number, sync_status: string, failure?: string | null): QueueItem => ({ id, operation: 'update_task', sync_status, task_title: `t${id}`, attempt_count: 3, last_error: failure === undefined ? null : 'x', ...(failure === undefined ? {} : { failure }) });
  it('tells waiting from refused by the core\'s failure, an absent one as none', () => {
    // sync_status, failure → the state shown (null: not shown)
    const cases: Array<[string, string | null | undefined, string | null]> = [
      ['waiting', undefined, 'waiting'],
      ['waiting', 'transient', 'waiting'],
      ['failed', undefined, 'waiting'],
      ['failed', null, 'waiting'],
      ['failed', 'transient', 'waiting'],
      ['failed', 'refused', 'refused'],
      ['syncing', null, 'syncing'],
      ['completed', null, null],
      ['completed', 'refused', 'refused'],
      ['completed', 'list_deleted', 'listDeleted'],
    ];
    for (const [status, failure, state] of cases) assert.equal(changeState(item(1, status, failure)), state, `${status} ${failure}`);
  });

  it('counts failed tries as waiting and only what Google did not take apart', () => {
    const items = [item(1, 'failed', 'transient'), item(2, 'failed', 'refused'), item(3, 'completed', 'list_deleted'), item(4, 'completed', 'refused'), item(5, 'completed', null), item(6, 'waiting')];
    assert.deepEqual(queueCounts({ items, waiting_count: 1, syncing_count: 0, completed_count: 3, failed_count: 2 }), { waiting: 2, syncing: 0, completed: 1, rejected: 3, refusedPending: 1 });
  });
});

describe('product updates', () => {
  it('checks, downloads with rising progress, and reports each step once by the schema', async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    let progress: ((m: unknown) => void) | null = null;
    const release = { id: 'r', version: '0.2.0', platform: 'windows', arch: 'x64', filename: 'a.exe', fileSize: 300, notesZh: '修复', notesEn: 'Fixes', downloadUrl: '', installerType: 'exe', signature: '', signatureAlgorithm: '', isPrerelease: false };
    const answers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
      check_product_update: async () => release,
      download_product_update: async () => {
        const seen: number[] = [];
        for (const downloaded of [100, 200, 300]) {
          progress?.({ downloaded, total: 300, stage: 'downloading' });
          seen.push(updater.state.percent);
        }
        progress?.({ downloaded: 300, total: 300, stage: 'verified' });
        assert.deepEqual(seen, [33, 66, 100]);
        return null;
      },
      install_product_update: async () => Promise.reject('SAVE_DRAFT'),
    };
    const invoke = <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push([command, args]);
      return (answers[command]?.(args) ?? Promise.resolve(null)) as Promise<T>;
    };
    const updater = new ProductUpdater(invoke, (onMessage) => {
      progress = onMessage;
      return '__CHANNEL__:1';
    });
    await updater.check(false);
    assert.equal(updater.state.phase, 'available');
    await updater.download();
    assert.deepEqual([updater.state.phase, updater.state.percent], ['downloaded', 100]);
    await updater.install();
    assert.deepEqual([updater.state.phase, updater.state.error], ['downloaded', 'SAVE_DRAFT']);
    answers.install_product_update = async () => Promise.reject('INSTALL_FAILED');
    await updater.install();
    await flush();
    assert.deepEqual([updater.state.phase, updater.state.error], ['available', 'INSTALL_FAILED']);
    const events = calls.filter(([c]) => c === 'analytics_track').map(([, a]) => a);
    assert.deepEqual(events, [
      { name: 'vrn_update_check', params: { trigger: 'manual', result: 'available', error_code: 'none', target_version: '0.2.0' } },
      { name: 'vrn_update_started', params: { target_version: '0.2.0', entry_point: 'settings' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'download', result: 'started', error_code: 'none' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'download', result: 'completed', error_code: 'none' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'install', result: 'started', error_code: 'none' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'install', result: 'cancelled', error_code: 'conflict' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'install', result: 'started', error_code: 'none' } },
      { name: 'vrn_update_stage', params: { target_version: '0.2.0', stage: 'install', result: 'failure', error_code: 'updater' } },
      { name: 'vrn_update_failed', params: { target_version: '0.2.0', stage: 'install', error_code: 'updater' } },
    ]);
    assert.equal(calls.find(([c]) => c === 'download_product_update')?.[1].onProgress, '__CHANNEL__:1');
  });

  it('keeps the percentage within the track', () => {
    assert.equal(progressPercent({ downloaded: 5, total: 0, stage: 'downloading' }), 0);
    assert.equal(progressPercent({ downloaded: 999, total: 100, stage: 'downloading' }), 100);
    assert.equal(progressPercent({ downloaded: 1, total: 100, stage: 'verified' }), 100);
  });
});
