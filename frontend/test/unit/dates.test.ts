import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { addDays, composeDue, dayCellName, dayOfWeek, dueState, formatDue, formatSyncedAt, monthGrid, nextWeekStart, parseDue, parseTimeInput, weekdayNames, type IsoWeekday } from '../../src/lib/dates';

describe('due texts', () => {
  it('reads the date and the wall time of Google and local due texts', () => {
    const cases: Array<[string | null, ReturnType<typeof parseDue>]> = [
      ['2025-03-09T00:00:00.000Z', { date: '2025-03-09', time: null }],
      ['2025-03-09', { date: '2025-03-09', time: null }],
      ['2025-03-09T08:30:00Z', { date: '2025-03-09', time: '08:30' }],
      ['  2025-03-09T23:59:00.000Z ', { date: '2025-03-09', time: '23:59' }],
      ['2025-03-09T08:30:00+08:00', { date: '2025-03-09', time: '08:30' }],
      ['', null],
      ['   ', null],
      [null, null],
      ['tomorrow', null],
      ['2025-02-30', null],
      ['2025-13-01', null],
    ];
    for (const [text, expected] of cases) assert.deepEqual(parseDue(text), expected, String(text));
  });

  it('writes a due that reads back the same, without shifting the date', () => {
    for (const [date, time] of [['2025-12-31', null], ['2024-02-29', '07:05'], ['2025-01-01', '23:30']] as const) {
      assert.deepEqual(parseDue(composeDue(date, time)), { date, time });
    }
    assert.equal(composeDue('2025-03-09', null), '2025-03-09T00:00:00.000Z');
  });

  it('labels dates relative to today in both languages', () => {
    const today = '2025-06-15';
    const cases: Array<[string, 'zh' | 'en', string]> = [
      ['2025-06-15T00:00:00.000Z', 'zh', '今天'],
      ['2025-06-16T00:00:00.000Z', 'en', 'Tomorrow'],
      ['2025-06-14T00:00:00.000Z', 'zh', '昨天'],
      ['2025-06-20T09:30:00.000Z', 'zh', '6月20日 09:30'],
      ['2025-06-20T00:00:00.000Z', 'en', 'Jun 20'],
      ['2026-01-02T00:00:00.000Z', 'zh', '2026年1月2日'],
      ['2024-12-31T00:00:00.000Z', 'en', 'Dec 31, 2024'],
    ];
    for (const [due, lang, label] of cases) assert.equal(formatDue(due, today, lang), label, `${due} ${lang}`);
    assert.equal(formatDue('', today, 'en'), '');
  });

  it('sorts due dates into states across month and year ends', () => {
    assert.equal(dueState('2025-12-31T00:00:00.000Z', '2026-01-01'), 'overdue');
    assert.equal(dueState('2026-01-01T15:00:00.000Z', '2026-01-01'), 'today');
    assert.equal(dueState('2026-01-08T00:00:00.000Z', '2026-01-01'), 'soon');
    assert.equal(dueState('2026-01-09T00:00:00.000Z', '2026-01-01'), 'later');
    assert.equal(dueState(null, '2026-01-01'), 'none');
    assert.equal(addDays('2024-02-28', 1), '2024-02-29');
    assert.equal(addDays('2025-12-31', 1), '2026-01-01');
  });
});

describe('date grid cells', () => {
  it('names a day by the date it shows, with the relative word next to today, in both languages', () => {
    const today = '2026-12-18';
    const cases: Array<[string, 'en' | 'zh', string]> = [
      ['2026-12-17', 'en', 'December 17, 2026, Yesterday'],
      ['2026-12-18', 'en', 'December 18, 2026, Today'],
      ['2026-12-19', 'en', 'December 19, 2026, Tomorrow'],
      ['2026-12-20', 'en', 'December 20, 2026'],
      ['2027-01-01', 'en', 'January 1, 2027'],
      ['2026-12-17', 'zh', '2026年12月17日，昨天'],
      ['2026-12-18', 'zh', '2026年12月18日，今天'],
      ['2026-12-19', 'zh', '2026年12月19日，明天'],
      ['2026-11-30', 'zh', '2026年11月30日'],
    ];
    for (const [key, lang, name] of cases) assert.equal(dayCellName(key, today, lang), name, `${key} ${lang}`);
  });
});

describe('typed times', () => {
  it('accepts the usual ways of writing a time and refuses the rest', () => {
    const cases: Array<[string, string | null]> = [
      ['9', '09:00'],
      ['930', '09:30'],
      ['9:30', '09:30'],
      ['09:30', '09:30'],
      ['21.05', '21:05'],
      ['2359', '23:59'],
      ['9pm', '21:00'],
      ['12 am', '00:00'],
      ['12:15pm', '12:15'],
      ['下午3点', '15:00'],
      ['上午9点半', '09:30'],
      ['15点30', '15:30'],
      ['24:00', null],
      ['9:60', null],
      ['13pm', null],
      ['abc', null],
      ['', null],
    ];
    for (const [text, expected] of cases) assert.equal(parseTimeInput(text), expected, text);
  });
});

describe('month grid', () => {
  it('covers six weeks from the Monday on or before the first', () => {
    const grid = monthGrid(2025, 5); // June 2025 begins on a Sunday
    assert.equal(grid.length, 42);
    assert.equal(grid[0].key, '2025-05-26');
    assert.equal(grid[6].key, '2025-06-01');
    assert.equal(grid.filter((d) => !d.outside).length, 30);
    assert.ok(grid[0].outside && !grid[6].outside && grid[41].outside);
    assert.equal(monthGrid(2024, 0)[0].key, '2024-01-01'); // a month that begins on a Monday
  });

  it('starts its weeks, names and keys on the given first day', () => {
    // December 2026 begins on a Tuesday.
    const rows: Array<[IsoWeekday, string, string, string]> = [
      [1, '2026-11-30', 'Mo', '一'],
      [7, '2026-11-29', 'Su', '日'],
      [6, '2026-11-28', 'Sa', '六'],
    ];
    for (const [first, start, en, zh] of rows) {
      const grid = monthGrid(2026, 11, first);
      assert.equal(grid[0].key, start, `first day ${first}`);
      assert.equal(grid.filter((d) => !d.outside).length, 31);
      assert.equal(weekdayNames('en', first)[0], en);
      assert.equal(weekdayNames('zh', first)[0], zh);
      assert.equal(dayOfWeek(start, first), 0);
      assert.equal(dayOfWeek(addDays(start, 6), first), 6);
    }
    // Next week's first day, never today.
    assert.equal(nextWeekStart('2026-12-17', 1), '2026-12-21');
    assert.equal(nextWeekStart('2026-12-21', 1), '2026-12-28');
    assert.equal(nextWeekStart('2026-12-17', 7), '2026-12-20');
  });
});

describe('last synchronisation', () => {
  it('speaks of the time since the last pass', () => {
    const now = 1_750_000_000_000;
    const secs = (ago: number) => String(Math.floor(now / 1000) - ago);
    assert.equal(formatSyncedAt(null, now, 'en'), 'Not synced yet');
    assert.equal(formatSyncedAt(secs(10), now, 'zh'), '刚刚同步');
    assert.equal(formatSyncedAt(secs(300), now, 'en'), 'Synced 5 min ago');
    assert.equal(formatSyncedAt(secs(7200), now, 'zh'), '2 小时前同步');
  });
});
