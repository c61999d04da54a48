import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';
import { Throttle, countBucket, dataSource, searchUsed, viewOpened, workspaceReady } from '../../src/lib/analytics';
import { installsHere, runningPlatform } from '../../src/lib/productUpdate';
import { QuickAddPage } from '../../src/lib/quickAdd';
import { setBridge } from '../../src/lib/bridge';
import { AppModel } from '../../src/lib/model';
import type { CachedSnapshot, TaskRecord } from '../../src/lib/types';
import { ManualTimers, ScriptedBridge, flush } from './fakes';

describe('analytics parameters', () => {
  it('buckets counts at the schema\'s edges', () => {
    const rows: Array<[number, string]> = [[0, '0'], [1, '1'], [2, '2_5'], [5, '2_5'], [6, '6_20'], [20, '6_20'], [21, '21_100'], [100, '21_100'], [101, 'gt_100']];
    for (const [count, bucket] of rows) assert.deepEqual(searchUsed(count), { name: 'vrn_search_used', params: { result_count_bucket: bucket } }, String(count));
    assert.equal(countBucket(-1), '0');
  });

  it('names every view as the schema does', () => {
    const rows = [['list', 'list'], ['board', 'board'], ['calendar', 'calendar'], ['sync', 'sync_status'], ['settings', 'settings'], ['manage', 'manage'], ['archive', 'archive'], ['about', 'about']] as const;
    for (const [view, name] of rows) assert.deepEqual(viewOpened(view), { name: 'vrn_view_opened', params: { view_name: name } });
  });

  it('takes the workspace\'s data source from the cache, then the first pass', () => {
    assert.equal(dataSource(true, false), 'cache');
    assert.equal(dataSource(true, true), 'cache');
    assert.equal(dataSource(false, true), 'cloud');
    assert.equal(dataSource(false, false), 'empty');
    assert.deepEqual(workspaceReady('cloud').params, { data_source: 'cloud', account_state: 'some' });
  });

  it('lets one action a second through', () => {
    const throttle = new Throttle(1000);
    assert.deepEqual([0, 400, 999, 1000, 1500, 2100].map((t) => throttle.take(t)), [true, false, false, true, false, true]);
  });
});

const task = (id: string): TaskRecord => ({ id, task_list_id: 'L', title: `task ${id}`, notes: null, due: null, status: 'needsAction', parent: null, position: id, completed: false, completed_at: null });
const snap = (lists: number, tasks: TaskRecord[] = []): CachedSnapshot => ({ task_lists: lists ? [{ id: 'L', title: 'Inbox' }] : [], tasks, last_synced_at: null, pending_count: 0, offline: false });

/** A signed-in core whose analytics commands exist only when asked for. */
function core(cached: CachedSnapshot, cloud: CachedSnapshot, analytics = true) {
  const bridge = new ScriptedBridge();
  bridge
    .on('sync_app_settings', () => ({}))
    .on('google_auth_status', () => ({ configured: true, signed_in: true, user_hint: null, user_name: null, user_email: null, user_picture: null }))
    .on('sync_cached_snapshot', () => cached)
    .on('sync_google_now', () => ({ status: 'ok', message: '同步完成', snapshot: cloud, summary: { result: 'success', processed_count: 0, pending_count: 0 } }))
    .on('sync_queue_status', () => ({ items: [], waiting_count: 0, syncing_count: 0, completed_count: 0, failed_count: 0 }));
  if (analytics) {
    let enabled = true;
    bridge
      .on('analytics_track', () => null)
      .on('analytics_interaction', () => null)
      .on('analytics_status', () => ({ enabled }))
      .on('analytics_set_enabled', ({ enabled: on }) => {
        enabled = on;
        return null;
      });
  }
  return bridge;
}

async function start(bridge: ScriptedBridge) {
  setBridge(bridge);
  const timers = new ManualTimers();
  const model = new AppModel({ timers });
  await model.init();
  await flush();
  return { model, timers };
}

const tracked = (bridge: ScriptedBridge) => bridge.commands('analytics_track').map((c) => [c.args.name, c.args.params]);

afterEach(() => setBridge(null));

describe('analytics calls of the main window', () => {
  it('reports the workspace once: from the cache at once, else from the first pass', async () => {
    const rows: Array<[CachedSnapshot, CachedSnapshot, string]> = [
      [snap(1), snap(1), 'cache'],
      [snap(0), snap(1), 'cloud'],
      [snap(0), snap(0), 'empty'],
    ];
    for (const [cached, cloud, source] of rows) {
      const bridge = core(cached, cloud);
      const { model } = await start(bridge);
      await model.syncNow();
      const ready = tracked(bridge).filter(([name]) => name === 'vrn_workspace_ready');
      assert.deepEqual(ready, [['vrn_workspace_ready', { data_source: source, account_state: 'some' }]], source);
      bridge.emit('vornu://analytics-session');
      assert.equal(tracked(bridge).filter(([name]) => name === 'vrn_workspace_ready').length, 2, 'again at a new session');
      model.dispose();
    }
  });

  it('reports each view change and the settings dialog', async () => {
    const bridge = core(snap(1), snap(1));
    const { model } = await start(bridge);
    model.setView('board');
    model.setView('board');
    model.setView('sync');
    model.openSettings(true);
    model.setView('list');
    await flush();
    const views = tracked(bridge).filter(([name]) => name === 'vrn_view_opened').map(([, p]) => (p as { view_name: string }).view_name);
    assert.deepEqual(views, ['board', 'sync_status', 'settings', 'list']);
  });

  it('reports the list\'s completed filter, the calendar choice and the dialogs that are views', async () => {
    const bridge = core(snap(1), snap(1)).on('sync_set_app_setting', () => null);
    const { model } = await start(bridge);
    await model.setCompletedFilter(true);
    await model.setCompletedFilter(false);
    // The same setting changed in the settings is no filter.
    await model.setSetting('showCompletedTasks', true);
    await model.surfaces.setPrefs({ calendars: ['work@x'] });
    await model.surfaces.setPrefs({ calendars: null });
    await model.surfaces.setPrefs({ hiddenLists: ['L'] });
    model.surfaces.open({ kind: 'manage', listId: null });
    model.surfaces.open({ kind: 'manage', listId: 'L' });
    model.surfaces.open({ kind: 'archive' });
    model.surfaces.open({ kind: 'feedback' });
    model.surfaces.open(null);
    model.surfaces.open({ kind: 'product' });
    await flush();
    const events = tracked(bridge).filter(([name]) => name === 'vrn_filter_selected' || name === 'vrn_view_opened').map(([name, p]) => `${name}:${Object.values(p as object).join()}`);
    assert.deepEqual(events, [
      'vrn_filter_selected:all',
      'vrn_filter_selected:custom_list',
      'vrn_filter_selected:all',
      'vrn_view_opened:manage',
      'vrn_view_opened:archive',
      'vrn_view_opened:about',
    ]);
    model.dispose();
  });

  it('reports one search once the query rests a second, with the count bucket and never the query', async () => {
    const bridge = core(snap(1, [task('1'), task('2'), task('3')]), snap(1, [task('1'), task('2'), task('3')]));
    const { model, timers } = await start(bridge);
    model.setQuery('t');
    await timers.advance(500);
    model.setQuery('task');
    await timers.advance(999);
    assert.equal(tracked(bridge).filter(([name]) => name === 'vrn_search_used').length, 0, 'still typing');
    await timers.advance(1);
    model.setQuery('task ');
    await timers.advance(2000);
    const searches = bridge.commands('analytics_track').filter((c) => c.args.name === 'vrn_search_used');
    assert.deepEqual(searches.map((c) => c.args.params), [{ result_count_bucket: '2_5' }]);
    assert.doesNotMatch(JSON.stringify(searches), /task/);
  });

  it('reports interactions with the language at most once a second', async () => {
    const bridge = core(snap(1), snap(1));
    const { model, timers } = await start(bridge);
    model.interaction();
    model.interaction();
    await timers.advance(1000);
    model.interaction();
    assert.deepEqual(bridge.commands('analytics_interaction').map((c) => c.args), [{ language: 'zh' }, { language: 'zh' }]);
  });

  it('waits for the switch\'s answer and reads the status again', async () => {
    const bridge = core(snap(1), snap(1));
    const { model } = await start(bridge);
    await model.refreshAnalytics();
    assert.deepEqual(model.state.analytics, { enabled: true, switching: false });
    const switching = model.setAnalyticsEnabled(false);
    assert.equal(model.state.analytics.switching, true);
    assert.equal(await switching, null);
    assert.deepEqual(model.state.analytics, { enabled: false, switching: false });
    const order = bridge.calls.map((c) => c.command).filter((c) => c.startsWith('analytics_s'));
    assert.deepEqual(order.slice(-2), ['analytics_set_enabled', 'analytics_status']);
  });

  it('is harmless while the core has no analytics commands', async () => {
    const bridge = core(snap(1), snap(1), false);
    const { model } = await start(bridge);
    model.setView('board');
    model.interaction();
    model.setQuery('x');
    await model.refreshAnalytics();
    assert.equal(model.state.analytics.enabled, null, 'the switch stays unavailable');
    assert.equal(await model.setAnalyticsEnabled(true), 'Command analytics_set_enabled not found');
    assert.equal(model.state.view, 'list', 'the search still shows its results');
    assert.equal(model.state.notice, null);
  });
});

describe('analytics calls of the quick-add window', () => {
  it('reports a user action with the window\'s language, at most once a second', async () => {
    const calls: Array<[string, unknown]> = [];
    let now = 0;
    const invoke = async <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      calls.push([command, args]);
      return null as T;
    };
    const page = new QuickAddPage(invoke, async () => () => undefined, () => now);
    for (const [at, lang] of [[0, 'zh'], [400, 'zh'], [1000, 'en'], [1999, 'en'], [2500, 'zh']] as const) {
      now = at;
      page.interaction(lang);
    }
    await flush();
    assert.deepEqual(calls, [
      ['analytics_interaction', { language: 'zh' }],
      ['analytics_interaction', { language: 'en' }],
      ['analytics_interaction', { language: 'zh' }],
    ]);
  });
});

describe('where an update installs', () => {
  it('reads the platform of the window and installs only a release made for it', () => {
    const rows: Array<[string, string]> = [['Win32', 'windows'], ['Linux x86_64', 'linux'], ['MacIntel', 'macos'], ['', 'other']];
    for (const [platform, name] of rows) assert.equal(runningPlatform(platform), name, platform);
    assert.equal(installsHere({ platform: 'windows' }, 'windows'), true);
    assert.equal(installsHere({ platform: 'windows' }, 'linux'), false);
    assert.equal(installsHere({ platform: 'windows' }, 'other'), false);
  });
});
