// The board, calendar and sync-status views.
import { useEffect, useRef, useState } from 'preact/hooks';
import { dueState, formatSyncedAt, formatDue, keyToDate, monthGrid, monthName, monthTitle, parseDue, weekdayNames } from '../lib/dates';
import { errorText, invoke } from '../lib/bridge';
import type { AppModel } from '../lib/model';
import { matchesQuery } from '../lib/tasks';
import type { QueueStatus, TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconAlert, IconCheck, IconChevronDown, IconChevronLeft, IconChevronRight, IconCloudOff, IconSync } from './icons';
import { EmptyState } from './ListView';
import { Popover } from './Popover';

/** Board columns: overdue or due today, due within a week, and the rest. */
export function boardColumn(task: TaskRecord, today: string): 'high' | 'medium' | 'other' {
  const state = dueState(task.due, today);
  if (state === 'overdue' || state === 'today') return 'high';
  if (state === 'soon') return 'medium';
  return 'other';
}

function visibleTasks(model: AppModel): TaskRecord[] {
  const { snapshot, listId, query, settings } = model.state;
  return snapshot.tasks.filter((t) => t.task_list_id === listId && (settings.showCompletedTasks || !t.completed) && matchesQuery(t, query));
}

export function BoardView({ model }: { model: AppModel }) {
  const today = useToday();
  const tasks = visibleTasks(model);
  const columns: Array<{ id: 'high' | 'medium' | 'other'; title: string }> = [
    { id: 'high', title: model.t('boardHigh') },
    { id: 'medium', title: model.t('boardMedium') },
    { id: 'other', title: model.t('boardOther') },
  ];
  return (
    <div class="merl-workspace merl-board-workspace">
      <div class="grid grid-cols-1 md:grid-cols-3 gap-md">
        {columns.map((column) => {
          const cards = tasks.filter((t) => boardColumn(t, today) === column.id);
          return (
            <section key={column.id} data-board-priority={column.id} class="rounded-xl min-w-0">
              <div class="flex items-center justify-between">
                <h2>{column.title}</h2>
                <span class="text-caption text-muted tabular-nums">{cards.length}</span>
              </div>
              <div class="space-y-xs mt-sm">
                {cards.length === 0 && <EmptyState compact title={model.t('boardEmpty')} text="" />}
                {cards.map((task) => (
                  <button
                    type="button"
                    key={task.id}
                    data-board-card
                    class={`w-full text-left rounded-md border p-sm block${task.id === model.state.selectedTaskId ? ' ring-2 ring-primary/10' : ''}`}
                    onClick={() => model.selectTask(task.id)}
                  >
                    <div class={`text-title-md break-words${task.completed ? ' line-through text-muted' : ''}`}>{task.title}</div>
                    {task.due && <div class="text-caption text-muted mt-xxs">{formatDue(task.due, today, model.lang)}</div>}
                  </button>
                ))}
              </div>
            </section>
          );
        })}
      </div>
    </div>
  );
}

interface CalendarEvent {
  id: string;
  calendar_id: string;
  title: string;
  start: string | null;
  all_day: boolean;
  color: string | null;
}

export function CalendarView({ model }: { model: AppModel }) {
  const today = useToday();
  const [year, setYear] = useState(() => keyToDate(today).getFullYear());
  const [month, setMonth] = useState(() => keyToDate(today).getMonth());
  const [pickerOpen, setPickerOpen] = useState(false);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [eventsError, setEventsError] = useState<string | null>(null);
  const titleRef = useRef<HTMLButtonElement>(null);
  const monthKey = `${year}-${String(month + 1).padStart(2, '0')}`;

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const calendars = await invoke<Array<{ id: string }>>('google_calendar_lists');
        const found = await invoke<CalendarEvent[]>('google_calendar_events', { month: monthKey, calendarIds: calendars.map((c) => c.id) });
        if (!cancelled) {
          setEvents(found);
          setEventsError(null);
        }
      } catch (error) {
        if (!cancelled) {
          setEvents([]);
          setEventsError(errorText(error));
        }
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [monthKey]);

  const tasks = visibleTasks(model);
  const byDay = new Map<string, TaskRecord[]>();
  for (const task of tasks) {
    const due = parseDue(task.due);
    if (!due) continue;
    byDay.set(due.date, [...(byDay.get(due.date) ?? []), task]);
  }
  const shift = (delta: number) => {
    const d = new Date(year, month + delta, 1);
    setYear(d.getFullYear());
    setMonth(d.getMonth());
  };
  const monthTasks = tasks.filter((t) => parseDue(t.due)?.date.startsWith(monthKey));
  const thisMonth = today.slice(0, 7);

  return (
    <div class="merl-workspace merl-calendar-workspace">
      <div class="merl-month-toolbar mb-md">
        <button ref={titleRef} type="button" class="merl-month-title text-title-lg px-xxs" aria-expanded={pickerOpen ? 'true' : 'false'} onClick={() => setPickerOpen(!pickerOpen)}>
          {monthTitle(year, month, model.lang)}
          <IconChevronDown size={16} />
        </button>
        <div class="merl-month-arrows">
          <button type="button" aria-label={model.t('calendarPrevMonth')} onClick={() => shift(-1)}>
            <IconChevronLeft size={14} />
          </button>
          <button type="button" aria-label={model.t('calendarNextMonth')} onClick={() => shift(1)}>
            <IconChevronRight size={14} />
          </button>
        </div>
        <button
          type="button"
          class="merl-month-today"
          onClick={() => {
            setYear(keyToDate(today).getFullYear());
            setMonth(keyToDate(today).getMonth());
          }}
        >
          {model.t('calendarToday')}
        </button>
      </div>
      {pickerOpen && (
        <Popover anchor={titleRef.current} className="merl-month-popover" label={model.t('calendarPickMonth')} onClose={() => setPickerOpen(false)}>
          <div class="merl-month-year">
            <button type="button" aria-label={model.t('calendarPrevYear')} disabled={year <= 1970} onClick={() => setYear(year - 1)}>
              <IconChevronLeft size={14} />
            </button>
            <select aria-label="year" value={String(year)} onChange={(e) => setYear(Number((e.target as HTMLSelectElement).value))}>
              {Array.from({ length: 21 }, (_, i) => year - 10 + i).map((y) => (
                <option key={y} value={String(y)}>
                  {model.lang === 'zh' ? `${y}年` : y}
                </option>
              ))}
            </select>
            <button type="button" aria-label={model.t('calendarNextYear')} disabled={year >= 2100} onClick={() => setYear(year + 1)}>
              <IconChevronRight size={14} />
            </button>
          </div>
          <div class="merl-month-grid">
            {Array.from({ length: 12 }, (_, m) => {
              const key = `${year}-${String(m + 1).padStart(2, '0')}`;
              return (
                <button
                  type="button"
                  key={m}
                  aria-current={key === thisMonth ? 'date' : undefined}
                  aria-pressed={m === month ? 'true' : 'false'}
                  onClick={() => {
                    setMonth(m);
                    setPickerOpen(false);
                  }}
                >
                  {monthName(m, model.lang)}
                </button>
              );
            })}
          </div>
          <div class="merl-month-footer">
            <button
              type="button"
              onClick={() => {
                setYear(keyToDate(today).getFullYear());
                setMonth(keyToDate(today).getMonth());
                setPickerOpen(false);
              }}
            >
              {model.t('calendarThisMonth')}
            </button>
          </div>
        </Popover>
      )}
      <div class="merl-calendar-layout gap-lg">
        <div class="merl-calendar-grid grid grid-cols-7 border rounded-lg overflow-hidden">
          {weekdayNames(model.lang).map((name) => (
            <div key={name} class="text-caption text-muted px-xs py-xxs border-b border-hairline dark:border-surface-tint">
              {name}
            </div>
          ))}
          {monthGrid(year, month).map((day) => (
            <div key={day.key} class={`merl-calendar-day min-h-20 p-xxs border-b border-r border-hairline/50 dark:border-surface-tint/40${day.key === today ? ' is-today' : ''}${day.outside ? ' opacity-50' : ''}`}>
              <div class="text-caption">{day.day}</div>
              {(byDay.get(day.key) ?? []).slice(0, 3).map((task) => (
                <button type="button" key={task.id} class="block w-full text-left truncate text-[11px] rounded px-xxs hover:bg-surface-strong" onClick={() => model.selectTask(task.id)}>
                  {task.title}
                </button>
              ))}
              {(byDay.get(day.key) ?? []).length > 3 && <div class="text-[10px] text-muted px-xxs">{model.t('calendarMore', { count: (byDay.get(day.key) ?? []).length - 3 })}</div>}
            </div>
          ))}
        </div>
        <aside>
          <h2 class="text-title-md mb-sm">{model.t('calendarDueTasks')}</h2>
          <div class="space-y-xxs">
            {monthTasks.length === 0 && <p class="text-caption text-muted">{model.t('calendarNoDue')}</p>}
            {monthTasks.map((task) => (
              <button type="button" key={task.id} class="merl-event-row block w-full text-left rounded p-xs hover:bg-surface-strong" onClick={() => model.selectTask(task.id)}>
                <div class="text-title-md truncate">{task.title}</div>
                <div class="text-caption text-muted">{formatDue(task.due, today, model.lang)}</div>
              </button>
            ))}
          </div>
          <div class="space-y-xxs mt-md">
            <h3 class="text-caption text-muted">{model.t('calendarEvents')}</h3>
            {events.length === 0 && <p class="text-caption text-muted break-words">{eventsError ?? model.t('calendarNoEvents')}</p>}
            {events.map((event) => (
              <div key={`${event.calendar_id}/${event.id}`} class="merl-event-row rounded p-xs">
                <div class="text-title-md truncate">{event.title}</div>
                <div class="text-caption text-muted">{event.start ?? ''}</div>
              </div>
            ))}
          </div>
        </aside>
      </div>
    </div>
  );
}

export function SyncView({ model }: { model: AppModel }) {
  const { sync, snapshot } = model.state;
  const [queue, setQueue] = useState<QueueStatus | null>(null);
  useEffect(() => {
    let cancelled = false;
    invoke<QueueStatus>('sync_queue_status').then(
      (q) => !cancelled && setQueue(q),
      () => !cancelled && setQueue(null),
    );
    return () => {
      cancelled = true;
    };
  }, [sync.running, snapshot.pending_count]);

  const failed = sync.status !== null && sync.status !== 'ok';
  const symbolClass = sync.running ? '' : failed ? ' is-error' : sync.status === 'ok' ? ' is-complete' : '';
  const heading = sync.running ? model.t('syncStateRunning') : sync.offline ? model.t('syncStateOffline') : failed ? model.t('syncStateError') : model.t('syncStateIdle');
  const counts: Array<[string, number, string]> = [
    [model.t('syncCountWaiting'), queue?.waiting_count ?? snapshot.pending_count, 'text-warning'],
    [model.t('syncCountSyncing'), queue?.syncing_count ?? 0, 'text-primary'],
    [model.t('syncCountCompleted'), queue?.completed_count ?? 0, 'text-success'],
    [model.t('syncCountFailed'), queue?.failed_count ?? 0, 'text-error'],
  ];
  return (
    <div class="merl-workspace merl-sync-workspace">
      <div class="merl-sync-column">
        <div class="merl-sync-heading">
          <div>
            <h1>{model.t('syncViewTitle')}</h1>
            <p>{model.t('syncViewText')}</p>
          </div>
          <button type="button" class="flex items-center gap-xs rounded px-sm h-8 bg-primary hover:bg-primary-active text-white text-caption" onClick={() => void model.syncNow()} disabled={sync.running}>
            <IconSync size={14} class={sync.running ? 'animate-spin' : ''} />
            {model.t('syncNow')}
          </button>
        </div>
        <div class="merl-sync-panel">
          <div class="merl-sync-summary">
            <div class={`merl-sync-symbol${symbolClass}`}>
              {sync.running ? <IconSync size={22} class="animate-spin" /> : sync.offline ? <IconCloudOff size={22} /> : failed ? <IconAlert size={22} /> : <IconCheck size={22} />}
            </div>
            <div class="min-w-0">
              <h2>{heading}</h2>
              <p>{sync.message ?? formatSyncedAt(snapshot.last_synced_at, Date.now(), model.lang)}</p>
            </div>
          </div>
          <dl class="merl-sync-counts">
            {counts.map(([label, value, tone]) => (
              <div key={label}>
                <dt>
                  <span class={`merl-sync-dot ${tone}`} />
                  {label}
                </dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </div>
      </div>
    </div>
  );
}
