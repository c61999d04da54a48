// The root of every window: theme, language, and the surface for the phase.
import { useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { AppModel } from '../lib/model';
import { applyInstalledFonts } from '../lib/fonts';
import { isDark } from '../lib/settings';
import { syncSummary } from '../lib/syncStatus';
import { useAppState, useSystemDark } from './context';
import { DetailPanel } from './DetailPanel';
import { ListView } from './ListView';
import { BoardView } from './BoardView';
import { CalendarView } from './CalendarView';
import { SyncView } from './SyncView';
import { scrollKey, ViewScroller } from './ViewScroller';
import { SettingsDialog } from './SettingsDialog';
import { SurfaceDialogs } from './SurfaceDialogs';
import { PanelPlace, useCalendarOverlay } from './CalendarEvents';
import { Sidebar, TopBar } from './Shell';
import { SignIn } from './SignIn';
import { StorageNotices } from './StorageNotices';
import { IconAlert, IconCloudOff, IconSync } from './icons';
import { ErrorDetails } from './ErrorDetails';

declare global {
  interface Window {
    /** Saves what is typed and not yet sent; the shell awaits it before the program ends. */
    vornuSaveTyped?: () => Promise<void>;
  }
}

export function App({ model: given }: { model?: AppModel }) {
  const model = useMemo(() => given ?? new AppModel(), []);
  const state = useAppState(model);
  const systemDark = useSystemDark();

  // A layout effect, so that the start questions go out as the first render is
  // committed rather than a frame later.
  useLayoutEffect(() => {
    // The font probe's layout waits for the start's first answers, so that it
    // overlaps the wait for the shown list's tasks instead of delaying them.
    void model.init(applyInstalledFonts);
    const onFocus = () => model.scheduler.focus();
    const onOnline = () => model.scheduler.online();
    // Retries stop while the window stays hidden, and one held back runs once it shows.
    const onVisibility = () => {
      const hidden = document.visibilityState === 'hidden';
      model.scheduler.visibility(hidden);
      if (hidden) void model.saveTyped();
    };
    // What is typed is saved as the page goes (a reload, the window's end) and when the
    // shell asks before the program ends (its close and quit paths and SIGTERM).
    const onPageHide = () => void model.saveTyped();
    window.vornuSaveTyped = () => model.saveTyped();
    // Any pointer or key action counts as an interaction (the model paces the reports).
    const onAction = () => model.interaction();
    window.addEventListener('focus', onFocus);
    window.addEventListener('online', onOnline);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onPageHide);
    window.addEventListener('pointerdown', onAction, true);
    window.addEventListener('keydown', onAction, true);
    return () => {
      window.removeEventListener('pointerdown', onAction, true);
      window.removeEventListener('keydown', onAction, true);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('online', onOnline);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onPageHide);
      delete window.vornuSaveTyped;
      model.dispose();
    };
  }, []);

  const dark = isDark(state.settings.theme, systemDark);
  // Before the frame is painted, so that no frame shows the other theme or lays out
  // its text in the other language's fonts.
  useLayoutEffect(() => {
    document.documentElement.classList.toggle('dark', dark);
  }, [dark]);
  useLayoutEffect(() => {
    document.documentElement.lang = state.settings.language === 'en' ? 'en' : 'zh-CN';
    document.title = model.t('appName');
  }, [state.settings.language]);

  return (
    <>
      {state.phase === 'loading' && <div class="h-full" aria-busy="true" />}
      {state.phase === 'signin' && <SignIn model={model} />}
      {state.phase === 'main' && <MainWindow model={model} />}
      <StorageNotices model={model} />
    </>
  );
}

function MainWindow({ model }: { model: AppModel }) {
  const state = model.state;
  const selected = state.selectedTaskId ? state.snapshot.tasks.find((t) => t.id === state.selectedTaskId) ?? null : null;
  const calendarOverlay = useCalendarOverlay(state.view === 'calendar' && selected !== null);
  const summary = syncSummary(state, Date.now(), model.lang);

  // A row asked to take the keyboard (a restored task) gets it once it is drawn.
  const focusTask = state.focusTask;
  useEffect(() => {
    if (!focusTask) return;
    let frames = 30;
    let handle = 0;
    const attempt = () => {
      const row = document.querySelector<HTMLElement>(`.merl-task-row[data-task-id="${CSS.escape(focusTask.id)}"] .merl-task-open`);
      if (row) row.focus();
      else if (frames-- > 0) handle = requestAnimationFrame(attempt);
    };
    attempt();
    return () => cancelAnimationFrame(handle);
  }, [focusTask?.seq]);

  // Ctrl+N anywhere in the window: a new task in the current list.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() === 'n' && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && !model.state.settingsOpen && !document.querySelector('[aria-modal=true]')) {
        e.preventDefault();
        model.focusNewTask();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class="merl-app flex h-full">
      <Sidebar model={model} />
      <main class="merl-main flex flex-1 flex-col min-w-0">
        <TopBar model={model} />
        {/* A slot of no height: the banner floats over the top of the views, so that its coming and going moves nothing. */}
        <div class="merl-banner-slot">
          {summary.banner && state.view !== 'sync' && (
            <div role="status" class="merl-sync-banner flex items-start gap-xs rounded px-sm py-xs text-caption" data-testid="sync-banner" data-phase={summary.phase}>
              {summary.phase === 'running' ? (
                <IconSync size={14} class="shrink-0 mt-xxs animate-spin" />
              ) : summary.phase === 'offline' ? (
                <IconCloudOff size={14} class="shrink-0 mt-xxs" />
              ) : (
                <IconAlert size={14} class="shrink-0 mt-xxs" />
              )}
              <div class="min-w-0 flex-1">
                <span class="break-words" data-testid="sync-banner-text">
                  {summary.banner.text}
                </span>
                <ErrorDetails details={summary.banner.details} raw={summary.banner.raw} lang={model.lang} />
              </div>
              {summary.queueLine && <span class="ml-auto shrink-0">{summary.queueLine}</span>}
            </div>
          )}
        </div>
        <div class="flex flex-1 min-h-0">
          <ViewScroller memoryKey={scrollKey(state)}>
            {state.view === 'list' && <ListView model={model} />}
            {state.view === 'board' && <BoardView model={model} />}
            {state.view === 'calendar' && <CalendarView model={model} />}
            {state.view === 'sync' && <SyncView model={model} />}
          </ViewScroller>
          {selected && state.view !== 'sync' && (
            <PanelPlace overlay={calendarOverlay}>
              <DetailPanel key={state.panelSeq} model={model} task={selected} />
            </PanelPlace>
          )}
        </div>
      </main>
      {state.settingsOpen && <SettingsDialog model={model} />}
      <SurfaceDialogs model={model} />
      <Toasts model={model} />
    </div>
  );
}

function Toasts({ model }: { model: AppModel }) {
  const [entry, setEntry] = useState(model.undo.current);
  useEffect(() => model.undo.subscribe(setEntry), []);
  // Ctrl+Z undoes the action its toast offers (also a while after the toast has gone); in a text field it stays the field's own undo.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== 'z' || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || !model.undo.undoable) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))) return;
      if (document.querySelector('[aria-modal=true]')) return;
      e.preventDefault();
      void model.undoLast();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  const notice = model.state.notice;
  const hold = (on: boolean) => model.undo.hold(on);
  // The regions stay in the page, so that what appears in them is announced.
  return (
    <div class="fixed bottom-xl left-0 right-0 z-60 flex flex-col items-center gap-xs pointer-events-none px-md">
      <div role="alert" class="contents">
        {notice && (
          <div class="app-undo-toast pointer-events-auto max-w-lg rounded-lg px-md py-xs shadow-panel bg-surface-dark text-on-dark text-body-sm break-words" data-testid="notice">
            {notice}
            <ErrorDetails details={model.state.noticeDetails} raw={model.state.noticeRaw} lang={model.lang} />
          </div>
        )}
      </div>
      <div role="status" aria-live="polite" aria-atomic="true" class="contents">
        {entry && (
          <div
            key={entry.id}
            class="app-undo-toast pointer-events-auto flex items-center gap-md rounded-lg pl-md pr-xs py-xs shadow-panel bg-surface-dark text-on-dark text-body-sm"
            data-testid="undo-toast"
            onFocusIn={() => hold(true)}
            onFocusOut={(e) => !(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null) && hold(false)}
            onPointerEnter={() => hold(true)}
            onPointerLeave={(e) => !(e.currentTarget as HTMLElement).contains(document.activeElement) && hold(false)}
          >
            <span class="truncate max-w-sm">{entry.message}</span>
            <button type="button" class="merl-undo-action h-8 px-sm rounded text-button hover:bg-white/15" aria-keyshortcuts="Control+Z" title={`${model.t('undo')} (${model.t('undoShortcut')})`} onClick={() => void model.undoLast()}>
              {model.t('undo')}
              <span class="merl-undo-key">{model.t('undoShortcut')}</span>
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
