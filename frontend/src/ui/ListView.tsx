// The list view: heading, counters, the new-task row and the task rows; while
// a search is typed, the matches of every list, grouped by list.
import { Component } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { dueState, formatDue, weekStart } from '../lib/dates';
import { plural } from '../lib/i18n';
import type { AppModel } from '../lib/model';
import { st } from '../lib/surfaceTexts';
import { syncSummary } from '../lib/syncStatus';
import { boardColumns } from '../lib/board';
import { dropTarget, listCounts, listRows, rowVisibility, searchAllLists, visibleListTasks, type DropPlace, type RowFilter, type TaskRow } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { focusRowSoon, moveBy, neighbourRowId } from './DetailPanel';
import { IconCheck, IconInbox, IconNote, IconPlus, IconSearch } from './icons';
import { useRowWindow } from './rowWindow';

/** A row's height until it is drawn: .merl-task-row's min-height. */
const ROW_ESTIMATE = 51;

export function EmptyState({ title, text, compact, action }: { title: string; text: string; compact?: boolean; action?: { label: string; run: () => void } }) {
  return (
    <div class={`merl-empty-state${compact ? ' is-compact' : ''}`}>
      <div class="merl-empty-icon">
        <IconInbox size={compact ? 20 : 26} />
      </div>
      <h3>{title}</h3>
      <p>{text}</p>
      {action && (
        <button type="button" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );
}

/** Moves keyboard focus to a task row's open control, if the row is on screen. */
export function focusRow(taskId: string | null): void {
  if (!taskId || typeof document === 'undefined') return;
  const el = document.querySelector<HTMLElement>(`.merl-task-row[data-task-id="${CSS.escape(taskId)}"] .merl-task-open`);
  el?.focus();
}

export function ListView({ model }: { model: AppModel }) {
  const state = model.state;
  const today = useToday();
  const list = state.snapshot.task_lists.find((l) => l.id === state.listId) ?? null;
  const newTaskRef = useRef<HTMLInputElement>(null);
  const [title, setTitle] = useState('');

  useEffect(() => {
    if (state.newTaskFocus > 0) newTaskRef.current?.focus();
  }, [state.newTaskFocus]);

  // The week's first day needs the locale's data, slow to reach the first time, and the
  // board's columns of a long list take a while to sort: both are worked out while the
  // window is idle, before the board or the calendar asks for them.
  useEffect(() => {
    const run = () => {
      boardColumns(visibleListTasks(model.state, new Set(model.state.lingering)), today, weekStart(model.lang));
    };
    if (typeof requestIdleCallback !== 'function') {
      const timer = setTimeout(run, 1000);
      return () => clearTimeout(timer);
    }
    const handle = requestIdleCallback(run);
    return () => cancelIdleCallback(handle);
  }, [model.lang, state.snapshot.tasks, state.listId, state.query, state.settings.showCompletedTasks, state.lingering, today]);

  if (state.query.trim()) return <SearchResults model={model} today={today} />;

  if (!list) {
    return (
      <div class="merl-workspace merl-list-workspace">
        <div class="merl-task-column mx-auto">
          <EmptyState title={model.t('emptyNoListTitle')} text={model.t('emptyNoListText')} action={{ label: model.t('syncNow'), run: () => void model.syncNow() }} />
        </div>
      </div>
    );
  }

  const showCompleted = state.settings.showCompletedTasks;
  const filter: RowFilter = { showCompleted, query: '', keep: new Set(state.lingering) };
  const rows = listRows(state.snapshot.tasks, list.id, state.moves, showCompleted, state.lingering);
  const { open, done, dueToday, overdue } = listCounts(state.snapshot.tasks, list.id, today);
  const summary = syncSummary(state, Date.now(), model.lang);
  // Changes to this list that Google did not take and whose task is no longer here (a
  // new task that ended unsent): said above the rows until seen in the Sync view.
  const shown = new Set(rows.map((r) => r.task.id));
  const notKeptHere = model.unseenNotKept().filter((r) => r.taskListId === list.id && !(r.taskId && shown.has(r.taskId))).length;

  const submit = async (e: Event) => {
    e.preventDefault();
    const text = title.trim();
    if (!text) return;
    setTitle('');
    await model.createTask(list.id, text);
  };

  let empty: { title: string; text: string } | null = null;
  if (rows.length === 0) {
    if (open + done > 0) empty = { title: model.t('emptyDoneTitle'), text: model.t('emptyDoneText') };
    else empty = { title: model.t('emptyListTitle'), text: model.t('emptyListText') };
  }

  return (
    <div class="merl-workspace merl-list-workspace">
      <div class="merl-task-column mx-auto">
        <div class="merl-workspace-heading flex items-end justify-between">
          <div class="min-w-0">
            <div class="merl-eyebrow">{model.t('eyebrowList')}</div>
            <h1 class="break-words">{list.title}</h1>
            <p class="text-muted" data-testid="list-sync-line">
              {summary.headline}
            </p>
          </div>
          <button
            type="button"
            class={`merl-completed-filter flex items-center gap-xs rounded px-sm h-8 text-caption shrink-0${showCompleted ? ' merl-filter-active' : ''}`}
            aria-pressed={showCompleted ? 'true' : 'false'}
            onClick={() => void model.setCompletedFilter(!showCompleted)}
          >
            <IconCheck size={14} />
            {showCompleted ? model.t('hideCompleted') : model.t('showCompleted')}
          </button>
        </div>
        <div class="merl-task-summary">
          <span class="merl-summary-item">
            <strong>{open}</strong>
            {model.t('summaryOpen')}
          </span>
          <span class="merl-summary-item">
            <strong>{done}</strong>
            {model.t('summaryDone')}
          </span>
          <span class="merl-summary-item">
            <strong>{dueToday}</strong>
            {model.t('summaryToday')}
          </span>
          <span class="merl-summary-item">
            <strong>{overdue}</strong>
            {model.t('summaryOverdue')}
          </span>
        </div>
        <form class="merl-new-task flex items-center gap-xs rounded-md pl-sm pr-xs py-xxs mt-lg" onSubmit={submit}>
          <IconPlus size={16} class="text-muted shrink-0" />
          <input
            ref={newTaskRef}
            class="flex-1 min-w-0 h-9 bg-transparent outline-none"
            placeholder={model.t('newTaskPlaceholder')}
            aria-label={model.t('newTaskPlaceholder')}
            aria-keyshortcuts="Control+N"
            title={model.t('newTaskPlaceholder')}
            value={title}
            onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
            data-testid="new-task-input"
          />
          <button type="submit" class="bg-primary hover:bg-primary-active text-white px-sm font-semibold disabled:opacity-50" disabled={!title.trim()}>
            {model.t('newTaskButton')}
          </button>
        </form>
        {notKeptHere > 0 && (
          <p class="merl-not-kept-here text-caption mt-sm flex items-center gap-xs" data-testid="list-not-kept">
            <span class="merl-put-back">{plural(model.lang, notKeptHere, 'listNotKeptHereOne', 'listNotKeptHere')}</span>
            <button type="button" class="merl-unsent-action" onClick={() => model.setView('sync')} data-testid="list-not-kept-show">
              {model.t('listNotKeptShow')}
            </button>
          </p>
        )}
        {empty ? <EmptyState title={empty.title} text={empty.text} /> : <TaskRows key={list.id} model={model} listId={list.id} label={list.title} rows={rows} filter={filter} today={today} />}
        {showCompleted && done > 0 && (
          <div class="flex justify-end mt-sm">
            <button type="button" class="merl-completed-filter rounded px-sm h-8 text-caption" onClick={() => model.surfaces.open({ kind: 'archive' })} data-testid="list-archive">
              {st(model.lang, 'archiveOpen')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

/** The matches of every list's titles and notes, grouped by list in the sidebar's order. */
function SearchResults({ model, today }: { model: AppModel; today: string }) {
  const state = model.state;
  const query = state.query.trim();
  const filter: RowFilter = { showCompleted: state.settings.showCompletedTasks, query, keep: new Set(state.lingering) };
  const groups = searchAllLists(state.snapshot.tasks, state.snapshot.task_lists, state.moves, filter);
  const count = groups.reduce((n, g) => n + g.rows.length, 0);
  return (
    <div class="merl-workspace merl-list-workspace" data-testid="search-results">
      <div class="merl-task-column mx-auto">
        <div class="merl-workspace-heading">
          <div class="min-w-0">
            <div class="merl-eyebrow">{model.t('searchAllTitle')}</div>
            <h1 class="break-words">{model.t('searchResults', { query })}</h1>
            <p class="text-muted">{plural(model.lang, count, 'searchCountOne', 'searchCount')}</p>
          </div>
        </div>
        {groups.length === 0 ? (
          <>
            <EmptyState title={model.t('emptySearchTitle')} text={model.t('emptySearchText')} />
            <div class="flex justify-center text-muted mt-sm">
              <IconSearch size={14} />
            </div>
          </>
        ) : (
          groups.map((group) => (
            <section key={group.list.id} class="mt-lg" data-search-list={group.list.id}>
              <h2 class="merl-search-group text-title-md">{group.list.title}</h2>
              <TaskRows model={model} listId={group.list.id} label={group.list.title} rows={group.rows} filter={filter} today={today} />
            </section>
          ))
        )}
      </div>
    </div>
  );
}

/**
 * Where a pointer over a row would drop: the row's right half nests, its upper
 * and lower thirds go before and after it, and its middle band goes the way
 * the row was dragged (after a row below the dragged one, before one above).
 */
function dropPlaceAt(e: DragEvent, row: HTMLElement, canNest: boolean, downwards: boolean): DropPlace {
  const box = row.getBoundingClientRect();
  if (canNest && e.clientX > box.left + box.width * 0.6) return 'inside';
  const y = (e.clientY - box.top) / Math.max(1, box.height);
  if (y < 1 / 3) return 'before';
  if (y > 2 / 3) return 'after';
  return downwards ? 'after' : 'before';
}

function TaskRows({ model, listId, label, rows, filter, today }: { model: AppModel; listId: string; label: string; rows: TaskRow[]; filter: RowFilter; today: string }) {
  const state = model.state;
  const [dragId, setDragId] = useState<string | null>(null);
  // The last task opened stays drawn after its panel closes, for the focus to come back to.
  const lastSelected = useRef<string | null>(null);
  if (state.selectedTaskId) lastSelected.current = state.selectedTaskId;
  // A task dragged while a pass gives it Google's id is still the one dragged.
  const draggedId = dragId === null ? null : model.currentTaskId(dragId);
  const keys = useMemo(() => rows.map((r) => model.rowKey(r.task.id)), [rows]);
  const shown = useRowWindow({
    keys,
    estimate: ROW_ESTIMATE,
    pinned: [state.selectedTaskId, lastSelected.current, draggedId].map((id) => id && model.rowKey(id)),
    focusTarget: (row) => row.querySelector<HTMLElement>('.merl-task-open'),
  });
  const [over, setOver] = useState<{ id: string; place: DropPlace } | null>(null);
  const visible = rowVisibility(filter);
  const dragIndex = draggedId === null ? -1 : rows.findIndex((r) => r.task.id === draggedId);

  const drop = (target: TaskRecord, place: DropPlace) => {
    const dragged = draggedId ? state.snapshot.tasks.find((t) => t.id === draggedId) : undefined;
    setDragId(null);
    setOver(null);
    if (!dragged || dragged.task_list_id !== listId) return;
    const moveTo = dropTarget(state.snapshot.tasks, listId, state.moves, dragged.id, target.id, place, visible);
    if (moveTo) void model.moveTask(dragged, moveTo);
  };

  // Alt+Up and Alt+Down move a task past its neighbour at the same level.
  const step = (row: TaskRow, delta: -1 | 1) => {
    const siblings = rows.filter((r) => r.depth === row.depth && r.task.parent === row.task.parent);
    const neighbour = siblings[siblings.findIndex((r) => r.task.id === row.task.id) + delta];
    if (!neighbour) return;
    const place = dropTarget(state.snapshot.tasks, listId, state.moves, row.task.id, neighbour.task.id, delta < 0 ? 'before' : 'after', visible);
    if (place) void model.moveTask(row.task, place);
  };

  // Completing moves the focus on to the next row, as the completed one leaves.
  const complete = (row: TaskRow, index: number) => {
    const completing = !row.task.completed;
    const next = rows[index + 1]?.task.id ?? rows[index - 1]?.task.id ?? null;
    void model.toggleCompleted(row.task);
    if (completing && !filter.showCompleted) focusRow(next);
  };

  // The rows' listeners are the list's own (one set for every row, found from the event's
  // target), so a row drawn as the list scrolls adds no listener and no closure, and a
  // row is drawn again only when what it shows changes (RowItem).
  const rowAt = (e: Event): { li: HTMLElement; row: TaskRow; index: number } | null => {
    const li = (e.target as Element | null)?.closest?.<HTMLElement>('li.merl-task-row');
    if (!li || !(e.currentTarget as HTMLElement).contains(li)) return null;
    const index = Number(li.dataset.index);
    const row = rows[index];
    return row && row.task.id === li.dataset.taskId ? { li, row, index } : null;
  };
  // Only a top-level row without a hidden parent can take a subtask.
  const placeAt = (e: DragEvent, at: { li: HTMLElement; row: TaskRow; index: number }) =>
    dropPlaceAt(e, at.li, at.row.depth === 0 && at.row.task.parent === null, dragIndex >= 0 && dragIndex < at.index);
  // Entering takes the drop as well as moving over: a drop straight after the
  // pointer reaches the row, before any move over it, still lands.
  const takeDrop = (e: DragEvent) => {
    const at = rowAt(e);
    if (!at) return;
    e.preventDefault();
    const place = placeAt(e, at);
    if (over?.id !== at.row.task.id || over.place !== place) setOver({ id: at.row.task.id, place });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const at = (e.target as Element).classList?.contains('merl-task-open') ? rowAt(e) : null;
    if (!at) return;
    const { row, index } = at;
    const task = row.task;
    if ((e.key === ']' || e.key === '[') && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void moveBy(model, task, e.key === ']' ? 'indent' : 'outdent', visible);
    } else if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && e.altKey) {
      e.preventDefault();
      step(row, e.key === 'ArrowUp' ? -1 : 1);
    } else if (shown.moveFocusByKey(e, index)) {
      // Moved to the next row, an end of the list or a page on.
    } else if (e.key === ' ' && !e.ctrlKey && !e.altKey) {
      // Space completes; Enter opens.
      e.preventDefault();
      complete(row, index);
    } else if (e.key === 'Delete' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
      // Deleted with the undo toast; the keyboard goes on to the next row.
      e.preventDefault();
      const next = neighbourRowId(task.id);
      void model.deleteTask(task, 'main_button').then(() => focusRowSoon(next));
    } else if (e.key === 'Escape' && task.id === state.selectedTaskId) {
      model.selectTask(null);
    }
  };

  const onClick = (e: MouseEvent) => {
    const button = (e.target as Element).closest?.('.merl-completion, .merl-task-open');
    const at = button ? rowAt(e) : null;
    if (!button || !at) return;
    if (button.classList.contains('merl-completion')) complete(at.row, at.index);
    else model.selectTask(at.row.task.id === state.selectedTaskId ? null : at.row.task.id);
  };

  const windowEvents = shown.container;
  return (
    <ul
      class="flex flex-col gap-xxs mt-md"
      aria-label={label}
      {...windowEvents}
      onClick={onClick}
      onKeyDown={onKeyDown}
      onDragStart={(e) => {
        const at = rowAt(e);
        if (at) {
          e.dataTransfer?.setData('text/plain', at.row.task.id);
          if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
          setDragId(at.row.task.id);
        }
        windowEvents.onDragStart();
      }}
      onDragEnd={() => {
        setDragId(null);
        setOver(null);
        windowEvents.onDragEnd();
      }}
      onDragEnter={takeDrop}
      onDragOver={takeDrop}
      onDrop={(e) => {
        const at = rowAt(e);
        if (at) {
          e.preventDefault();
          drop(at.row.task, placeAt(e, at));
        }
        windowEvents.onDrop();
      }}
    >
      {shown.parts.map((part) => {
        if (part.kind === 'gap') return shown.filler(part, 'li');
        const { index } = part;
        const row = rows[index];
        return (
          <RowItem
            key={model.rowKey(row.task.id)}
            model={model}
            row={row}
            today={today}
            selected={row.task.id === state.selectedTaskId}
            dragging={row.task.id === draggedId}
            dropPlace={over && over.id === row.task.id && draggedId !== row.task.id ? over.place : null}
            index={index}
            count={rows.length}
            tabStop={shown.tabStop(index)}
            lang={model.lang}
            putBack={model.putBackTasks().has(row.task.id)}
          />
        );
      })}
    </ul>
  );
}

interface RowProps {
  model: AppModel;
  row: TaskRow;
  today: string;
  selected: boolean;
  dragging: boolean;
  dropPlace: DropPlace | null;
  index: number;
  count: number;
  /** The open button's tabIndex: the list is one Tab stop. */
  tabStop: 0 | -1;
  /** The interface's language, which the row's words follow. */
  lang: string;
  /** Whether a change of the task that Google refused was put back and not yet seen. */
  putBack: boolean;
}

/** A task row drawn again only when one of its values changes (its events are the list's). */
class RowItem extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps): boolean {
    const now = this.props as unknown as Record<string, unknown>;
    const then = next as unknown as Record<string, unknown>;
    return Object.keys(then).some((k) => then[k] !== now[k]);
  }
  render() {
    return taskRowView(this.props);
  }
}

// The row's marks (the ring, the due date's calendar, the arrow) are drawn by the stylesheet
// with borders, rather than as an SVG element tree in every row; the row is
// drawn by its RowItem directly, with no component of its own.
function taskRowView({ model, row, today, selected, dragging, dropPlace, index, count, tabStop, putBack }: RowProps) {
  const { task } = row;
  const state = dueState(task.due, today);
  const dueClass = task.completed ? '' : state === 'overdue' ? 'bg-rose-50 text-rose-700 dark:bg-rose-400/10 dark:text-rose-200' : state === 'today' ? 'bg-blue-50 text-blue-700 dark:bg-blue-400/10 dark:text-blue-200' : '';
  let classes = 'merl-task-row cursor-grab';
  if (row.depth) classes += ' is-nested';
  if (selected) classes += ' is-selected';
  if (task.completed) classes += ' is-completed';
  if (dragging) classes += ' opacity-50';
  if (dropPlace) classes += ` merl-drop-${dropPlace}`;
  return (
    <li class={classes} draggable data-task-id={task.id} data-depth={row.depth} data-index={index} data-window-index={index} aria-posinset={index + 1} aria-setsize={count} data-drop={dropPlace ?? undefined}>
      <button
        type="button"
        tabIndex={-1}
        class="merl-completion flex items-center justify-center shrink-0 text-muted-soft"
        role="checkbox"
        aria-checked={task.completed ? 'true' : 'false'}
        aria-label={task.completed ? model.t('markIncomplete') : model.t('markComplete')}
      >
        {task.completed ? (
          <span class="bg-primary text-white rounded-full flex items-center justify-center">
            <IconCheck size={18} stroke-width={2.4} />
          </span>
        ) : (
          <span class="merl-ring" aria-hidden="true" />
        )}
      </button>
      <button type="button" class="merl-task-open" tabIndex={tabStop} aria-keyshortcuts="Space Delete Control+] Control+[ Alt+ArrowUp Alt+ArrowDown">
        {/* The name is the row's visible text, after what the button does. */}
        <span class="sr-only">{`${model.t('openTask')}: `}</span>
        <span class="merl-task-title flex-1 min-w-0">
          <span class={task.completed ? 'line-through' : ''}>{task.title}</span>
          {task.notes && task.notes.trim() && <IconNote size={14} class="merl-task-note" aria-label={model.t('hasNotes')} />}
        </span>
        <span class="merl-task-meta">
          {putBack && (
            <span class="merl-put-back" data-testid="put-back">
              {model.t('listPutBack')}
            </span>
          )}
          {task.due && task.due.trim() && <span class={`merl-due-label${dueClass ? ' text-caption ' + dueClass : ''}`}>{formatDue(task.due, today, model.lang)}</span>}
        </span>
        <span class="merl-row-arrow shrink-0" aria-hidden="true" />
      </button>
    </li>
  );
}
