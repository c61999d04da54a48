// Calendar events in the month view: loading the chosen calendars' events,
// the chips on the grid, the calendar chooser and the event editor.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/bridge';
import { backgroundForWhiteText } from '../lib/contrast';
import { editOf, endAfter, eventDays as eventDaysOf, lengthAfter, shownCalendars, timeRange, updateInput, type CalendarEvent, type CalendarListEntry, type EventEdit, type EventMoment } from '../lib/calendarEvents';
import type { Surfaces } from '../lib/surfaces';
import { formatDate, formatDue } from '../lib/dates';
import type { Lang } from '../lib/i18n';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import { IconCalendar, IconClose, IconTrash } from './icons';
import { useFocusTrap } from './Modal';
import { DateTrigger, TimeTrigger } from './Pickers';
import { useRowWindow } from './rowWindow';

export interface MonthEvents {
  calendars: CalendarListEntry[];
  events: CalendarEvent[];
  error: string | null;
  reload: () => void;
  /** Puts an edited event in place, or removes a deleted one, without a reload. */
  replace: (event: CalendarEvent, updated: CalendarEvent | null) => void;
}

/** The events of the chosen calendars for one month ("YYYY-MM"). */
export function useMonthEvents(surfaces: Surfaces, month: string, chosen: string[] | null): MonthEvents {
  const [calendars, setCalendars] = useState<CalendarListEntry[]>([]);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const chosenKey = chosen ? chosen.join('\n') : '\u0000';
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      try {
        const found = await surfaces.monthEvents(month);
        if (cancelled) return;
        setCalendars(found.calendars);
        setEvents(found.events);
        setError(null);
      } catch (e) {
        if (cancelled) return;
        setEvents([]);
        setError(errorText(e));
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [month, chosenKey, round]);
  return {
    calendars,
    events,
    error,
    reload: () => setRound((r) => r + 1),
    replace: (event, updated) =>
      setEvents((list) => {
        const rest = list.filter((e) => !(e.id === event.id && e.calendar_id === event.calendar_id));
        return updated ? [...rest, updated] : rest;
      }),
  };
}

/** An event's colour: its own, else its calendar's. */
export function eventColor(event: CalendarEvent, calendars: CalendarListEntry[]): string {
  return event.color ?? calendars.find((c) => c.id === event.calendar_id)?.color ?? '#1688ed';
}

export function EventChip({ event, color, lang, onOpen }: { event: CalendarEvent; color: string; lang: Lang; onOpen: () => void }) {
  const time = timeRange(event);
  const label = time ? `${time} ${event.title}` : `${st(lang, 'calendarAllDay')} ${event.title}`;
  if (event.all_day) {
    return (
      <button type="button" class="block w-full text-left truncate text-[11px] rounded-sm px-xxs text-white" style={{ background: backgroundForWhiteText(color) }} title={label} aria-label={label} onClick={onOpen} data-event-id={event.id}>
        {event.title}
      </button>
    );
  }
  return (
    // The name is the chip's visible text (start and title), then the whole time range.
    <button type="button" class="flex items-center gap-xxs w-full text-left text-[11px] rounded px-xxs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated min-w-0" title={label} onClick={onOpen} data-event-id={event.id}>
      <span class="w-1.5 h-1.5 rounded-full shrink-0" style={{ background: color }} />
      <span class="tabular-nums text-muted shrink-0">{time?.slice(0, 5)}</span>{' '}
      <span class="truncate">{event.title}</span>
      <span class="sr-only">{`, ${time}`}</span>
    </button>
  );
}

export function CalendarChooser({ lang, calendars, chosen, onChange }: { lang: Lang; calendars: CalendarListEntry[]; chosen: string[] | null; onChange: (ids: string[]) => void }) {
  const shown = new Set(shownCalendars(calendars, chosen));
  if (calendars.length === 0) return null;
  return (
    <fieldset class="space-y-xxs" data-testid="calendar-chooser">
      <legend class="text-caption text-muted mb-xxs">{st(lang, 'calendarChooser')}</legend>
      {calendars.map((c) => (
        <label key={c.id} class="flex items-center gap-xs text-caption min-w-0">
          <input
            type="checkbox"
            checked={shown.has(c.id)}
            onChange={(e) => {
              const on = (e.target as HTMLInputElement).checked;
              const next = calendars.filter((x) => (x.id === c.id ? on : shown.has(x.id))).map((x) => x.id);
              onChange(next);
            }}
          />
          <span class="merl-list-dot" style={{ color: c.color ?? '#1688ed' }} />
          <span class="truncate">{c.name}</span>
        </label>
      ))}
    </fieldset>
  );
}

/** A day relative to today, with its time when it has one. */
function momentText(moment: EventMoment, today: string, lang: Lang): string {
  const day = formatDate(moment.date, today, lang);
  return moment.time ? `${day} ${moment.time}` : day;
}

export interface EventEditorProps {
  lang: Lang;
  surfaces: Surfaces;
  today: string;
  event: CalendarEvent;
  color: string;
  onClose: () => void;
  onChanged: (updated: CalendarEvent | null) => void;
}

export function EventEditor({ lang, surfaces, today, event, color, onClose, onChanged }: EventEditorProps) {
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  const [edit, setEdit] = useState<EventEdit>(() => editOf(event));
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, onClose);
  const length = lengthAfter(event, edit);
  const end = endAfter(event, edit);
  const input = updateInput(event, edit);
  const changed = input.title !== null || input.date !== null;

  const save = async (e: Event) => {
    e.preventDefault();
    if (!changed || !edit.title.trim() || !edit.date) return;
    setWorking(true);
    setError(null);
    try {
      const updated = await surfaces.updateEvent(input);
      onChanged(updated);
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setWorking(false);
    }
  };
  const remove = async () => {
    setWorking(true);
    setError(null);
    try {
      await surfaces.deleteEvent(event);
      onChanged(null);
      onClose();
    } catch (err) {
      setError(errorText(err));
      setConfirming(false);
    } finally {
      setWorking(false);
    }
  };

  return (
    <div class="app-modal-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel shadow-panel w-full max-w-md overflow-hidden outline-none" role="dialog" aria-modal="true" aria-label={t('calendarEditTitle')} data-testid="event-editor">
        <div class="flex items-center justify-between px-lg py-sm border-b border-hairline dark:border-surface-tint">
          <h2 class="text-title-md flex items-center gap-xs">
            <span class="merl-list-dot" style={{ color }} />
            {t('calendarEditTitle')}
          </h2>
          <button type="button" class="merl-icon-action" aria-label={t('calendarClose')} onClick={onClose}>
            <IconClose size={16} />
          </button>
        </div>
        <form class="px-lg py-md space-y-md text-body-sm" onSubmit={save}>
          <p class="text-caption text-muted flex items-center gap-xs">
            <IconCalendar size={12} />
            {event.calendar_name}
          </p>
          <label class="block space-y-xxs">
            <span class="text-caption text-muted">{t('calendarEventTitle')}</span>
            <input
              class="w-full h-9 px-xs rounded border border-hairline bg-surface-card dark:bg-surface-dark dark:border-surface-tint"
              value={edit.title}
              onInput={(e) => setEdit({ ...edit, title: (e.target as HTMLInputElement).value })}
              disabled={working}
              data-testid="event-title"
            />
          </label>
          <div class="space-y-xxs">
            <span class="text-caption text-muted">
              {t('calendarEventDate')} · {t('calendarEventTime')}
            </span>
            <div class="merl-detail-schedule" data-testid="event-schedule">
              <DateTrigger value={edit.date || null} today={today} lang={lang} onChange={(date) => date && setEdit({ ...edit, date })} />
              {edit.time !== null && <TimeTrigger value={edit.time} lang={lang} onChange={(time) => setEdit({ ...edit, time })} />}
              <label class="flex items-center gap-xxs text-caption">
                <input type="checkbox" checked={edit.time === null} onChange={(e) => setEdit({ ...edit, time: (e.target as HTMLInputElement).checked ? null : editOf(event).time ?? '09:00' })} data-testid="event-allday" />
                {t('calendarEventAllDay')}
              </label>
            </div>
            {edit.date && (
              <dl class="text-caption text-muted space-y-xxs" data-testid="event-span">
                <div class="flex gap-xs">
                  <dt class="font-medium">{t('calendarEventStarts')}</dt>
                  <dd data-testid="event-starts">{momentText({ date: edit.date, time: edit.time }, today, lang)}</dd>
                </div>
                {end && (
                  <div class="flex gap-xs">
                    <dt class="font-medium">{t('calendarEventEnds')}</dt>
                    <dd data-testid="event-ends">{momentText(end, today, lang)}</dd>
                  </div>
                )}
              </dl>
            )}
            {length !== 'unchanged' && (
              <p class="text-caption text-warning" role="note" data-testid="event-length">
                {length === 'allDay' ? t('calendarLengthAllDay') : t('calendarLengthHalfHour')}
              </p>
            )}
          </div>
          {error && (
            <p role="alert" class="text-caption text-error break-words" data-testid="event-error">
              {t('calendarFailed', { error })}
            </p>
          )}
          {confirming ? (
            <div class="rounded-lg p-sm bg-surface dark:bg-surface-dark space-y-xs" role="alertdialog" aria-label={t('calendarDelete')}>
              <p>{t('calendarDeleteConfirm', { title: event.title })}</p>
              <div class="flex justify-end gap-xs">
                <button type="button" class="h-8 px-sm rounded text-caption hover:bg-surface-strong" onClick={() => setConfirming(false)} disabled={working}>
                  {t('calendarDeleteNo')}
                </button>
                <button type="button" class="merl-archive-confirm h-8 px-sm rounded text-caption text-error" onClick={() => void remove()} disabled={working} data-testid="event-delete-confirm">
                  {t('calendarDeleteYes')}
                </button>
              </div>
            </div>
          ) : (
            <div class="flex items-center justify-between gap-xs">
              <button type="button" class="flex items-center gap-xs h-8 px-sm rounded text-caption text-error hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={() => setConfirming(true)} disabled={working} data-testid="event-delete">
                <IconTrash size={14} />
                {t('calendarDelete')}
              </button>
              <button type="submit" class="h-8 px-sm rounded bg-primary hover:bg-primary-active text-white text-caption disabled:opacity-50" disabled={working || !changed || !edit.title.trim()} data-testid="event-save">
                {working ? t('calendarSaving') : t('calendarSave')}
              </button>
            </div>
          )}
        </form>
      </div>
    </div>
  );
}

/** The events of one day cell, before the day's tasks. */
export function DayEvents({ lang, events, calendars, limit, onOpen }: { lang: Lang; events: CalendarEvent[]; calendars: CalendarListEntry[]; limit: number; onOpen: (e: CalendarEvent) => void }) {
  return (
    <>
      {events.slice(0, limit).map((event) => (
        <EventChip key={`${event.calendar_id}/${event.id}`} event={event} color={eventColor(event, calendars)} lang={lang} onOpen={() => onOpen(event)} />
      ))}
    </>
  );
}

export interface AgendaTask {
  id: string;
  title: string;
  date: string;
  time: string | null;
  /** The task's due text, written out only for the entries drawn. */
  due: string | null;
  color: string;
}

/** The side column: the month's tasks and events in one list, by date and time. */
export function CalendarAgenda({
  lang,
  today,
  heading,
  empty,
  tasks,
  events,
  calendars,
  error,
  onTask,
  onEvent,
}: {
  lang: Lang;
  today: string;
  heading: string;
  empty: string;
  tasks: AgendaTask[];
  events: CalendarEvent[];
  calendars: CalendarListEntry[];
  error: string | null;
  onTask: (id: string) => void;
  onEvent: (e: CalendarEvent) => void;
}) {
  type Entry = { key: string; date: string; order: string; render: (index: number) => preact.JSX.Element };
  const entries: Entry[] = [];
  for (const task of tasks) {
    entries.push({
      key: `t/${task.id}`,
      date: task.date,
      order: task.time ?? '  ',
      render: (index) => (
        <button type="button" key={`t/${task.id}`} data-window-index={index} class="merl-event-row flex items-start gap-xs w-full text-left rounded p-xs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={() => onTask(task.id)}>
          <span class="w-2 h-2 mt-xs shrink-0 rounded-sm border" style={{ borderColor: task.color }} />
          <span class="min-w-0 flex-1">
            <span class="text-title-md block truncate">{task.title}</span>
            <span class="text-caption text-muted block">{formatDue(task.due, today, lang)}</span>
          </span>
        </button>
      ),
    });
  }
  for (const event of events) {
    const day = startDayOf(event);
    if (!day) continue;
    const range = timeRange(event);
    entries.push({
      key: `e/${event.calendar_id}/${event.id}`,
      date: day,
      order: event.all_day ? ' ' : (range ?? '').slice(0, 5),
      render: (index) => (
        <button
          type="button"
          key={`e/${event.calendar_id}/${event.id}`}
          data-window-index={index}
          class="merl-event-row flex items-start gap-xs w-full text-left rounded p-xs hover:bg-surface-strong dark:hover:bg-surface-dark-elevated"
          onClick={() => onEvent(event)}
          data-event-id={event.id}
        >
          <span class="merl-list-dot mt-xs" style={{ color: eventColor(event, calendars) }} />
          <span class="min-w-0 flex-1">
            <span class="text-title-md block truncate">{event.title}</span>
            <span class="text-caption text-muted block">
              {formatDate(day, today, lang)} · {range ?? st(lang, 'calendarAllDay')}
            </span>
          </span>
        </button>
      ),
    });
  }
  entries.sort((a, b) => (a.date !== b.date ? (a.date < b.date ? -1 : 1) : a.order < b.order ? -1 : a.order > b.order ? 1 : 0));
  return (
    <>
      <h2 class="text-title-md mb-sm">{heading}</h2>
      <div data-testid="calendar-agenda">
        {entries.length === 0 && <p class="text-caption text-muted">{empty}</p>}
        {entries.length > 0 && <AgendaRows entries={entries} />}
        {error && <p class="text-caption text-muted break-words mt-xxs">{error}</p>}
      </div>
    </>
  );
}

/** An entry's height until it is drawn: a title and a date line. */
const AGENDA_ESTIMATE = 50;

/** The side column's entries, only those near the viewport drawn. */
function AgendaRows({ entries }: { entries: Array<{ key: string; render: (index: number) => preact.JSX.Element }> }) {
  const shown = useRowWindow({ keys: entries.map((e) => e.key), estimate: AGENDA_ESTIMATE });
  return (
    <div class="flex flex-col gap-xxs" {...shown.container}>
      {shown.parts.map((part) => (part.kind === 'gap' ? shown.filler(part, 'div') : entries[part.index].render(part.index)))}
    </div>
  );
}

function startDayOf(event: CalendarEvent): string | null {
  return eventDaysOf(event)[0] ?? null;
}

/** The narrowest month grid that still shows a week's titles. */
export const CALENDAR_GRID_MIN = 560;
const DETAIL_PANEL_WIDTH = 412;
const CALENDAR_ASIDE = 240 + 24;

/**
 * Whether the detail panel must cover the calendar instead of standing beside
 * it: when the grid would get narrower than its minimum. Below 1250 px the
 * stylesheet already makes the panel an overlay.
 */
export function calendarNeedsOverlay(mainWidth: number, windowWidth: number): boolean {
  if (windowWidth <= 1250) return false;
  const padding = 2 * Math.min(64, Math.max(20, windowWidth * 0.04));
  return mainWidth - DETAIL_PANEL_WIDTH - padding - CALENDAR_ASIDE < CALENDAR_GRID_MIN;
}

/** Tracks calendarNeedsOverlay for the main area. */
export function useCalendarOverlay(active: boolean): boolean {
  const [overlay, setOverlay] = useState(false);
  useEffect(() => {
    if (!active) {
      setOverlay(false);
      return;
    }
    const measure = () => {
      const main = document.querySelector('.merl-main');
      setOverlay(main ? calendarNeedsOverlay(main.getBoundingClientRect().width, window.innerWidth) : false);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [active]);
  return overlay;
}

/** Where the detail panel stands: beside the workspace, or over the calendar's right edge. */
export function PanelPlace({ overlay, children }: { overlay: boolean; children: preact.ComponentChildren }) {
  if (!overlay) return <>{children}</>;
  return (
    // The shadow is the panel's own (box-shadow): a filter here would become the
    // containing block of the pickers' fixed popovers and carry them off-screen.
    <div class="merl-panel-overlay absolute right-0 bottom-0 z-20 flex" style={{ top: '58px' }} data-testid="panel-overlay">
      {children}
    </div>
  );
}
