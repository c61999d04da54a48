// The board's columns by due date, and the due date a card takes when it is
// dropped into a column.

import { addDays, composeDue, dueState, parseDue } from './dates';
import type { TaskRecord } from './types';

export type BoardColumn = 'high' | 'medium' | 'other';

/** Overdue or due today, due within a week, and the rest. */
export function boardColumn(task: TaskRecord, today: string): BoardColumn {
  const state = dueState(task.due, today);
  if (state === 'overdue' || state === 'today') return 'high';
  if (state === 'soon') return 'medium';
  return 'other';
}

/**
 * The due text for a card dropped into `column`, or null when it already
 * belongs there: today for the first column, tomorrow for the week's, no date
 * for the rest ("" clears it). A time of day is kept.
 */
export function dueForColumn(task: TaskRecord, column: BoardColumn, today: string): string | null {
  if (boardColumn(task, today) === column) return null;
  const time = parseDue(task.due)?.time ?? null;
  if (column === 'high') return composeDue(today, time);
  if (column === 'medium') return composeDue(addDays(today, 1), time);
  return '';
}
