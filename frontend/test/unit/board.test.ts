import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { boardColumn, boardColumns, dueForColumn, firstDayOfWeek, weekEnd, type IsoWeekday } from '../../src/lib/board';
import { weekStart } from '../../src/lib/dates';
import type { TaskRecord } from '../../src/lib/types';

const task = (due: string | null): TaskRecord => ({ id: 't', task_list_id: 'L', title: 't', notes: null, due, status: 'needsAction', parent: null, position: '0', completed: false, completed_at: null });

describe('dropping a board card into a column', () => {
  it('gives the due date the column means, keeping the time of day', () => {
    const today = '2026-12-16';
    const rows: Array<[string | null, 'high' | 'medium' | 'other', string | null]> = [
      [null, 'high', '2026-12-16T00:00:00.000Z'],
      [null, 'medium', '2026-12-17T00:00:00.000Z'],
      ['2026-12-30T00:00:00.000Z', 'other', null],
      ['2026-12-10T00:00:00.000Z', 'high', null],
      ['2026-12-10T00:00:00.000Z', 'other', ''],
      // A later date comes back only to the week's last day (Sunday 20th); an earlier one goes on to tomorrow.
      ['2026-12-30T00:00:00.000Z', 'medium', '2026-12-20T00:00:00.000Z'],
      ['2026-12-21T00:00:00.000Z', 'medium', '2026-12-20T00:00:00.000Z'],
      ['2026-12-10T00:00:00.000Z', 'medium', '2026-12-17T00:00:00.000Z'],
    ];
    for (const [due, column, want] of rows) assert.equal(dueForColumn(task(due), column, today), want, `${due} → ${column}`);
    const timed = dueForColumn(task('2026-12-30T09:30:00.000Z'), 'high', today);
    assert.ok(timed?.startsWith('2026-12-16'), String(timed));
    assert.equal(dueForColumn(task('2026-12-30T09:30:00.000Z'), 'medium', today), '2026-12-20T09:30:00.000Z');
    assert.equal(dueForColumn(task('2026-12-30T00:00:00.000Z'), 'medium', today, 7), '2026-12-19T00:00:00.000Z');
  });
});

describe('the board week', () => {
  it('ends on the last day of the locale week', () => {
    // Thursday 17 December 2026.
    const today = '2026-12-17';
    const rows: Array<[IsoWeekday, string]> = [
      [1, '2026-12-20'], // Monday-first: Sunday
      [7, '2026-12-19'], // Sunday-first: Saturday
      [6, '2026-12-18'], // Saturday-first: Friday
    ];
    for (const [first, end] of rows) assert.equal(weekEnd(today, first), end, `first day ${first}`);
    // On its own last day the week ends today.
    assert.equal(weekEnd('2026-12-20', 1), '2026-12-20');
    assert.equal(weekEnd('2026-12-21', 1), '2026-12-27');
  });

  it('holds only the days left in this week, never next Wednesday', () => {
    const today = '2026-12-17';
    const rows: Array<[string | null, IsoWeekday, 'high' | 'medium' | 'other']> = [
      ['2026-12-16T00:00:00.000Z', 1, 'high'],
      ['2026-12-17T09:00:00.000Z', 1, 'high'],
      ['2026-12-18T00:00:00.000Z', 1, 'medium'],
      ['2026-12-20T00:00:00.000Z', 1, 'medium'],
      ['2026-12-20T00:00:00.000Z', 7, 'other'],
      ['2026-12-21T00:00:00.000Z', 1, 'other'],
      ['2026-12-23T00:00:00.000Z', 1, 'other'],
      [null, 1, 'other'],
    ];
    for (const [due, first, want] of rows) assert.equal(boardColumn(task(due), today, first), want, `${due} (week from ${first})`);
  });

  it('gives no date to a card dropped into this week on its last day', () => {
    assert.equal(dueForColumn(task(null), 'medium', '2026-12-19', 7), null);
    assert.equal(dueForColumn(task(null), 'medium', '2026-12-19', 1), '2026-12-20T00:00:00.000Z');
  });

  it('reads the first day of the week from the locale', () => {
    const rows: Array<[string, IsoWeekday]> = [
      ['zh-CN', 1],
      ['en-GB', 1],
      ['en-US', 7],
    ];
    for (const [locale, want] of rows) assert.equal(firstDayOfWeek(locale), want, locale);
    assert.equal(firstDayOfWeek('not a locale'), 1);
  });

  it('takes the week from the interface’s language, the English one from the system’s region', () => {
    const rows: Array<['zh' | 'en', string, IsoWeekday]> = [
      ['zh', 'en-US', 1],
      ['zh', 'zh-CN', 1],
      ['en', 'en-US', 7],
      ['en', 'en-GB', 1],
      ['en', 'de-DE', 1],
      ['en', 'zh-CN', 1],
      ['en', 'en', 7],
      ['en', 'not a locale', 7],
    ];
    for (const [lang, system, want] of rows) assert.equal(weekStart(lang, system), want, `${lang} on ${system}`);
  });
});

describe('the board columns worked out ahead', () => {
  const ids = (columns: ReturnType<typeof boardColumns>) => ({ high: columns.high.map((t) => t.id), medium: columns.medium.map((t) => t.id), other: columns.other.map((t) => t.id) });
  const dated = (id: string, due: string | null): TaskRecord => ({ ...task(due), id });

  it('sorts the tasks in their order, and a kept answer never outlives its tasks, day or week', () => {
    const tasks = [dated('a', '2026-12-23T00:00:00.000Z'), dated('b', '2026-12-16T00:00:00.000Z'), dated('c', null), dated('d', '2026-12-19T00:00:00.000Z'), dated('e', '2026-12-10T00:00:00.000Z')];
    assert.deepEqual(ids(boardColumns(tasks, '2026-12-17', 1)), { high: ['b', 'e'], medium: ['d'], other: ['a', 'c'] });
    assert.equal(boardColumns(tasks, '2026-12-17', 1), boardColumns(tasks, '2026-12-17', 1));
    // The same tasks on another day, in a week from another day, and an edited copy of the tasks.
    assert.deepEqual(ids(boardColumns(tasks, '2026-12-21', 1)), { high: ['b', 'd', 'e'], medium: ['a'], other: ['c'] });
    assert.deepEqual(ids(boardColumns(tasks, '2026-12-17', 6)), { high: ['b', 'e'], medium: [], other: ['a', 'c', 'd'] });
    const edited = tasks.map((t) => (t.id === 'c' ? { ...t, due: '2026-12-17T00:00:00.000Z' } : t));
    assert.deepEqual(ids(boardColumns(edited, '2026-12-17', 1)), { high: ['b', 'c', 'e'], medium: ['d'], other: ['a'] });
  });
});
