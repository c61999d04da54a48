// The calendar: a month of the current list's due tasks and the account's events.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { formatDay, keyToDate, monthGrid, monthName, monthTitle, parseDue, weekdayNames, weekStart, type DueParts } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { visibleListTasks } from '../lib/tasks';
import type { CalendarEventRecord, TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconChevronDown, IconChevronLeft, IconChevronRight } from './icons';
import { Popover } from './Popover';
import { eventsByDay, startDay } from '../lib/calendarEvents';
import { listColorOf } from '../lib/prefs';
import { CalendarAgenda, CalendarChooser, DayEvents, EventChip, EventEditor, eventColor, useMonthEvents } from './CalendarEvents';
import type { CalendarEvent, CalendarListEntry } from '../lib/calendarEvents';
import { useSurfaceState } from './SurfaceDialogs';

/** Items a day cell shows before "N more". */
const DAY_ITEMS = 3;

interface DayMoreProps {
  model: AppModel;
  date: string;
  count: number;
  open: boolean;
  events: CalendarEvent[];
  tasks: TaskRecord[];
  calendars: CalendarListEntry[];
  onOpen: (open: boolean) => void;
  onEvent: (event: CalendarEvent) => void;
}

/**
 * "N more" under a busy day: a button that opens the day's whole list beside it,
 * its events, then its tasks. The focus goes to the list's first item; Escape, a press
 * outside or Tab past its end closes it.
 */
function DayMore({ model, date, count, open, events, tasks, calendars, onOpen, onEvent }: DayMoreProps) {
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const day = formatDay(date, model.lang);
  // Before the next key can arrive, so that it reaches the list.
  useLayoutEffect(() => {
    if (open) list.current?.querySelector<HTMLElement>('button')?.focus();
  }, [open]);
  const close = () => onOpen(false);
  const choose = (run: () => void) => {
    onOpen(false);
    run();
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        class="merl-day-more app-focus-ring block w-full text-left truncate text-[10px] text-muted rounded px-xxs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated"
        aria-haspopup="dialog"
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => onOpen(!open)}
        data-testid="calendar-more"
      >
        {model.t('calendarMore', { count })}
        <span class="sr-only">{`, ${day}`}</span>
      </button>
      {open && (
        <Popover anchor={button.current} className="merl-month-popover merl-day-popover" label={model.t('calendarDayAll', { date: day })} onClose={close}>
          <div
            onKeyDown={(e) => {
              // Escape as the popover's own handler takes it, for a key that comes before that is in place.
              if (e.key !== 'Escape') return;
              e.stopPropagation();
              close();
              button.current?.focus();
            }}
            onFocusOut={(e) => {
              const next = e.relatedTarget as Node | null;
              if (next && !(e.currentTarget as HTMLElement).contains(next)) close();
            }}
            data-testid="calendar-day-list"
          >
            <h3 class="merl-day-popover-title">{model.t('calendarDayAll', { date: day })}</h3>
            <ul ref={list} class="merl-day-popover-list">
              {events.map((event) => (
                <li key={`${event.calendar_id}/${event.id}`}>
                  <EventChip event={event} color={eventColor(event, calendars)} lang={model.lang} onOpen={() => choose(() => onEvent(event))} />
                </li>
              ))}
              {tasks.map((task) => (
                <li key={task.id}>
                  <button type="button" class={`merl-day-popover-task${task.completed ? ' line-through' : ''}`} data-task-id={task.id} onClick={() => choose(() => model.selectTask(task.id))}>
                    {task.title}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </Popover>
      )}
    </>
  );
}

export function CalendarView({ model }: { model: AppModel }) {
  const today = useToday();
  const [year, setYear] = useState(() => keyToDate(today).getFullYear());
  const [month, setMonth] = useState(() => keyToDate(today).getMonth());
  const [pickerOpen, setPickerOpen] = useState(false);
  const titleRef = useRef<HTMLButtonElement>(null);
  const monthKey = `${year}-${String(month + 1).padStart(2, '0')}`;
  const firstDay = weekStart(model.lang);
  const { prefs } = useSurfaceState(model.surfaces);
  const monthEvents = useMonthEvents(model.surfaces, monthKey, prefs.calendars);
  const [editing, setEditing] = useState<CalendarEventRecord | null>(null);
  const eventDays = eventsByDay(monthEvents.events);

  const state = model.state;
  // Each due date read once: the tasks by day, and the month's for the side column.
  const { byDay, monthTasks } = useMemo(() => {
    const byDay = new Map<string, TaskRecord[]>();
    const monthTasks: Array<{ task: TaskRecord; due: DueParts }> = [];
    for (const task of visibleListTasks(state)) {
      const due = parseDue(task.due);
      if (!due) continue;
      const day = byDay.get(due.date);
      if (day) day.push(task);
      else byDay.set(due.date, [task]);
      if (due.date.startsWith(monthKey)) monthTasks.push({ task, due });
    }
    return { byDay, monthTasks };
  }, [state.snapshot.tasks, state.listId, state.query, state.settings.showCompletedTasks, monthKey]);
  const [dayOpen, setDayOpen] = useState<string | null>(null);
  const colors = new Map<string, string>();
  const colorOf = (listId: string) => {
    let color = colors.get(listId);
    if (color === undefined) colors.set(listId, (color = listColorOf(state.snapshot.task_lists, prefs, listId)));
    return color;
  };
  const shift = (delta: number) => {
    const d = new Date(year, month + delta, 1);
    setYear(d.getFullYear());
    setMonth(d.getMonth());
  };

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
        <MonthPicker
          model={model}
          anchor={titleRef.current}
          year={year}
          month={month}
          today={today}
          onYear={setYear}
          onPick={(m) => {
            setMonth(m);
            setPickerOpen(false);
          }}
          onThisMonth={() => {
            setYear(keyToDate(today).getFullYear());
            setMonth(keyToDate(today).getMonth());
            setPickerOpen(false);
          }}
          onClose={() => setPickerOpen(false)}
        />
      )}
      <div class="merl-calendar-layout gap-lg">
        <div class="merl-calendar-grid grid grid-cols-7 border rounded-lg overflow-hidden">
          {weekdayNames(model.lang, firstDay).map((name) => (
            <div key={name} class="text-caption text-muted px-xs py-xxs border-b border-hairline dark:border-surface-tint">
              {name}
            </div>
          ))}
          {monthGrid(year, month, firstDay).map((day) => {
            const dayTasks = byDay.get(day.key) ?? [];
            const dayEvents = eventDays.get(day.key) ?? [];
            // Three items a day: events first, then tasks; the rest behind "N more".
            const shownEvents = Math.min(DAY_ITEMS, dayEvents.length);
            const shownTasks = dayTasks.slice(0, DAY_ITEMS - shownEvents);
            const hidden = dayEvents.length + dayTasks.length - shownEvents - shownTasks.length;
            return (
              <div key={day.key} data-date={day.key} data-outside-month={day.outside ? 'true' : undefined} data-scroll-start={day.key === today ? 'true' : undefined} class={`merl-calendar-day min-h-20 p-xxs border-b border-r border-hairline/50 dark:border-surface-tint/40${day.key === today ? ' is-today' : ''}`}>
                {/* A day of the next or previous month shows its number muted, not faded: faded text would not read. */}
                <div class={`text-caption${day.outside && day.key !== today ? ' text-muted' : ''}`}>{day.day}</div>
                <DayEvents lang={model.lang} events={dayEvents} calendars={monthEvents.calendars} limit={DAY_ITEMS} onOpen={setEditing} />
                {shownTasks.map((task) => (
                  <button type="button" key={task.id} class="app-focus-ring block w-full text-left truncate text-[11px] rounded px-xxs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={() => model.selectTask(task.id)}>
                    {task.title}
                  </button>
                ))}
                {hidden > 0 && (
                  <DayMore
                    model={model}
                    date={day.key}
                    count={hidden}
                    open={dayOpen === day.key}
                    events={dayEvents}
                    tasks={dayTasks}
                    calendars={monthEvents.calendars}
                    onOpen={(on) => setDayOpen(on ? day.key : null)}
                    onEvent={setEditing}
                  />
                )}
              </div>
            );
          })}
        </div>
        <aside>
          <CalendarAgenda
            lang={model.lang}
            today={today}
            heading={model.t('calendarDueTasks')}
            empty={model.t('calendarNoDue')}
            tasks={monthTasks.map(({ task, due }) => ({ id: task.id, title: task.title, date: due.date, time: due.time, due: task.due, color: colorOf(task.task_list_id) }))}
            events={monthEvents.events.filter((e) => startDay(e)?.startsWith(monthKey))}
            calendars={monthEvents.calendars}
            error={monthEvents.error}
            onTask={(id) => model.selectTask(id)}
            onEvent={setEditing}
          />
          <div class="mt-md">
            <CalendarChooser lang={model.lang} calendars={monthEvents.calendars} chosen={prefs.calendars} onChange={(ids) => void model.surfaces.setPrefs({ calendars: ids })} />
          </div>
        </aside>
      </div>
      {editing && (
        <EventEditor
          lang={model.lang}
          surfaces={model.surfaces}
          today={today}
          event={editing}
          color={eventColor(editing, monthEvents.calendars)}
          onClose={() => setEditing(null)}
          onChanged={(updated) => monthEvents.replace(editing, updated)}
        />
      )}
    </div>
  );
}

interface MonthPickerProps {
  model: AppModel;
  anchor: HTMLElement | null;
  year: number;
  month: number;
  today: string;
  onYear: (year: number) => void;
  onPick: (month: number) => void;
  onThisMonth: () => void;
  onClose: () => void;
}

/** The popover under the month title: a year, then one of its twelve months. */
function MonthPicker({ model, anchor, year, month, today, onYear, onPick, onThisMonth, onClose }: MonthPickerProps) {
  const thisMonth = today.slice(0, 7);
  return (
    <Popover anchor={anchor} className="merl-month-popover" label={model.t('calendarPickMonth')} onClose={onClose}>
      <div class="merl-month-year">
        <button type="button" aria-label={model.t('calendarPrevYear')} disabled={year <= 1970} onClick={() => onYear(year - 1)}>
          <IconChevronLeft size={14} />
        </button>
        <select aria-label="year" value={String(year)} onChange={(e) => onYear(Number((e.target as HTMLSelectElement).value))}>
          {Array.from({ length: 21 }, (_, i) => year - 10 + i).map((y) => (
            <option key={y} value={String(y)}>
              {model.lang === 'zh' ? `${y}年` : y}
            </option>
          ))}
        </select>
        <button type="button" aria-label={model.t('calendarNextYear')} disabled={year >= 2100} onClick={() => onYear(year + 1)}>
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
              onClick={() => onPick(m)}
            >
              {monthName(m, model.lang)}
            </button>
          );
        })}
      </div>
      <div class="merl-month-footer">
        <button
          type="button"
          onClick={onThisMonth}
        >
          {model.t('calendarThisMonth')}
        </button>
      </div>
    </Popover>
  );
}
