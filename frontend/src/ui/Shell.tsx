// The sidebar and the top bar of the main window.
import { useEffect, useState } from 'preact/hooks';
import type { AppModel, View } from '../lib/model';
import { listColorOf, sidebarLists } from '../lib/prefs';
import { plural } from '../lib/i18n';
import { st } from '../lib/surfaceTexts';
import { syncSummary } from '../lib/syncStatus';
import { taskCounts } from '../lib/tasks';
import { AppMark, IconBoard, IconCalendar, IconChevronLeft, IconChevronRight, IconClose, IconList, IconPlus, IconSearch, IconSettings, IconSliders, IconSync } from './icons';
import { useSurfaceState } from './SurfaceDialogs';

export function Sidebar({ model }: { model: AppModel }) {
  const state = model.state;
  const auth = state.auth;
  const name = auth?.user_name || auth?.user_email || model.t('accountUnknown');
  const email = auth?.user_email ?? model.t('accountSignedIn');
  const counts = taskCounts(state.snapshot, state.scope);
  const initial = (name.trim()[0] ?? 'V').toUpperCase();
  const { prefs } = useSurfaceState(model.surfaces);
  const lists = sidebarLists(state.snapshot.task_lists, prefs);
  const collapsed = prefs.sidebarCollapsed;
  // The list the keyboard was last on among the lists (else the current one, else the first): their one Tab stop.
  const [stopId, setStopId] = useState<string | null>(null);
  const tabStopId = lists.some((l) => l.id === stopId) ? stopId : lists.some((l) => l.id === state.listId) ? state.listId : lists[0]?.id ?? null;
  return (
    <aside class={`merl-sidebar flex flex-col shrink-0 gap-sm${collapsed ? ' is-collapsed w-16 py-sm px-xxs' : ' w-64 p-sm'}`} aria-label={model.t('listsCaption')} data-testid="sidebar">
      <div class="merl-account flex items-center gap-xs p-xxs">
        <div class="w-9 h-9 flex items-center justify-center shrink-0 font-semibold">{initial}</div>
        <div class="min-w-0 flex-1">
          <div class="text-title-md truncate" data-testid="account-name">
            {name}
          </div>
          <div class="text-caption text-muted truncate">{email}</div>
        </div>
      </div>
      <label class="merl-search flex items-center gap-xs rounded px-xs h-9 text-muted">
        <IconSearch size={14} class="shrink-0" />
        <input
          type="search"
          class="flex-1 min-w-0 bg-transparent outline-none text-body-sm text-ink"
          placeholder={model.t('search')}
          aria-label={model.t('search')}
          value={state.query}
          onInput={(e) => model.setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === 'Escape' && state.query && (e.preventDefault(), model.setQuery(''))}
          data-testid="search-input"
        />
        {state.query && (
          <button type="button" class="merl-search-clear" aria-label={model.t('searchClear')} title={model.t('searchClear')} onClick={() => model.setQuery('')} data-testid="search-clear">
            <IconClose size={12} />
          </button>
        )}
      </label>
      <div
        id="sidebar-list-scroll"
        class="flex-1 min-h-0 overflow-y-auto app-scrollbar"
        onFocusIn={(e) => {
          const id = (e.target as HTMLElement).closest<HTMLElement>('[data-list-id]')?.dataset.listId;
          if (id && id !== stopId) setStopId(id);
        }}
        onKeyDown={(e) => {
          // The lists are one Tab stop: up and down arrows walk them (Home and End to the ends),
          // right and left go to a list's options and back; Enter opens one.
          const target = e.target as HTMLElement;
          const from = target.closest<HTMLElement>('[data-list-id]');
          if (!from || e.altKey || e.ctrlKey || e.metaKey) return;
          const onOptions = target.matches('[data-testid=list-menu]');
          if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
            const to = from.querySelector<HTMLElement>(e.key === 'ArrowRight' ? '[data-testid=list-menu]' : '.merl-nav-item');
            if (!to || to === target) return;
            e.preventDefault();
            to.focus();
            return;
          }
          const items = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[data-list-id]')];
          const index = items.indexOf(from);
          const next = e.key === 'ArrowDown' ? index + 1 : e.key === 'ArrowUp' ? index - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1 : null;
          if (next === null || !items[next]) return;
          e.preventDefault();
          items[next].querySelector<HTMLElement>(onOptions ? '[data-testid=list-menu]' : '.merl-nav-item')?.focus();
        }}
      >
        <div class="space-y-xxs">
          <div class="flex items-center justify-between">
            <div class="merl-sidebar-caption px-xs pb-xxs">{model.t('listsCaption')}</div>
            <button
              type="button"
              class="merl-create-list flex items-center justify-center w-7 h-7 rounded text-muted hover:bg-surface-strong dark:hover:bg-surface-dark-elevated"
              aria-label={st(model.lang, 'manageOpen')}
              title={st(model.lang, 'manageOpen')}
              onClick={() => model.surfaces.open({ kind: 'manage', listId: null })}
              data-testid="create-list"
            >
              <IconPlus size={14} />
            </button>
          </div>
          {state.snapshot.task_lists.length === 0 && <div class="merl-sidebar-empty">{model.t('noLists')}</div>}
          {lists.map((list) => (
            <div key={list.id} class="flex items-center" data-list-id={list.id}>
              <button
                type="button"
                tabIndex={list.id === tabStopId ? 0 : -1}
                class={`merl-nav-item flex items-center gap-xs flex-1 min-w-0 rounded px-xs h-9 text-left${list.id === state.listId && state.view !== 'sync' ? ' merl-nav-active' : ''}`}
                aria-current={list.id === state.listId && state.view !== 'sync' ? 'page' : undefined}
                title={list.title}
                onClick={() => model.selectList(list.id)}
              >
                <span class="merl-list-dot" style={{ color: listColorOf(state.snapshot.task_lists, prefs, list.id) }} />
                <span class="flex-1 min-w-0 truncate">{list.title}</span>
                {state.settings.showTaskCount && <span class="merl-sidebar-count text-caption text-muted">{counts(list.id).open}</span>}
              </button>
              <button
                type="button"
                tabIndex={-1}
                class="merl-list-menu flex items-center justify-center w-7 h-7 shrink-0 rounded text-muted opacity-60 hover:opacity-100 hover:bg-surface-strong dark:hover:bg-surface-dark-elevated"
                aria-label={`${st(model.lang, 'manageListMenu')}: ${list.title}`}
                title={st(model.lang, 'manageListMenu')}
                onClick={() => model.surfaces.open({ kind: 'manage', listId: list.id })}
                data-testid="list-menu"
              >
                <IconSliders size={13} />
              </button>
            </div>
          ))}
        </div>
      </div>
      <div class="merl-sidebar-footer flex flex-col gap-xxs">
        <button type="button" class="merl-nav-item flex items-center gap-xs w-full rounded px-xs h-9 text-left" onClick={() => model.openSettings(true)} title={model.t('settings')}>
          <IconSettings size={16} class="shrink-0" />
          <span>{model.t('settings')}</span>
        </button>
        <button
          type="button"
          class="merl-nav-item flex items-center gap-xs w-full rounded px-xs h-9 text-left"
          aria-expanded={collapsed ? 'false' : 'true'}
          title={collapsed ? model.t('sidebarExpand') : model.t('sidebarCollapse')}
          onClick={() => void model.surfaces.setPrefs({ sidebarCollapsed: !collapsed })}
          data-testid="sidebar-collapse"
        >
          {collapsed ? <IconChevronRight size={16} class="shrink-0" /> : <IconChevronLeft size={16} class="shrink-0" />}
          <span>{collapsed ? model.t('sidebarExpand') : model.t('sidebarCollapse')}</span>
        </button>
      </div>
    </aside>
  );
}

const VIEWS: Array<{ view: View; key: 'viewList' | 'viewBoard' | 'viewCalendar' | 'viewSync'; Icon: typeof IconList }> = [
  { view: 'list', key: 'viewList', Icon: IconList },
  { view: 'board', key: 'viewBoard', Icon: IconBoard },
  { view: 'calendar', key: 'viewCalendar', Icon: IconCalendar },
  { view: 'sync', key: 'viewSync', Icon: IconSync },
];

/** Whether a version names a preview: before 1.0, or with a pre-release part ("1.2.0-beta.1"). */
export function isPreviewVersion(version: string | null): boolean {
  const m = /^v?(\d+)\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/.exec((version ?? '').trim());
  return m !== null && (m[1] === '0' || m[2] !== undefined);
}

function usePreviewBuild(model: AppModel): boolean {
  const [preview, setPreview] = useState(false);
  useEffect(() => {
    let live = true;
    model.surfaces.appVersion().then(
      (v) => live && setPreview(isPreviewVersion(v)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return preview;
}

export function TopBar({ model }: { model: AppModel }) {
  const state = model.state;
  // Changes Google did not take stay counted on the Sync tab until they are dismissed.
  const notKept = syncSummary(state, Date.now(), model.lang).notKept;
  const preview = usePreviewBuild(model);
  return (
    <header class="merl-topbar">
      <div class="merl-wordmark">
        <span class="merl-logo">
          <AppMark size={22} />
        </span>
        <span>{model.t('appName')}</span>
      </div>
      {preview && (
        <span class="merl-preview-label" data-testid="preview-label">
          {model.t('previewBuild')}
        </span>
      )}
      <nav
        class="merl-view-tabs"
        role="tablist"
        aria-label={model.t('views')}
        onKeyDown={(e) => {
          // Arrow keys move between the tabs and open the view; Home and End go to the ends.
          const index = VIEWS.findIndex((v) => v.view === state.view);
          const next = e.key === 'ArrowRight' ? index + 1 : e.key === 'ArrowLeft' ? index - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? VIEWS.length - 1 : null;
          if (next === null) return;
          e.preventDefault();
          const view = VIEWS[(next + VIEWS.length) % VIEWS.length].view;
          model.setView(view);
          requestAnimationFrame(() => document.querySelector<HTMLElement>(`.merl-view-tab[data-view="${view}"]`)?.focus());
        }}
      >
        {VIEWS.map(({ view, key, Icon }) => (
          <button
            type="button"
            role="tab"
            key={view}
            data-view={view}
            tabIndex={state.view === view ? 0 : -1}
            class={`merl-view-tab${state.view === view ? ' is-active' : ''}`}
            aria-selected={state.view === view ? 'true' : 'false'}
            onClick={() => model.setView(view)}
          >
            <Icon size={14} />
            <span>{model.t(key)}</span>
            {view === 'sync' && notKept > 0 && (
              <span class="merl-tab-count" data-testid="sync-tab-count" aria-label={plural(model.lang, notKept, 'syncTabNotKeptOne', 'syncTabNotKept')}>
                {notKept}
              </span>
            )}
          </button>
        ))}
      </nav>
      <div class="merl-topbar-actions">
        <button
          type="button"
          class="merl-icon-action"
          aria-label={state.sync.running ? model.t('syncing') : model.t('syncNow')}
          title={state.sync.running ? model.t('syncing') : model.t('syncNow')}
          aria-busy={state.sync.running ? 'true' : 'false'}
          disabled={state.sync.running}
          onClick={() => void model.syncNow()}
          data-testid="sync-now"
        >
          <IconSync size={16} class={state.sync.running ? 'animate-spin' : ''} />
        </button>
        <button type="button" class="merl-icon-action" aria-label={model.t('settings')} title={model.t('settings')} onClick={() => model.openSettings(true)}>
          <IconSettings size={16} />
        </button>
      </div>
    </header>
  );
}
