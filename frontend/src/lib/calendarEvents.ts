// Calendar events on the month grid: which local days an event covers, its
// time label, the order of the side column, and what the editor sends.

import { dateKey, keyToDate } from './dates';

export interface CalendarListEntry {
  id: string;
  name: string;
  color: string | null;
  selected: boolean;
  primary: boolean;
}

export interface CalendarEvent {
  id: string;
  calendar_id: string;
  calendar_name: string;
  title: string;
  description: string | null;
  location: string | null;
  /** YYYY-MM-DD for an all-day event, else an RFC 3339 date-time. */
  start: string;
  end: string | null;
  all_day: boolean;
  color: string | null;
}

export interface UpdateCalendarEventInput {
  calendar_id: string;
  event_id: string;
  title: string | null;
  description: string | null;
  date: string | null;
  time: string | null;
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;
const MAX_SPAN_DAYS = 62;

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The instant an event starts; an all-day event starts at local midnight of its date. */
export function startInstant(event: CalendarEvent): Date | null {
  if (event.all_day || DATE_ONLY.test(event.start)) return DATE_ONLY.test(event.start.slice(0, 10)) ? keyToDate(event.start.slice(0, 10)) : null;
  const d = new Date(event.start);
  return Number.isNaN(d.getTime()) ? null : d;
}

function endInstant(event: CalendarEvent): Date | null {
  if (!event.end) return null;
  if (event.all_day || DATE_ONLY.test(event.end)) return DATE_ONLY.test(event.end.slice(0, 10)) ? keyToDate(event.end.slice(0, 10)) : null;
  const d = new Date(event.end);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** The local date of the start, YYYY-MM-DD. */
export function startDay(event: CalendarEvent): string | null {
  const start = startInstant(event);
  return start ? dateKey(start) : null;
}

/**
 * The local day an event ends on. An all-day event's end date is exclusive, as
 * Google gives it; a timed event's end at exactly midnight does not count the
 * day it ends on. Its first day when the end is missing or not after the start.
 */
function lastDay(event: CalendarEvent, start: Date): string {
  const end = endInstant(event);
  if (!end || end.getTime() <= start.getTime()) return dateKey(start);
  if (event.all_day) return dateKey(new Date(end.getFullYear(), end.getMonth(), end.getDate() - 1));
  return dateKey(new Date(end.getTime() - 1));
}

/** The local days an event covers, from its first to its last (at most 62). */
export function eventDays(event: CalendarEvent): string[] {
  const start = startInstant(event);
  if (!start) return [];
  const first = dateKey(start);
  const last = lastDay(event, start);
  const days: string[] = [];
  const cursor = keyToDate(first);
  while (days.length < MAX_SPAN_DAYS) {
    const key = dateKey(cursor);
    days.push(key);
    if (key >= last) break;
    cursor.setDate(cursor.getDate() + 1);
  }
  return days;
}

/** The local wall time of a timed event's start, HH:MM; null for all-day events. */
export function startTime(event: CalendarEvent): string | null {
  if (event.all_day) return null;
  const start = startInstant(event);
  return start ? `${pad(start.getHours())}:${pad(start.getMinutes())}` : null;
}

/** "09:30–10:15" in local time, or only the start when the end is unknown. */
export function timeRange(event: CalendarEvent): string | null {
  const from = startTime(event);
  if (!from) return null;
  const end = endInstant(event);
  return end ? `${from}–${pad(end.getHours())}:${pad(end.getMinutes())}` : from;
}

/** Events by start: on one day the all-day ones first, then by time, then by title. */
export function sortEvents(events: CalendarEvent[]): CalendarEvent[] {
  return [...events].sort((a, b) => {
    const sa = startInstant(a)?.getTime() ?? 0;
    const sb = startInstant(b)?.getTime() ?? 0;
    const da = startDay(a) ?? '';
    const db = startDay(b) ?? '';
    if (da !== db) return da < db ? -1 : 1;
    if (a.all_day !== b.all_day) return a.all_day ? -1 : 1;
    if (sa !== sb) return sa - sb;
    return a.title.localeCompare(b.title);
  });
}

/** Local day key to the events on it, in side-column order. */
export function eventsByDay(events: CalendarEvent[]): Map<string, CalendarEvent[]> {
  const out = new Map<string, CalendarEvent[]>();
  for (const event of sortEvents(events)) {
    for (const day of eventDays(event)) {
      const list = out.get(day);
      if (list) list.push(event);
      else out.set(day, [event]);
    }
  }
  return out;
}

/** The calendars whose events are shown: the user's choice, else those Google marks selected. */
export function shownCalendars(calendars: CalendarListEntry[], chosen: string[] | null): string[] {
  if (chosen) return calendars.filter((c) => chosen.includes(c.id)).map((c) => c.id);
  return calendars.filter((c) => c.selected).map((c) => c.id);
}

export interface EventEdit {
  title: string;
  date: string;
  /** HH:MM, or null to make the event all-day. */
  time: string | null;
}

export function editOf(event: CalendarEvent): EventEdit {
  return { title: event.title, date: startDay(event) ?? '', time: startTime(event) };
}

/**
 * What the editor sends. Google's update rewrites the start and end whenever a
 * date or time is given: a date without a time makes the event all-day, and a
 * timed event becomes 30 minutes long. So the date and time go only when one
 * of them changed, and then together.
 */
export function updateInput(event: CalendarEvent, edit: EventEdit): UpdateCalendarEventInput {
  const before = editOf(event);
  const moved = edit.date !== before.date || edit.time !== before.time;
  return {
    calendar_id: event.calendar_id,
    event_id: event.id,
    title: edit.title !== event.title ? edit.title : null,
    description: null,
    date: moved ? edit.date : null,
    time: moved ? edit.time : null,
  };
}

/** What the length of the event becomes once the edit is saved. */
export function lengthAfter(event: CalendarEvent, edit: EventEdit): 'unchanged' | 'allDay' | 'halfHour' {
  const input = updateInput(event, edit);
  if (input.date === null) return 'unchanged';
  return edit.time === null ? 'allDay' : 'halfHour';
}

export interface EventMoment {
  date: string;
  /** HH:MM local time, or null for an all-day day. */
  time: string | null;
}

/**
 * When the event ends once the edit is saved: its own end while the date and
 * time stay, else the length Google gives a rescheduled event (30 minutes, or
 * the one day of an all-day event). An all-day end is its last day, not
 * Google's exclusive end date. Null when the end cannot be told.
 */
export function endAfter(event: CalendarEvent, edit: EventEdit): EventMoment | null {
  const length = lengthAfter(event, edit);
  if (length === 'allDay') return edit.date ? { date: edit.date, time: null } : null;
  if (length === 'halfHour') {
    if (!edit.date || !edit.time) return null;
    const [h, m] = edit.time.split(':').map(Number);
    const end = keyToDate(edit.date);
    end.setHours(h, m + 30, 0, 0);
    return { date: dateKey(end), time: `${pad(end.getHours())}:${pad(end.getMinutes())}` };
  }
  if (event.all_day) {
    const start = startInstant(event);
    return start ? { date: lastDay(event, start), time: null } : null;
  }
  const end = endInstant(event);
  return end ? { date: dateKey(end), time: `${pad(end.getHours())}:${pad(end.getMinutes())}` } : null;
}
