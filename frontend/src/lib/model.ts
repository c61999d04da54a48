// The main window's state and every call it makes to the core. The views
// render this state and call these actions; they never call the bridge
// themselves, so every flow can be tested here against a scripted bridge.

import { errorText, invoke, listen, windowLabel } from './bridge';
import { mergeStorageNotices, type StorageNotice } from './storageNotices';
import { translate, type Lang, type TextKey } from './i18n';
import { SEARCH_REST_MS, Throttle, completedFilter, dataSource, filterSelected, searchUsed, viewOpened, workspaceReady, type DataSource, type TrackedEvent } from './analytics';
import { formatDate, parseDue } from './dates';
import { describeError, technicalDetails } from './messages';
import { notKeptRows, type QueueRow } from './queueRows';
import { changeKind, refusalMessage, refusalOf, unsentPayload, type UnsentPayload } from './refusals';
import { SyncScheduler, browserTimers, defaultSchedulerOptions, timeScale, type PassOutcome, type SchedulerOptions, type Timers } from './scheduler';
import { SETTING_KEYS, defaultSettings, parseSettings, storedValue, type Settings } from './settings';
import { deletedTask, holdsList, keepUnchanged, pendingMovesAfter, restoreTarget, sameScope, searchAllLists, type DeletedTask, type MoveTarget, type PendingMove, type TaskScope } from './tasks';
import type { AuthStatus, CachedSnapshot, CalendarEventRecord, CalendarListEntry, GoogleProxyConfig, MutationOptions, QueueStatus, RejectedChange, SyncResult, SyncTrigger, TaskListRecord, TaskRecord } from './types';
import { UndoController } from './undo';
import { sidebarLists } from './prefs';
import { Surfaces } from './surfaces';

export type Phase = 'loading' | 'signin' | 'main';
export type View = 'list' | 'board' | 'calendar' | 'sync';

export interface SyncState {
  running: boolean;
  trigger: SyncTrigger | null;
  /** "ok" or the failure category of the last pass; null before the first. */
  status: string | null;
  message: string | null;
  offline: boolean;
  /** When the passes began failing (the clock's milliseconds); null while they succeed. */
  since: number | null;
  /** The failed pass's cause as the core names it ("no_answer", "limit", …); null when none. */
  cause?: string | null;
  /** When the next try after a failed pass falls due (the clock's milliseconds); null when none. */
  retryAt?: number | null;
  /** The running pass has had no answer for a while. */
  slow?: boolean;
}

export interface State {
  phase: Phase;
  auth: AuthStatus | null;
  settings: Settings;
  snapshot: CachedSnapshot;
  /**
   * Whose tasks the snapshot holds: the current list's, or every list's while a
   * search looks through them all. The other lists are known by their counts.
   */
  scope: TaskScope;
  moves: PendingMove[];
  sync: SyncState;
  view: View;
  listId: string | null;
  selectedTaskId: string | null;
  /**
   * Which opening of the detail panel is shown: it changes when the user opens a task,
   * not when a task created here takes Google's id, so the panel and what is typed in
   * it stay.
   */
  panelSeq: number;
  query: string;
  signingIn: boolean;
  /** When the current sign-in's wait began (the clock's milliseconds), while signing in. */
  signinStartedAt: number | null;
  signinError: string | null;
  notice: string | null;
  /** The core's text behind the notice, for its details. */
  noticeDetails: string | null;
  /** The core's own text behind the notice, for "copy technical details". */
  noticeRaw: string | null;
  /** The queue's counters, read after each pass and change; null until read or when unreadable. */
  queue: QueueStatus | null;
  /** Tasks just completed, kept on screen for a moment so the user sees the check. */
  lingering: string[];
  /** Usage analytics: on or off as the core says (null until read or when unreadable), and whether a switch is under way. */
  analytics: { enabled: boolean | null; switching: boolean };
  settingsOpen: boolean;
  newTaskFocus: number;
  /** What the core said of the data folder or the keyring, until the user closes it. */
  storageNotices: StorageNotice[];
  /** A task row to take the keyboard focus once drawn (a restored one); `seq` tells each request apart. */
  focusTask: { id: string; seq: number } | null;
  /** Queue ids of ended creates whose kept typing the user has dismissed. */
  dismissedUnsent: number[];
  /** Ended changes the user has seen listed (the Sync view, or the task's panel): the list view marks them no more. */
  seenEnded: number[];
}

/** English when the system's first language is, else the default. */
function systemLanguage(): Lang {
  const first = typeof navigator !== 'undefined' ? (navigator.languages?.[0] ?? navigator.language ?? '') : '';
  return /^en\b/i.test(first) ? 'en' : defaultSettings.language;
}

/** Where the dismissed ended creates are remembered. */
export const DISMISSED_UNSENT_KEY = 'pelmarinthDismissedUnsent';

function parseDismissed(value: string | undefined): number[] {
  try {
    const parsed: unknown = JSON.parse(value ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((n): n is number => Number.isInteger(n)) : [];
  } catch {
    return [];
  }
}

export const emptySnapshot: CachedSnapshot = { task_lists: [], tasks: [], last_synced_at: null, pending_count: 0, offline: false };

/** How long a task just completed stays on screen with its check. */
export const LINGER_MS = 700;
/** How long a pass may go without an answer before the page says Google is not answering. */
export const NOT_ANSWERING_MS = 5000 * timeScale;

export interface ModelOptions {
  timers?: Timers;
  scheduler?: Partial<SchedulerOptions>;
  undoMs?: number;
}

/** A read or an action that the view shows either way: its value or the core's error text. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

function outcome<T>(call: Promise<T>): Promise<Outcome<T>> {
  return call.then(
    (value) => ({ ok: true as const, value }),
    (error) => ({ ok: false as const, error: errorText(error) }),
  );
}

/**
 * Runs once the next frame has been painted (a hidden window paints none: then
 * after a short wait), or at once where nothing paints.
 */
function afterNextPaint(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function') return run();
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 500);
}

type TaskFields = Partial<Pick<TaskRecord, 'title' | 'notes' | 'due' | 'status'>>;

/** The cache question's argument for a scope: none asks for every list's tasks. */
function scopeArgs(scope: TaskScope): { taskListId?: string } {
  return scope === 'all' ? {} : { taskListId: scope.list };
}

/** A cache read asked for the tasks of a scope, to be shown with the list it was asked for. */
interface ScopeRead {
  answer: Outcome<CachedSnapshot>;
  scope: TaskScope;
  listId: string | null;
  /** Whether the list is one the user chose: its answer then also shows the list's view. */
  chosen: boolean;
}

/** How many write-backs are remembered for rows and drags to follow. */
const FOLLOWED_IDS = 500;

export class AppModel {
  state: State = {
    phase: 'loading',
    auth: null,
    settings: defaultSettings,
    snapshot: emptySnapshot,
    scope: { list: '' },
    moves: [],
    sync: { running: false, trigger: null, status: null, message: null, offline: false, since: null, cause: null, retryAt: null, slow: false },
    view: 'list',
    listId: null,
    selectedTaskId: null,
    panelSeq: 0,
    query: '',
    signingIn: false,
    signinStartedAt: null,
    signinError: null,
    notice: null,
    noticeDetails: null,
    noticeRaw: null,
    queue: null,
    lingering: [],
    analytics: { enabled: null, switching: false },
    settingsOpen: false,
    newTaskFocus: 0,
    storageNotices: [],
    focusTask: null,
    dismissedUnsent: [],
    seenEnded: [],
  };

  readonly scheduler: SyncScheduler;
  readonly undo: UndoController;
  /** The dialogs, the quick-add window and the user's list arrangement. */
  readonly surfaces: Surfaces;
  private listeners = new Set<() => void>();
  // Counts local changes, so that a pass answering after a change made during
  // it does not put the older cache state on screen.
  private mutationSeq = 0;
  // Counts the cache reads of the tasks to hold: only the last one asked is
  // shown, so a list the user has left never comes back on screen.
  private scopeSeq = 0;
  /** The scope of the last read asked and not yet answered. */
  private asked: TaskScope | null = null;
  /** The list the user chose last, while its tasks are on their way. */
  private pendingList: string | null = null;
  private unlisteners: Array<() => void> = [];
  private noticeTimer: unknown = null;
  private signinAttempt = 0;
  private closedStorageNotices = new Set<string>();
  private disposed = false;
  private readonly timers: Timers;
  private readonly deletedIds = new Set<string>();
  /** Whether a language is stored; without one the first screens follow the system's. */
  private languageChosen = false;
  /** The open editors' saves of what is typed and not yet sent. */
  private readonly editors = new Set<() => Promise<void>>();
  /**
   * Tasks created here that have since got Google's id: each local id to Google's
   * and back, so that a row keeps its element and a drag keeps its task across
   * the write-back. The oldest go first beyond `FOLLOWED_IDS`.
   */
  private readonly laterIds = new Map<string, string>();
  private readonly firstIds = new Map<string, string>();

  constructor(options: ModelOptions = {}) {
    this.timers = options.timers ?? browserTimers;
    this.scheduler = new SyncScheduler((trigger) => this.runPass(trigger), this.timers, {
      ...defaultSchedulerOptions,
      onRetry: (retryAt) => this.set({ sync: { ...this.state.sync, retryAt } }),
      ...options.scheduler,
    });
    this.undo = new UndoController(this.timers, options.undoMs ?? 6000);
    this.surfaces = new Surfaces({
      lang: () => this.lang,
      windowTitle: () => this.t('appName'),
      reloadSnapshot: () => this.loadScope(),
      changedElsewhere: () => this.mutated(),
    });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  t(key: TextKey, vars?: Record<string, string | number>): string {
    return translate(this.state.settings.language, key, vars);
  }

  get lang(): Lang {
    return this.state.settings.language;
  }

  private set(patch: Partial<State>): void {
    const before = this.state;
    this.state = { ...this.state, ...patch };
    // Every way of changing the view or opening the settings reports it, once.
    if (this.state.view !== before.view) this.track(viewOpened(this.state.view));
    if (this.state.settingsOpen && !before.settingsOpen) this.track(viewOpened('settings'));
    for (const listener of this.listeners) listener();
  }

  // ---- usage analytics ---------------------------------------------------------
  // The reporting calls are never awaited and their failures are dropped: a
  // build or a state without analytics must not change what the user sees.

  private track(event: TrackedEvent): void {
    void invoke('analytics_track', { name: event.name, params: event.params }).catch(() => undefined);
  }

  private readonly interactionThrottle = new Throttle(1000);

  /** A pointer or key action in the window, reported with the interface language at most once a second. */
  interaction(): void {
    if (!this.interactionThrottle.take(this.timers.now())) return;
    void invoke('analytics_interaction', { language: this.lang }).catch(() => undefined);
  }

  /** Where the first workspace's data came from, once known; reported again for a new analytics session. */
  private workspaceSource: DataSource | null = null;
  private cacheHadList = false;

  private workspaceShown(passBroughtList: boolean): void {
    if (this.workspaceSource !== null || this.state.phase !== 'main' || windowLabel() !== 'main') return;
    this.workspaceSource = dataSource(this.cacheHadList, passBroughtList);
    this.track(workspaceReady(this.workspaceSource));
  }

  private reportWorkspaceAgain(): void {
    if (this.workspaceSource !== null) this.track(workspaceReady(this.workspaceSource));
  }

  private searchTimer: unknown = null;
  private lastSearch = '';

  /** A query that rests for a second counts as one search; the same text again does not. */
  private searchTyped(query: string): void {
    if (this.searchTimer !== null) this.timers.clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const text = query.trim();
    if (!text) {
      this.lastSearch = '';
      return;
    }
    this.searchTimer = this.timers.setTimeout(() => {
      this.searchTimer = null;
      if (text === this.lastSearch || this.state.query.trim() !== text) return;
      this.lastSearch = text;
      const filter = { showCompleted: this.state.settings.showCompletedTasks, query: text };
      const matches = searchAllLists(this.state.snapshot.tasks, this.state.snapshot.task_lists, this.state.moves, filter).reduce((n, g) => n + g.rows.length, 0);
      this.track(searchUsed(matches));
    }, SEARCH_REST_MS);
  }

  /** Reads whether analytics is on; an unreadable status leaves the switch unavailable. */
  async refreshAnalytics(): Promise<void> {
    const status = await outcome(invoke<{ enabled: boolean }>('analytics_status'));
    this.set({ analytics: { ...this.state.analytics, enabled: status.ok && typeof status.value?.enabled === 'boolean' ? status.value.enabled : null } });
  }

  /** Switches analytics on or off; the switch waits for the answer, then the status is read again. */
  async setAnalyticsEnabled(enabled: boolean): Promise<string | null> {
    this.set({ analytics: { ...this.state.analytics, switching: true } });
    const answer = await outcome(invoke('analytics_set_enabled', { enabled }));
    this.set({ analytics: { ...this.state.analytics, switching: false } });
    await this.refreshAnalytics();
    return answer.ok ? null : answer.error;
  }

  // ---- start-up ----------------------------------------------------------

  /**
   * The start. `prepare` (the page's own work before its first layout) runs once every
   * question of the start is asked and nothing is drawn yet: while the shown list's
   * tasks are on their way, not while the first answers wait for it.
   */
  async init(prepare: () => void = () => undefined): Promise<void> {
    // The start's questions go out together, so that the cached view waits for one
    // round trip rather than one after another; their answers are taken in order.
    const storedAnswer = invoke<Record<string, string>>('sync_app_settings').catch(() => ({}));
    const listening = this.listenToShell();
    // Cached data first, before any network: the lists and their counts, and then
    // the tasks of the one list shown.
    const listsAnswer = invoke<CachedSnapshot>('sync_cached_snapshot', { taskListId: '' }).catch(() => emptySnapshot);
    // A keyring that cannot be reached (its unlock prompt dismissed, say) is told, not
    // only shown as signed out.
    const authAnswer = invoke<AuthStatus>('google_auth_status').catch((error) => {
      this.noteStorage([{ kind: 'keyring', file: errorText(error) }]);
      return null;
    });
    const stored = await storedAnswer;
    const settings = parseSettings(stored ?? {});
    this.surfaces.load(stored ?? {});
    this.set({ settings, dismissedUnsent: parseDismissed((stored as Record<string, string> | null)?.[DISMISSED_UNSENT_KEY]) });
    // A default list is known from the settings: its tasks are asked for beside the
    // lists, so that the cached view waits for no second round trip.
    const preferred = this.surfaces.state.prefs.defaultList;
    const preferredAnswer = preferred ? invoke<CachedSnapshot>('sync_cached_snapshot', { taskListId: preferred }).catch(() => null) : null;
    // Launching minimised, the core makes the window hidden and never shows it at
    // start: hiding it from here would also hide a window the user opened from the
    // tray while this page was still loading.
    // The shown list's tasks are asked for as soon as the lists are known. The window is
    // drawn once, with them: one list's tasks come in milliseconds, and a frame drawn
    // before them would cost a second first layout.
    const shown = listsAnswer.then((lists) => {
      const listId = this.firstList(lists.task_lists);
      const tasks: Promise<CachedSnapshot | null> =
        listId === null ? Promise.resolve(null) : listId === preferred && preferredAnswer ? preferredAnswer : invoke<CachedSnapshot>('sync_cached_snapshot', { taskListId: listId }).catch(() => null);
      prepare();
      return { lists, listId, tasks };
    });
    await listening;
    const [auth, { lists, listId, tasks }] = await Promise.all([authAnswer, shown]);
    // Signed out with no language chosen yet, the first screens speak the system's
    // language when it is English (the user can switch there).
    this.languageChosen = Boolean((stored as Record<string, string> | null)?.[SETTING_KEYS.language]);
    if (!this.languageChosen && !(auth && auth.signed_in)) {
      const system = systemLanguage();
      if (system !== this.lang) this.set({ settings: { ...this.state.settings, language: system } });
    }
    // Without its tasks, the lists alone are shown, and the tasks asked for again.
    let [snapshot, scope]: [CachedSnapshot, TaskScope] = [lists, { list: '' }];
    const read = await tasks;
    if (listId !== null && read) [snapshot, scope] = [read, { list: listId }];
    this.applySnapshot(snapshot, null, scope, listId);
    this.cacheHadList = lists.task_lists.length > 0;
    if (auth && auth.signed_in) {
      this.set({ auth, phase: 'main' });
      // Cached lists are on screen at once; otherwise the first pass decides.
      if (this.cacheHadList) this.workspaceShown(false);
      // The start's pass answers with the list's tasks again: it waits until the
      // cached rows are on screen, so that its answer does not compete with them.
      // A sign-out or a closed window in that moment leaves it unasked.
      afterNextPaint(() => {
        if (this.state.phase === 'main' && !this.disposed) void this.scheduler.start();
      });
      void this.surfaces.start();
    } else {
      this.set({ auth, phase: 'signin' });
    }
  }

  private async listenToShell(): Promise<void> {
    const unlisteners = await Promise.all([
      listen('shell:close-requested', () => {
        if (this.state.settings.closeBehavior === 'exit') void invoke('exit_application').catch(() => undefined);
      }),
      listen('pelmarinth://tray-open-home', () => {
        this.set({ view: 'list', settingsOpen: false });
      }),
      listen('pelmarinth://tray-new-task', () => {
        if (this.state.phase === 'main') void this.surfaces.quickAdd.open('tray');
        // Signed out, a new task needs the sign-in first: the main window comes forward with it.
        else if (this.state.phase === 'signin') void this.showSignIn();
      }),
      listen('vornu://analytics-changed', () => {
        void this.refreshAnalytics();
        this.reportWorkspaceAgain();
      }),
      listen('vornu://analytics-session', () => this.reportWorkspaceAgain()),
    ]);
    this.unlisteners.push(...unlisteners);
  }

  /** Brings the main window forward (it may be hidden in the tray) with the sign-in's first control focused. */
  private async showSignIn(): Promise<void> {
    await invoke('plugin:window|show', { label: 'main' }).catch(() => undefined);
    await invoke('plugin:window|set_focus', { label: 'main' }).catch(() => undefined);
    if (typeof document !== 'undefined') document.querySelector<HTMLElement>('[data-testid=signin-button], [data-testid=client-id]')?.focus();
  }

  private noteStorage(incoming: unknown): void {
    const merged = mergeStorageNotices(this.state.storageNotices, this.closedStorageNotices, incoming);
    if (merged !== this.state.storageNotices) this.set({ storageNotices: merged });
  }

  closeStorageNotice(kind: string): void {
    this.closedStorageNotices.add(kind);
    this.set({ storageNotices: this.state.storageNotices.filter((n) => n.kind !== kind) });
  }

  dispose(): void {
    this.disposed = true;
    this.scheduler.stop();
    this.surfaces.stop();
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  // ---- sign-in -------------------------------------------------------------

  /**
   * Starts a sign-in in the system browser. Calling it again while one waits
   * starts a new one: the older wait's answer is then ignored.
   */
  async signIn(fromSettings = false): Promise<void> {
    const attempt = ++this.signinAttempt;
    this.set({ signingIn: true, signinStartedAt: this.timers.now(), signinError: null });
    try {
      const auth = await invoke<AuthStatus>('google_oauth_login', fromSettings ? { entryPoint: 'settings' } : {});
      if (attempt !== this.signinAttempt) return;
      this.set({ auth, signingIn: false, signinStartedAt: null });
      // The language the first screens spoke stays that of the window from now on.
      if (auth.signed_in && !this.languageChosen) void this.setSetting('language', this.lang);
      if (auth.signed_in) {
        this.set({ phase: 'main' });
        void this.surfaces.start();
        await this.scheduler.start();
      }
    } catch (error) {
      if (attempt !== this.signinAttempt) return;
      this.set({ signingIn: false, signinStartedAt: null, signinError: errorText(error) });
    }
  }

  async saveClientCredentials(clientId: string, clientSecret: string): Promise<string | null> {
    try {
      const auth = await invoke<AuthStatus>('google_save_client_credentials', { clientId: clientId.trim(), clientSecret: clientSecret.trim() });
      this.set({ auth });
      return null;
    } catch (error) {
      return errorText(error);
    }
  }

  async signOut(): Promise<void> {
    try {
      const auth = await invoke<AuthStatus>('google_sign_out');
      this.scheduler.stop();
      this.set({ auth, phase: 'signin', settingsOpen: false, selectedTaskId: null });
    } catch (error) {
      this.showFailure('actionFailed', error);
    }
  }

  // ---- synchronisation ------------------------------------------------------

  syncNow(): Promise<void> {
    return this.scheduler.manual();
  }

  /** When the failing began: kept from the first failed pass until one succeeds. */
  private troubleSince(): number {
    return this.state.sync.since ?? this.timers.now();
  }

  private async runPass(trigger: SyncTrigger): Promise<PassOutcome> {
    const seqAtStart = this.mutationSeq;
    const readsAtStart = this.scopeSeq;
    let scope = this.wantedScope();
    this.set({ sync: { ...this.state.sync, running: true, trigger, slow: false } });
    // A pass that has had no answer for a few seconds says so: the changes are safe meanwhile.
    const slowTimer = this.timers.setTimeout(() => {
      if (this.state.sync.running) this.set({ sync: { ...this.state.sync, slow: true } });
    }, NOT_ANSWERING_MS);
    let result: SyncResult;
    try {
      result = await invoke<SyncResult>('sync_google_now', { trigger, ...scopeArgs(scope) });
    } catch (error) {
      this.timers.clearTimeout(slowTimer);
      this.set({ sync: { ...this.state.sync, running: false, slow: false, status: 'error', message: errorText(error), cause: null, since: this.troubleSince() } });
      this.workspaceShown(false);
      await this.refreshQueue();
      return 'retry';
    }
    this.timers.clearTimeout(slowTimer);
    let snapshot: CachedSnapshot | null = result.snapshot;
    let listId = this.pendingList ?? this.state.listId;
    let chosen = false;
    // A change made during the pass is not in its answer, and a view that has moved
    // on to other tasks during it wants those: then the cache is read again.
    if (this.mutationSeq !== seqAtStart || this.scopeSeq !== readsAtStart || !sameScope(this.wantedScope(), scope)) {
      const read = await this.readScope();
      if (read?.answer.ok) {
        snapshot = { ...read.answer.value, offline: result.snapshot.offline };
        ({ scope, listId, chosen } = read);
      } else if (!read || !sameScope(read.scope, scope)) {
        // A later read shows its own answer; the pass's answer is of tasks no longer wanted.
        snapshot = null;
      }
    }
    if (snapshot) this.applySnapshot(snapshot, result.status, scope, listId, chosen);
    const ok = result.status === 'ok';
    // The queue is read before the pass's answer is shown: the words for a failed pass
    // depend on its rows (a refused change is no sign-in problem), and the answer shown
    // with the older rows would flash the wrong words.
    const queue = await this.queueStatus();
    this.set({
      sync: {
        ...this.state.sync,
        running: false,
        slow: false,
        trigger,
        status: result.status,
        message: result.message,
        cause: typeof result.cause === 'string' && result.cause ? result.cause : null,
        offline: result.status === 'offline' || result.snapshot.offline,
        since: ok ? null : this.troubleSince(),
      },
      queue: queue.ok ? queue.value : null,
    });
    this.workspaceShown(result.snapshot.task_lists.length > 0);
    this.tellRejected(Array.isArray(result.summary?.rejected) ? result.summary.rejected : []);
    if (result.status === 'auth_required') {
      const auth = await invoke<AuthStatus>('google_auth_status').catch(() => null);
      if (auth && !auth.signed_in) {
        this.scheduler.stop();
        this.set({ auth, phase: 'signin' });
      }
      // Trying again cannot help until the user signs in again.
      return;
    }
    // Without the access, or the task, a retry would be refused again.
    if (result.status === 'forbidden' || result.status === 'not_found') return;
    if (!ok) return 'retry';
    // A pass that sent what it could but left changes waiting for Google (a timeout,
    // a busy answer) tries again soon as well; a change Google keeps failing on alone
    // waits its own turn, which a pass sooner would not try.
    const now = Date.now();
    const waiting = (this.state.queue?.items ?? []).some(
      (item) => item.failure === 'transient' && item.sync_status !== 'completed' && !(typeof item.next_try_at === 'number' && item.next_try_at * 1000 > now),
    );
    return waiting ? 'retry' : 'ok';
  }

  /** Changes Google did not take, told once, as the pass that ended them answers: what happened to which task, and what the user can do. */
  private tellRejected(rejected: RejectedChange[]): void {
    if (rejected.length === 0) return;
    // Changes to a list deleted elsewhere: said once, with where what was typed is kept,
    // one count per task (a rename and its notes are one task's change).
    const gone = rejected.filter((r) => r.failure === 'list_deleted');
    if (gone.length === rejected.length) {
      const tasks = new Set(gone.map((r) => r.task_id ?? `#${r.id}`));
      const raw = gone.map((r) => `${r.task_title}: ${r.reason}`).join('\n');
      if (tasks.size > 1) {
        this.showNotice(this.t('listDeletedNoticeMany', { count: tasks.size }), null, raw);
      } else {
        // One task: its new task or its edits, whose typing the Sync view keeps.
        const change = gone.find((r) => r.operation === 'create_task') ?? gone[0];
        const reasons = [...new Set(gone.map((r) => r.reason).filter(Boolean))].join('\n');
        this.showNotice(refusalMessage(this.lang, 'list_deleted', changeKind(change.operation), change.task_title || change.operation, true), technicalDetails(change.reason, this.lang), reasons || null);
      }
      return;
    }
    if (rejected.length > 1) {
      this.showNotice(this.t('rejectedMany', { count: rejected.length }), null, rejected.map((r) => `${r.task_title}: ${r.reason}`).join('\n'));
      return;
    }
    const [change] = rejected;
    const title = change.task_title || change.operation;
    const refusal = refusalOf(change.refusal, change.failure) ?? 'other';
    const kept = unsentPayload(change.payload) !== null;
    this.showNotice(refusalMessage(this.lang, refusal, changeKind(change.operation), title, kept), technicalDetails(change.reason, this.lang), change.reason || null);
  }

  // ---- creates that ended unsent ----------------------------------------------

  /** Whether the user has dismissed the kept typing of this ended create. */
  unsentDismissed(queueId: number): boolean {
    return this.state.dismissedUnsent.includes(queueId);
  }

  /**
   * Forgets an ended change (with its kept typing), or each of one task's; remembered
   * across starts. The core lists every ended change not dismissed, so every id stays
   * remembered: one forgotten would come back.
   */
  async dismissUnsent(queueIds: number | number[]): Promise<void> {
    const fresh = (Array.isArray(queueIds) ? queueIds : [queueIds]).filter((id) => !this.unsentDismissed(id));
    if (fresh.length === 0) return;
    const dismissedUnsent = [...this.state.dismissedUnsent, ...fresh];
    this.set({ dismissedUnsent });
    await invoke('sync_set_app_setting', { key: DISMISSED_UNSENT_KEY, value: JSON.stringify(dismissedUnsent) }).catch(() => undefined);
  }

  /** Makes an ended create again in another list; its kept row is then dismissed. */
  async addUnsent(queueId: number | number[], listId: string, payload: UnsentPayload): Promise<boolean> {
    const made = await this.createTask(listId, payload.title, { notes: payload.notes || null, due: payload.due }, { entry_point: 'main_button' });
    if (!made) return false;
    const list = this.state.snapshot.task_lists.find((l) => l.id === listId);
    this.showNotice(this.t('unsentAdded', { list: list?.title ?? '' }));
    await this.dismissUnsent(queueId);
    return true;
  }

  /**
   * The snapshot of every answer replaces the view, shown with the list it was
   * asked for; moves not yet shown stay overlaid. A selected task that the answer
   * does not hold closes the detail panel, and a list the user chose closes it too.
   */
  private applySnapshot(answer: CachedSnapshot, passStatus: string | null, scope: TaskScope, listId: string | null, chosen = false): void {
    if (answer.storage_notices) this.noteStorage(answer.storage_notices);
    const snapshot = keepUnchanged(this.state.snapshot, answer);
    const settled = passStatus === 'ok' && snapshot.pending_count === 0;
    // The held (empty) array stays when no move is left, so that rows kept for it serve on.
    const moves = settled && this.state.moves.length > 0 ? [] : pendingMovesAfter(snapshot.tasks, this.state.moves, scope);
    let { selectedTaskId } = this.state;
    if (!listId || !snapshot.task_lists.some((l) => l.id === listId)) listId = this.firstList(snapshot.task_lists);
    this.followWriteBacks(snapshot);
    if (selectedTaskId && !snapshot.tasks.some((t) => t.id === selectedTaskId)) selectedTaskId = this.laterIds.get(selectedTaskId) ?? null;
    this.set({ snapshot, scope, moves, listId, ...(chosen ? this.listOpened() : { selectedTaskId }) });
    // A list chosen here (none was known, or the current one is gone) has its tasks still to come.
    this.followScope();
  }

  /** The list shown when none is chosen: the user's default list, else the first list the sidebar shows. */
  private firstList(lists: TaskListRecord[]): string | null {
    const prefs = this.surfaces.state.prefs;
    if (prefs.defaultList && lists.some((l) => l.id === prefs.defaultList)) return prefs.defaultList;
    return sidebarLists(lists, prefs)[0]?.id ?? lists[0]?.id ?? null;
  }

  // ---- the tasks held -------------------------------------------------------

  /** Every list's tasks while a search looks through them, else those of the current list (or of the one on its way). */
  private wantedScope(): TaskScope {
    return this.state.query.trim() ? 'all' : { list: this.pendingList ?? this.state.listId ?? '' };
  }

  /** Asks the cache for the wanted tasks; null when a later read has been asked meanwhile. */
  private async readScope(): Promise<ScopeRead | null> {
    const seq = ++this.scopeSeq;
    const scope = this.wantedScope();
    const listId = this.pendingList ?? this.state.listId;
    const chosen = this.pendingList !== null;
    this.asked = scope;
    const answer = await outcome(invoke<CachedSnapshot>('sync_cached_snapshot', scopeArgs(scope)));
    if (seq !== this.scopeSeq) return null;
    this.asked = null;
    this.pendingList = null;
    return { answer, scope, listId, chosen };
  }

  /** Reads and shows the wanted tasks (a failed read says why; a read overtaken by a later one shows nothing). */
  private async loadScope(): Promise<void> {
    const read = await this.readScope();
    if (!read) return;
    if (!read.answer.ok) {
      this.showFailure('actionFailed', read.answer.error);
      return;
    }
    this.applySnapshot(read.answer.value, null, read.scope, read.listId, read.chosen);
  }

  /** Reads done and on their way are forgotten: what is held is what is wanted. */
  private dropReads(): void {
    this.scopeSeq++;
    this.asked = null;
    this.pendingList = null;
  }

  /** Asks for the wanted tasks unless they are held or already asked for. */
  private followScope(): void {
    const wanted = this.wantedScope();
    if (this.asked && sameScope(wanted, this.asked)) return;
    if (sameScope(wanted, this.state.scope)) {
      if (this.asked) this.dropReads();
      return;
    }
    void this.loadScope();
  }

  /**
   * A task created here gets Google's id once a pass has sent it: the task of the
   * same list and title that the new snapshot brings, when there is one. The
   * detail panel, the row's element and a drag follow it to that id.
   */
  private followWriteBacks(snapshot: CachedSnapshot): void {
    const local = this.state.snapshot.tasks.filter((t) => t.id.startsWith('local-'));
    if (!local.length) return;
    const now = new Set(snapshot.tasks.map((t) => t.id));
    const vanished = local.filter((t) => !now.has(t.id));
    if (!vanished.length) return;
    const known = new Set(this.state.snapshot.tasks.map((t) => t.id));
    const arrived = snapshot.tasks.filter((t) => !known.has(t.id));
    for (const old of vanished) {
      const candidates = arrived.filter((t) => t.task_list_id === old.task_list_id && t.title === old.title);
      if (candidates.length !== 1) continue;
      this.laterIds.set(old.id, candidates[0].id);
      this.firstIds.set(candidates[0].id, old.id);
    }
    // Only local ids are followed, so each is one step from Google's.
    for (const [first, later] of this.laterIds) {
      if (this.laterIds.size <= FOLLOWED_IDS) break;
      this.laterIds.delete(first);
      this.firstIds.delete(later);
    }
  }

  /** The id a task has now: Google's for one created here that a pass has sent. */
  currentTaskId(id: string): string {
    return this.laterIds.get(id) ?? id;
  }

  /** A key that a task keeps when its local id gives way to Google's (for the rows' elements). */
  rowKey(id: string): string {
    return this.firstIds.get(id) ?? id;
  }

  private mutated(): void {
    this.mutationSeq++;
    this.scheduler.mutation();
    void this.refreshQueue();
  }

  /** Reads the queue's counters, so the banner and the sync view count the same rows. */
  async refreshQueue(): Promise<void> {
    const read = await this.queueStatus();
    this.set({ queue: read.ok ? read.value : null });
  }

  private replaceTask(task: TaskRecord): void {
    const tasks = this.state.snapshot.tasks.map((t) => (t.id === task.id ? task : t));
    this.set({ snapshot: { ...this.state.snapshot, tasks } });
  }

  private bumpPending(): void {
    this.set({ snapshot: { ...this.state.snapshot, pending_count: this.state.snapshot.pending_count + 1 } });
  }

  // ---- task changes -------------------------------------------------------

  async createTask(
    listId: string,
    title: string,
    extra: { notes?: string | null; due?: string | null; parent?: string | null; previous?: string | null } = {},
    analytics: MutationOptions = { entry_point: 'main_button' },
  ): Promise<TaskRecord | null> {
    const input = {
      task_list_id: listId,
      title,
      notes: extra.notes ?? null,
      due: extra.due ?? null,
      parent: extra.parent ?? null,
      previous: extra.previous ?? null,
    };
    try {
      const task = await invoke<TaskRecord>('sync_create_task', { input, analytics });
      if (holdsList(this.state.scope, listId)) this.set({ snapshot: { ...this.state.snapshot, tasks: [...this.state.snapshot.tasks, task] } });
      this.bumpPending();
      this.mutated();
      return task;
    } catch (error) {
      this.showFailure('actionFailed', error);
      return null;
    }
  }

  async updateTask(task: TaskRecord, fields: TaskFields, entryPoint: MutationOptions['entry_point'] = 'task_detail'): Promise<void> {
    // Shown at once; the core's answer then replaces it.
    const optimistic: TaskRecord = { ...task, ...fields };
    if (fields.status !== undefined) optimistic.completed = fields.status === 'completed';
    this.replaceTask(optimistic);
    const input = {
      task_list_id: task.task_list_id,
      task_id: task.id,
      title: fields.title ?? null,
      notes: fields.notes ?? null,
      due: fields.due ?? null,
      status: fields.status ?? null,
    };
    try {
      const updated = await invoke<TaskRecord>('sync_update_task', { input, analytics: { entry_point: entryPoint } });
      this.replaceTask(updated);
      this.bumpPending();
      this.mutated();
    } catch (error) {
      this.replaceTask(task);
      this.showFailure('actionFailed', error);
    }
  }

  /**
   * Completing shows the check for a moment before the row leaves (when
   * completed tasks are hidden) and offers undo; reopening is immediate.
   */
  async toggleCompleted(task: TaskRecord, entryPoint: MutationOptions['entry_point'] = 'main_button'): Promise<void> {
    if (task.completed) return this.updateTask(task, { status: 'needsAction' }, entryPoint);
    this.set({ lingering: [...this.state.lingering, task.id] });
    this.timers.setTimeout(() => this.set({ lingering: this.state.lingering.filter((id) => id !== task.id) }), LINGER_MS);
    await this.updateTask(task, { status: 'completed' }, entryPoint);
    // A failed change has put the task back open and said why.
    if (!this.state.snapshot.tasks.find((t) => t.id === task.id)?.completed) return;
    this.undo.offer(this.t('completedTask', { title: task.title }), async () => {
      // The user may have gone to another list meanwhile: its task is reopened as it was completed.
      const current = holdsList(this.state.scope, task.task_list_id) ? this.state.snapshot.tasks.find((t) => t.id === task.id) : { ...task, status: 'completed', completed: true };
      if (current?.completed) await this.updateTask(current, { status: 'needsAction' }, entryPoint);
    });
  }

  /** A board card dropped into another column: its new due date, said in the undo toast. */
  async rescheduleFromBoard(task: TaskRecord, due: string, today: string): Promise<void> {
    const before = task.due ?? '';
    this.undo.dismiss();
    await this.updateTask(task, { due }, 'main_button');
    // A failed change has put the task back and said why.
    if ((this.state.snapshot.tasks.find((t) => t.id === task.id)?.due ?? '') !== due) return;
    const date = parseDue(due)?.date;
    // "Today" and "Tomorrow" stand inside an English sentence in lower case.
    const when = date ? formatDate(date, today, this.lang).replace(/^(Today|Tomorrow)$/, (w) => w.toLowerCase()) : '';
    const message = date ? this.t('boardDueMoved', { title: task.title, date: when }) : this.t('boardDueCleared', { title: task.title });
    this.undo.offer(message, async () => {
      const current = this.state.snapshot.tasks.find((t) => t.id === task.id);
      if (current && (current.due ?? '') === due) await this.updateTask(current, { due: before }, 'main_button');
    });
  }

  /** An open editor (the detail panel) registers its save of what is typed; the answer unregisters it. */
  registerEditor(save: () => Promise<void>): () => void {
    this.editors.add(save);
    return () => this.editors.delete(save);
  }

  /**
   * Saves what every open editor holds and has not sent: asked as the page goes and
   * by the shell before the program ends. Settles once the core has answered.
   */
  async saveTyped(): Promise<void> {
    await Promise.all([...this.editors].map((save) => save().catch(() => undefined)));
  }

  /** A rename kept as its panel closed: Ctrl+Z (or the toast) puts the earlier title back. */
  offerRenameUndo(taskId: string, before: string, after: string): void {
    this.undo.offer(this.t('renamedTask', { title: after }), async () => {
      const current = this.state.snapshot.tasks.find((t) => t.id === taskId);
      if (current && current.title === after) await this.updateTask(current, { title: before });
    });
  }

  /** Whether the task was deleted here: what its panel still holds is then not saved. */
  wasDeleted(taskId: string): boolean {
    return this.deletedIds.has(taskId);
  }

  async deleteTask(task: TaskRecord, entryPoint: MutationOptions['entry_point'] = 'task_detail'): Promise<void> {
    // A new undoable action takes the toast's place at once.
    this.undo.dismiss();
    const deleted = deletedTask(this.state.snapshot.tasks, this.state.moves, task);
    this.deletedIds.add(task.id);
    try {
      await invoke('sync_delete_task', { taskListId: task.task_list_id, taskId: task.id, analytics: { entry_point: entryPoint } });
    } catch (error) {
      this.deletedIds.delete(task.id);
      this.showFailure('actionFailed', error);
      return;
    }
    // The core removes the task and its direct subtasks.
    const gone = new Set([task.id, ...deleted.children.map((c) => c.id)]);
    this.set({
      snapshot: { ...this.state.snapshot, tasks: this.state.snapshot.tasks.filter((t) => !gone.has(t.id)), pending_count: this.state.snapshot.pending_count + 1 },
      selectedTaskId: gone.has(this.state.selectedTaskId ?? '') ? null : this.state.selectedTaskId,
    });
    this.mutated();
    this.undo.offer(this.t('deletedTask', { title: task.title }), () => this.restoreTask(deleted));
  }

  /** Undoing a deletion creates the task again where it stood, with its subtasks. */
  private async restoreTask(deleted: DeletedTask): Promise<void> {
    const { task, children } = deleted;
    // The user may have gone to another list meanwhile: where the task stood is read from the cache.
    const tasks = holdsList(this.state.scope, task.task_list_id)
      ? this.state.snapshot.tasks
      : await invoke<CachedSnapshot>('sync_cached_snapshot', { taskListId: task.task_list_id }).then((s) => s.tasks, () => []);
    const target = restoreTarget(deleted, new Set(tasks.map((t) => t.id)));
    const recreated = await this.createTask(task.task_list_id, task.title, { notes: task.notes, due: task.due, parent: target.parent, previous: target.previous }, { entry_point: 'task_detail' });
    if (!recreated) return;
    if (task.completed) await this.updateTask(recreated, { status: 'completed' });
    let before: string | null = null;
    for (const child of children) {
      const made = await this.createTask(child.task_list_id, child.title, { notes: child.notes, due: child.due, parent: recreated.id, previous: before }, { entry_point: 'task_detail' });
      if (!made) break;
      if (child.completed) await this.updateTask(made, { status: 'completed' });
      before = made.id;
    }
    if (target.place) this.set({ moves: [...this.state.moves, { taskId: recreated.id, listId: task.task_list_id, parent: target.parent, previous: target.previous }] });
    // The keyboard goes back to the restored row, where the user was; the panel stays closed.
    this.set({ focusTask: { id: recreated.id, seq: (this.state.focusTask?.seq ?? 0) + 1 } });
  }

  async moveTask(task: TaskRecord, target: MoveTarget): Promise<void> {
    const move: PendingMove = { taskId: task.id, listId: task.task_list_id, parent: target.parent, previous: target.previous };
    this.set({ moves: [...this.state.moves, move] });
    try {
      await invoke<TaskRecord>('sync_move_task', {
        input: { task_list_id: task.task_list_id, task_id: task.id, parent: target.parent, previous: target.previous },
        analytics: { entry_point: 'main_button' },
      });
      this.bumpPending();
      this.mutated();
    } catch (error) {
      this.set({ moves: this.state.moves.filter((m) => m !== move) });
      this.showFailure('actionFailed', error);
    }
  }

  async undoLast(): Promise<void> {
    try {
      await this.undo.undo();
    } catch (error) {
      this.showFailure('undoFailed', error);
    }
  }

  // ---- settings ------------------------------------------------------------

  /** The list's completed-tasks filter: the same setting as in the settings, reported as a filter. */
  setCompletedFilter(show: boolean): Promise<string | null> {
    const filter = completedFilter(show);
    if (filter) this.track(filterSelected(filter));
    return this.setSetting('showCompletedTasks', show);
  }

  async setSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<string | null> {
    const previous = this.state.settings;
    if (key === 'language') this.languageChosen = true;
    this.set({ settings: { ...previous, [key]: value } });
    try {
      await invoke('sync_set_app_setting', { key: SETTING_KEYS[key], value: storedValue(key, value) });
      return null;
    } catch (error) {
      this.set({ settings: previous });
      return errorText(error);
    }
  }

  // ---- reads and actions of the other views and the settings ---------------

  /** One month's events (YYYY-MM) of every calendar the account shows. */
  async calendarEvents(month: string): Promise<Outcome<CalendarEventRecord[]>> {
    const calendars = await outcome(invoke<CalendarListEntry[]>('google_calendar_lists'));
    if (!calendars.ok) return calendars;
    return outcome(invoke<CalendarEventRecord[]>('google_calendar_events', { month, calendarIds: calendars.value.map((c) => c.id) }));
  }

  queueStatus(): Promise<Outcome<QueueStatus>> {
    return outcome(invoke<QueueStatus>('sync_queue_status'));
  }

  /** Whether the application starts with the system; an error when the entry cannot be read. */
  autostartEnabled(): Promise<Outcome<boolean>> {
    return outcome(invoke<boolean>('plugin:autostart|is_enabled').then(Boolean));
  }

  /** Turns starting with the system on or off and answers the state read back afterwards. */
  async setAutostart(on: boolean): Promise<Outcome<boolean>> {
    const changed = await outcome(invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable'));
    if (!changed.ok) return changed;
    return this.autostartEnabled();
  }

  proxyConfig(): Promise<Outcome<GoogleProxyConfig>> {
    return outcome(invoke<GoogleProxyConfig>('google_proxy_config'));
  }

  saveProxyConfig(config: GoogleProxyConfig): Promise<Outcome<GoogleProxyConfig>> {
    return outcome(invoke<GoogleProxyConfig>('google_save_proxy_config', { config }));
  }

  /** Opens the diagnostic log's folder in the file manager and answers its path. */
  openLogFolder(): Promise<Outcome<string>> {
    return outcome(invoke<string>('sync_open_diagnostic_log_folder'));
  }

  // ---- view state ------------------------------------------------------------

  /** Another view closes the detail panel: the task may not be on it. */
  setView(view: View): void {
    if (view === this.state.view) return;
    this.set({ view, selectedTaskId: null });
  }

  /** Another list shows once its tasks are here; until then the view stays as it is. */
  async selectList(listId: string): Promise<void> {
    this.pendingList = listId;
    if (!sameScope(this.wantedScope(), this.state.scope)) return this.loadScope();
    this.dropReads();
    this.set({ listId, ...this.listOpened() });
  }

  /** A list opened from the sidebar closes the detail panel, and the sync view for the list's own. */
  private listOpened(): Pick<State, 'selectedTaskId' | 'view'> {
    return { selectedTaskId: null, view: this.state.view === 'sync' ? 'list' : this.state.view };
  }

  selectTask(taskId: string | null): void {
    if (taskId === this.state.selectedTaskId) return;
    this.set({ selectedTaskId: taskId, panelSeq: taskId === null ? this.state.panelSeq : this.state.panelSeq + 1 });
    // The panel says what became of the task's change: it has been seen.
    if (taskId !== null) this.seeNotKept((row) => row.taskId === taskId);
  }

  /** The changes Google did not take, not dismissed and not yet seen: what the list view marks. */
  unseenNotKept(): QueueRow[] {
    const seen = new Set(this.state.seenEnded);
    return notKeptRows(this.state.queue, this.state.dismissedUnsent).filter((row) => !row.ids.every((id) => seen.has(id)));
  }

  private putBackMemo: { queue: QueueStatus | null; dismissed: number[]; seen: number[]; tasks: Set<string> } | null = null;

  /** The tasks whose change Google did not take and the user has not seen: their rows carry a mark. */
  putBackTasks(): Set<string> {
    const { queue, dismissedUnsent, seenEnded } = this.state;
    const memo = this.putBackMemo;
    if (memo && memo.queue === queue && memo.dismissed === dismissedUnsent && memo.seen === seenEnded) return memo.tasks;
    const tasks = new Set(this.unseenNotKept().flatMap((row) => (row.taskId ? [row.taskId] : [])));
    this.putBackMemo = { queue, dismissed: dismissedUnsent, seen: seenEnded, tasks };
    return tasks;
  }

  /** Marks the changes not kept (those that `which` picks) as seen. */
  seeNotKept(which: (row: QueueRow) => boolean = () => true): void {
    const fresh = this.unseenNotKept().filter(which).flatMap((row) => row.ids);
    if (fresh.length > 0) this.set({ seenEnded: [...this.state.seenEnded, ...fresh] });
  }

  /** A search looks through every list; its results take the list view's place. */
  setQuery(query: string): void {
    this.set({ query, view: query.trim() && this.state.view !== 'list' ? 'list' : this.state.view });
    this.searchTyped(query);
    // Without a search, only the current list's tasks are held again.
    this.followScope();
  }

  /** Shows the list view with its new-task field focused. */
  focusNewTask(): void {
    this.set({ view: 'list', settingsOpen: false, query: '', newTaskFocus: this.state.newTaskFocus + 1 });
    this.followScope();
  }

  openSettings(open: boolean): void {
    this.set({ settingsOpen: open });
  }

  showNotice(text: string | null, details: string | null = null, raw: string | null = null): void {
    if (this.noticeTimer !== null) this.timers.clearTimeout(this.noticeTimer);
    this.noticeTimer = text ? this.timers.setTimeout(() => this.set({ notice: null, noticeDetails: null, noticeRaw: null }), 8000) : null;
    this.set({ notice: text, noticeDetails: text ? details : null, noticeRaw: text ? raw : null });
  }

  /** A failed action, in the user's words, with the core's text behind its details. */
  private showFailure(key: 'actionFailed' | 'undoFailed', error: unknown): void {
    const message = describeError(errorText(error), this.lang);
    this.showNotice(this.t(key, { error: message.text }), message.details, message.raw);
  }
}

