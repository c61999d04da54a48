// The board's columns by due date, and the due date a card takes when it is
// dropped into a column.

import { addDays, composeDue, dayDiff, dueState, keyToDate, parseDue } from './dates';
import type { TaskRecord } from './types';

export type BoardColumn = 'high' | 'medium' | 'other';

/** A day of the week as ISO numbers it: 1 Monday … 7 Sunday. */
export type IsoWeekday = 1 | 2 | 3 | 4 | 5 | 6 | 7;

interface WeekInfo {
  firstDay?: number;
}

/**
 * The first day of the week in `locale` (a BCP 47 tag, the system's by default):
 * Monday in most of the world, Sunday in the United States, Saturday in parts of
 * the Middle East. Engines without week data count from Monday.
 */
export function firstDayOfWeek(locale?: string): IsoWeekday {
  try {
    const tag = locale ?? (typeof navigator !== 'undefined' ? navigator.language : undefined) ?? 'zh-CN';
    const loc = new Intl.Locale(tag) as Intl.Locale & { getWeekInfo?: () => WeekInfo; weekInfo?: WeekInfo };
    const info = typeof loc.getWeekInfo === 'function' ? loc.getWeekInfo() : loc.weekInfo;
    const day = info?.firstDay;
    if (typeof day === 'number' && day >= 1 && day <= 7) return day as IsoWeekday;
  } catch {
    /* an unknown tag, or an engine without Intl.Locale */
  }
  return 1;
}

/** The last day (YYYY-MM-DD) of the week that holds `today`, for a week that begins on `firstDay`. */
export function weekEnd(today: string, firstDay: IsoWeekday): string {
  const iso = keyToDate(today).getDay() || 7;
  const lastDay = firstDay === 1 ? 7 : firstDay - 1;
  return addDays(today, (lastDay - iso + 7) % 7);
}

/** Overdue or due today; due later this week (up to the locale's last day of the week); the rest. */
export function boardColumn(task: TaskRecord, today: string, firstDay: IsoWeekday = 1): BoardColumn {
  const state = dueState(task.due, today);
  if (state === 'overdue' || state === 'today') return 'high';
  const due = parseDue(task.due);
  if (due && dayDiff(weekEnd(today, firstDay), due.date) <= 0) return 'medium';
  return 'other';
}

/**
 * The due text for a card dropped into `column`, or null when it already
 * belongs there or the column holds no day it could take: today for the first
 * column, tomorrow for the week's (none on the week's last day), no date for
 * the rest ("" clears it). A time of day is kept.
 */
export function dueForColumn(task: TaskRecord, column: BoardColumn, today: string, firstDay: IsoWeekday = 1): string | null {
  if (boardColumn(task, today, firstDay) === column) return null;
  const time = parseDue(task.due)?.time ?? null;
  if (column === 'high') return composeDue(today, time);
  if (column === 'medium') return weekEnd(today, firstDay) === today ? null : composeDue(addDays(today, 1), time);
  return '';
}
