// The board's columns by due date, and the due date a card takes when it is
// dropped into a column.

import { addDays, composeDue, dayDiff, keyToDate, parseDue, type IsoWeekday } from './dates';
import type { TaskRecord } from './types';

export { firstDayOfWeek, type IsoWeekday } from './dates';

export type BoardColumn = 'high' | 'medium' | 'other';

/** The last day (YYYY-MM-DD) of the week that holds `today`, for a week that begins on `firstDay`. */
export function weekEnd(today: string, firstDay: IsoWeekday): string {
  const iso = keyToDate(today).getDay() || 7;
  const lastDay = firstDay === 1 ? 7 : firstDay - 1;
  return addDays(today, (lastDay - iso + 7) % 7);
}

/**
 * Overdue or due today; due later this week (up to the week's last day, `end`);
 * the rest. Dates compare as their YYYY-MM-DD text.
 */
export function boardColumn(task: TaskRecord, today: string, firstDay: IsoWeekday = 1, end: string = weekEnd(today, firstDay)): BoardColumn {
  const due = parseDue(task.due);
  if (!due) return 'other';
  if (due.date <= today) return 'high';
  return due.date <= end ? 'medium' : 'other';
}

/** Cards by column, in the order given. */
export type BoardColumns = Record<BoardColumn, TaskRecord[]>;

let lastColumns: { tasks: readonly TaskRecord[]; today: string; firstDay: IsoWeekday; columns: BoardColumns } | null = null;

/**
 * The tasks sorted into the board's columns, each column in the tasks' order. The
 * last answer is kept, so that one worked out while the window was idle serves the
 * board's first drawing.
 */
export function boardColumns(tasks: readonly TaskRecord[], today: string, firstDay: IsoWeekday = 1): BoardColumns {
  if (lastColumns && lastColumns.tasks === tasks && lastColumns.today === today && lastColumns.firstDay === firstDay) return lastColumns.columns;
  const columns: BoardColumns = { high: [], medium: [], other: [] };
  const end = weekEnd(today, firstDay);
  for (const task of tasks) columns[boardColumn(task, today, firstDay, end)].push(task);
  lastColumns = { tasks, today, firstDay, columns };
  return columns;
}

/**
 * The due text for a card dropped into `column`, or null when it already
 * belongs there or the column holds no day it could take: today for the first
 * column; for the week's (none on the week's last day) tomorrow, or the week's
 * last day for a date after the week, so that the drop moves it back no further
 * than into this week; no date for the rest ("" clears it). A time of day is kept.
 */
export function dueForColumn(task: TaskRecord, column: BoardColumn, today: string, firstDay: IsoWeekday = 1): string | null {
  if (boardColumn(task, today, firstDay) === column) return null;
  const time = parseDue(task.due)?.time ?? null;
  if (column === 'high') return composeDue(today, time);
  if (column === 'medium') {
    const end = weekEnd(today, firstDay);
    if (end === today) return null;
    const due = parseDue(task.due);
    return composeDue(due && dayDiff(end, due.date) > 0 ? end : addDays(today, 1), time);
  }
  return '';
}
