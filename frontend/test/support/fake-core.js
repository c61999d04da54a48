// An in-memory stand-in for the core behind window.vornu, for previewing the
// front end without the native harness. Installed with page.addInitScript.
(() => {
  // The page's sync timers run at a twentieth of their length, as with the harness in the end-to-end tests.
  if (globalThis.vornuTestTimeScale === undefined) globalThis.vornuTestTimeScale = 0.05;
  const state = {
    auth: { configured: true, signed_in: true, user_hint: 'ada@example.com', user_name: 'Ada Lovelace', user_email: 'ada@example.com', user_picture: null },
    settings: window.__vornuSettings || {},
    signedOut: Boolean(window.__vornuSignedOut),
    lists: [
      { id: 'l1', title: '工作' },
      { id: 'l2', title: '生活' },
    ],
    tasks: [],
    pending: 0,
    seq: 0,
  };
  const today = new Date();
  const key = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  const plus = (n) => { const d = new Date(today); d.setDate(d.getDate() + n); return key(d) + 'T00:00:00.000Z'; };
  const task = (id, list, title, extra = {}) => ({ id, task_list_id: list, title, notes: null, due: null, status: 'needsAction', parent: null, position: String(state.seq++).padStart(20, '0'), completed: false, completed_at: null, ...extra });
  state.tasks.push(
    task('t1', 'l1', '准备季度汇报材料', { due: plus(0), notes: '包含销售数据' }),
    task('t2', 'l1', '回复客户邮件', { due: plus(-1) }),
    task('t3', 'l1', '整理会议纪要', { due: plus(3) + '' }),
    task('t4', 'l1', '整理第一部分', { parent: 't3' }),
    task('t5', 'l1', '预订会议室', { status: 'completed', completed: true, completed_at: '1700000000' }),
    task('t6', 'l2', '买牛奶'),
  );
  // A test may give the first list's tasks instead: window.__vornuTasks = [[title, 'YYYY-MM-DD' or null], ...].
  if (window.__vornuTasks) state.tasks = window.__vornuTasks.map(([title, due], i) => task(`g${i}`, 'l1', title, { due: due ? `${due}T00:00:00.000Z` : null }));
  // A long list, for the drawing of rows as they come into view.
  for (let i = 0; i < (window.__vornuLongList || 0); i++) state.tasks.push(task(`long${i}`, 'l3', `Row ${i}`));
  if (window.__vornuLongList) state.lists.push({ id: 'l3', title: 'Long' });
  // As the core answers: every task, or with a list id only that list's tasks and every list's counts.
  const snapshot = (taskListId) => {
    const all = { task_lists: state.lists, tasks: state.tasks, last_synced_at: String(Math.floor(Date.now() / 1000) - 120), pending_count: state.pending, offline: false };
    if (taskListId === undefined) return all;
    const counts = (id) => ({ open: state.tasks.filter((t) => t.task_list_id === id && !t.completed).length, completed: state.tasks.filter((t) => t.task_list_id === id && t.completed).length });
    return { ...all, tasks: state.tasks.filter((t) => t.task_list_id === taskListId), task_counts: Object.fromEntries(state.lists.map((l) => [l.id, counts(l.id)])) };
  };
  const commands = {
    sync_app_settings: () => state.settings,
    sync_set_app_setting: ({ key, value }) => { state.settings[key] = value; return null; },
    google_auth_status: () => (state.signedOut ? { ...state.auth, signed_in: false, configured: !window.__vornuNoClient } : state.auth),
    sync_cached_snapshot: ({ taskListId }) => snapshot(taskListId),
    sync_google_now: (args) => {
      // __holdPass: the pass gets no answer until the test calls __releasePass().
      if (window.__holdPass) {
        return new Promise((resolve) => {
          window.__releasePass = () => {
            window.__holdPass = false;
            resolve(commands.sync_google_now(args));
          };
        });
      }
      const { taskListId } = args;
      if (window.__offline) return { status: 'offline', message: '无法连接 Google 服务', snapshot: { ...snapshot(taskListId), offline: true }, summary: { result: 'failure', processed_count: 0, pending_count: state.pending, rejected: [] } };
      // __passAnswer: a failed pass's category and text ({status, message}), the queue left as it is.
      if (window.__passAnswer) return { ...window.__passAnswer, snapshot: snapshot(taskListId), summary: { result: 'failure', processed_count: 0, pending_count: state.pending, rejected: [] } };
      // __remote: changes another device made, which this pass brings ({id: {title, notes}}).
      for (const [id, fields] of Object.entries(window.__remote || {})) Object.assign(state.tasks.find((t) => t.id === id) ?? {}, fields);
      window.__remote = null;
      state.pending = 0;
      // With __googleIds, a pass gives each task created here an id of Google's, as the real core does.
      if (window.__googleIds) for (const t of state.tasks) if (t.id.startsWith('local-')) t.id = 'g' + t.id.slice(5);
      // __rejected: the changes this pass ended without Google taking them, told once.
      const rejected = window.__rejected || [];
      window.__rejected = [];
      return { status: 'ok', message: '同步完成', snapshot: snapshot(taskListId), summary: { result: 'success', processed_count: 0, pending_count: 0, rejected } };
    },
    sync_create_task: ({ input }) => { const t = task('local-' + state.seq, input.task_list_id, input.title, { notes: input.notes, due: input.due, parent: input.parent, position: null }); state.tasks.push(t); state.pending++; return t; },
    sync_update_task: ({ input }) => {
      const t = state.tasks.find((x) => x.id === input.task_id);
      for (const f of ['title', 'notes', 'due']) if (input[f] != null) t[f] = input[f];
      if (input.status != null) { t.status = input.status; t.completed = input.status === 'completed'; }
      state.pending++;
      return { ...t };
    },
    sync_delete_task: ({ taskId }) => { state.tasks = state.tasks.filter((t) => t.id !== taskId && t.parent !== taskId); state.pending++; return null; },
    sync_move_task: ({ input }) => { state.pending++; return state.tasks.find((t) => t.id === input.task_id); },
    sync_queue_status: () => {
      // __queueItems: the queue's rows as the core lists them; the counts follow from them.
      const items = window.__queueItems || [];
      const count = (s) => items.filter((i) => i.sync_status === s).length;
      return items.length ? { items, waiting_count: count('waiting'), syncing_count: count('syncing'), completed_count: count('completed'), failed_count: count('failed') } : { items: [], waiting_count: state.pending, syncing_count: 0, completed_count: 4, failed_count: 0 };
    },
    google_proxy_config: () => ({ mode: 'system', url: '' }),
    // A test may hold a save open (window.__holdProxySave) and end it with __releaseProxySave().
    google_save_proxy_config: ({ config }) => new Promise((resolve) => {
      if (!window.__holdProxySave) return resolve(config);
      window.__releaseProxySave = () => resolve(config);
    }),
    // A test may give the account calendars: window.__vornuCalendars = { lists, events }.
    google_calendar_lists: () => (window.__vornuCalendars ? window.__vornuCalendars.lists : []),
    google_calendar_events: () => (window.__vornuCalendars ? window.__vornuCalendars.events : []),
    'plugin:autostart|is_enabled': () => false,
    'plugin:app|version': () => window.__vornuVersion || '1.0.0',
    analytics_status: () => ({ enabled: state.analytics, available: true, environment: 'production', sender_ready: true, sender_failed: false, isolation_verified: true, attempted: 0, processed: 0, recent_events: [], audit: null }),
    analytics_set_enabled: ({ enabled }) => new Promise((resolve) => setTimeout(() => { state.analytics = enabled; resolve(null); }, 150)),
    analytics_track: () => null,
    analytics_interaction: () => null,
  };
  state.analytics = true;
  commands.google_oauth_login = () => new Promise((resolve, reject) => {
    // A test may hold the sign-in open and end it with a failure text.
    if (!window.__holdSignIn) return resolve({ ...state.auth, signed_in: true });
    window.__releaseSignIn = (error) => (error ? reject(error) : resolve({ ...state.auth, signed_in: true }));
  });
  window.__vornuCalls = [];
  // The commands answered so far, in order: a test waits for an answer instead of a while.
  window.__vornuAnswered = [];
  // Events the shell would send, for a test to raise: window.__vornuEmit(name, payload).
  const handlers = new Map();
  window.__vornuEmit = (event, payload = null) => (handlers.get(event) ?? []).forEach((h) => h({ event, payload }));
  window.vornu = {
    label: window.__vornuLabel || 'main',
    invoke: (command, args = {}) => new Promise((resolve, reject) => {
      window.__vornuCalls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const body = commands[command];
      if (!body) return setTimeout(() => { window.__vornuAnswered.push(command); reject(`Command ${command} not found`); }, 5);
      setTimeout(() => Promise.resolve(body(args)).then((v) => resolve(JSON.parse(JSON.stringify(v ?? null))), reject).finally(() => window.__vornuAnswered.push(command)), 5);
    }),
    listen: async (event, handler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    },
    Channel: class {},
  };
})();
