// The calendar: a month of the current list's due tasks and the account's events.
import { useRef, useState } from 'preact/hooks';
import { formatDue, keyToDate, monthGrid, monthName, monthTitle, parseDue, weekdayNames } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { visibleListTasks } from '../lib/tasks';
import type { CalendarEventRecord, TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconChevronDown, IconChevronLeft, IconChevronRight } from './icons';
import { Popover } from './Popover';
import { eventsByDay, startDay } from '../lib/calendarEvents';
import { listColorOf } from '../lib/prefs';
import { CalendarAgenda, CalendarChooser, DayEvents, EventEditor, eventColor, useMonthEvents } from './CalendarEvents';
import { useSurfaceState } from './SurfaceDialogs';

export function CalendarView({ model }: { model: AppModel }) {
  const today = useToday();
  const [year, setYear] = useState(() => keyToDate(today).getFullYear());
  const [month, setMonth] = useState(() => keyToDate(today).getMonth());
  const [pickerOpen, setPickerOpen] = useState(false);
  const titleRef = useRef<HTMLButtonElement>(null);
  const monthKey = `${year}-${String(month + 1).padStart(2, '0')}`;
  const { prefs } = useSurfaceState(model.surfaces);
  const monthEvents = useMonthEvents(model.surfaces, monthKey, prefs.calendars);
  const [editing, setEditing] = useState<CalendarEventRecord | null>(null);
  const eventDays = eventsByDay(monthEvents.events);

  const tasks = visibleListTasks(model.state);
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
          {weekdayNames(model.lang).map((name) => (
            <div key={name} class="text-caption text-muted px-xs py-xxs border-b border-hairline dark:border-surface-tint">
              {name}
            </div>
          ))}
          {monthGrid(year, month).map((day) => (
            <div key={day.key} data-date={day.key} data-outside-month={day.outside ? 'true' : undefined} class={`merl-calendar-day min-h-20 p-xxs border-b border-r border-hairline/50 dark:border-surface-tint/40${day.key === today ? ' is-today' : ''}`}>
              {/* A day of the next or previous month shows its number muted, not faded: faded text would not read. */}
              <div class={`text-caption${day.outside && day.key !== today ? ' text-muted' : ''}`}>{day.day}</div>
              <DayEvents lang={model.lang} events={eventDays.get(day.key) ?? []} calendars={monthEvents.calendars} limit={3} onOpen={setEditing} />
              {(byDay.get(day.key) ?? []).slice(0, Math.max(0, 3 - (eventDays.get(day.key) ?? []).length)).map((task) => (
                <button type="button" key={task.id} class="app-focus-ring block w-full text-left truncate text-[11px] rounded px-xxs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={() => model.selectTask(task.id)}>
                  {task.title}
                </button>
              ))}
              {(byDay.get(day.key) ?? []).length + Math.min(3, (eventDays.get(day.key) ?? []).length) > 3 && (
                <div class="text-[10px] text-muted px-xxs">
                  {model.t('calendarMore', { count: (byDay.get(day.key) ?? []).length + (eventDays.get(day.key) ?? []).length - 3 })}
                </div>
              )}
            </div>
          ))}
        </div>
        <aside>
          <CalendarAgenda
            lang={model.lang}
            today={today}
            heading={model.t('calendarDueTasks')}
            empty={model.t('calendarNoDue')}
            tasks={monthTasks.map((task) => ({ id: task.id, title: task.title, date: parseDue(task.due)?.date ?? '', time: parseDue(task.due)?.time ?? null, label: formatDue(task.due, today, model.lang), color: listColorOf(model.state.snapshot.task_lists, prefs, task.task_list_id) }))}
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
