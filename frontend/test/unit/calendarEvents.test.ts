import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
// Placement is in local time; this zone is eight hours ahead of UTC, so a late
// UTC evening falls on the next local day.
process.env.TZ = 'Asia/Shanghai';
import { editOf, endAfter, eventDays, lengthAfter, sortEvents, timeRange, updateInput, type CalendarEvent } from '../../src/lib/calendarEvents';

function event(patch: Partial<CalendarEvent>): CalendarEvent {
  return { id: 'e', calendar_id: 'c', calendar_name: 'C', title: 'T', description: null, location: null, start: '2026-12-18T10:00:00+08:00', end: null, all_day: false, color: null, ...patch };
}

describe('events on the month grid', () => {
  it('places each event on the local days it covers', () => {
    const cases: Array<[string, Partial<CalendarEvent>, string[], string | null]> = [
      ['timed, with an offset', { start: '2026-12-18T14:00:00+08:00', end: '2026-12-18T15:00:00+08:00' }, ['2026-12-18'], '14:00–15:00'],
      ['late UTC evening is the next local morning', { start: '2026-12-19T23:30:00Z', end: '2026-12-20T00:15:00Z' }, ['2026-12-20'], '07:30–08:15'],
      ['without an offset: local wall time', { start: '2026-12-20T10:00:00', end: '2026-12-20T10:30:00' }, ['2026-12-20'], '10:00–10:30'],
      ['ending at midnight keeps to one day', { start: '2026-12-18T22:00:00+08:00', end: '2026-12-19T00:00:00+08:00' }, ['2026-12-18'], '22:00–00:00'],
      ['past midnight touches two days', { start: '2026-12-18T23:00:00+08:00', end: '2026-12-19T01:00:00+08:00' }, ['2026-12-18', '2026-12-19'], '23:00–01:00'],
      ['all day, end exclusive', { all_day: true, start: '2026-12-12', end: '2026-12-14' }, ['2026-12-12', '2026-12-13'], null],
      ['all day across the month end', { all_day: true, start: '2026-12-31', end: '2027-01-02' }, ['2026-12-31', '2027-01-01'], null],
      ['all day without an end', { all_day: true, start: '2026-12-05', end: null }, ['2026-12-05'], null],
      ['an unreadable start', { start: 'soon' }, [], null],
    ];
    for (const [what, patch, days, range] of cases) {
      assert.deepEqual(eventDays(event(patch)), days, what);
      assert.equal(timeRange(event(patch)), range, what);
    }
  });

  it('sorts by local day, all-day events first, then by time', () => {
    const sorted = sortEvents([
      event({ id: 'late', start: '2026-12-18T18:00:00+08:00' }),
      event({ id: 'next-day', start: '2026-12-17T23:30:00Z' }),
      event({ id: 'all-day', all_day: true, start: '2026-12-18', end: '2026-12-19' }),
      event({ id: 'early', start: '2026-12-18T01:00:00Z' }),
    ]);
    assert.deepEqual(sorted.map((e) => e.id), ['all-day', 'next-day', 'early', 'late']);
  });
});

describe('the event editor', () => {
  const timed = event({ title: 'Review', start: '2026-12-18T14:00:00+08:00', end: '2026-12-18T15:00:00+08:00' });
  it('sends a title alone without touching the time, and a new day with the event\'s own time', () => {
    assert.deepEqual(updateInput(timed, { title: 'Design review', date: '2026-12-18', time: '14:00' }), { calendar_id: 'c', event_id: 'e', title: 'Design review', description: null, date: null, time: null });
    assert.equal(lengthAfter(timed, { title: 'Design review', date: '2026-12-18', time: '14:00' }), 'unchanged');
    assert.deepEqual(updateInput(timed, { title: 'Review', date: '2026-12-21', time: '14:00' }), { calendar_id: 'c', event_id: 'e', title: null, description: null, date: '2026-12-21', time: '14:00' });
    assert.equal(lengthAfter(timed, { title: 'Review', date: '2026-12-21', time: '14:00' }), 'halfHour');
  });

  it('says that a move makes a timed event 30 minutes long and an all-day event one day', () => {
    assert.equal(lengthAfter(timed, { title: 'Review', date: '2026-12-18', time: null }), 'allDay');
    const allDay = event({ all_day: true, start: '2026-12-12', end: '2026-12-14' });
    assert.deepEqual(updateInput(allDay, { title: 'T', date: '2026-12-15', time: null }).time, null);
    assert.equal(lengthAfter(allDay, { title: 'T', date: '2026-12-15', time: null }), 'allDay');
  });
});

describe('the end the event editor shows', () => {
  it('is the event’s own end until the date or time changes, then the length Google gives', () => {
    const timed = event({ start: '2026-12-18T10:00:00+08:00', end: '2026-12-18T11:15:00+08:00' });
    const allDay = event({ all_day: true, start: '2026-12-12', end: '2026-12-14' });
    const cases: Array<[string, CalendarEvent, Partial<ReturnType<typeof editOf>>, { date: string; time: string | null } | null]> = [
      ['a timed event as it is', timed, {}, { date: '2026-12-18', time: '11:15' }],
      ['a new title keeps the end', timed, { title: 'Other' }, { date: '2026-12-18', time: '11:15' }],
      ['a new time: thirty minutes on', timed, { time: '23:45' }, { date: '2026-12-19', time: '00:15' }],
      ['made all-day: its one day', timed, { time: null }, { date: '2026-12-18', time: null }],
      ['an all-day event ends on its last day, not the exclusive date', allDay, {}, { date: '2026-12-13', time: null }],
      ['a long all-day event ends on its own last day', event({ all_day: true, start: '2026-09-01', end: '2026-12-31' }), {}, { date: '2026-12-30', time: null }],
      ['an all-day event given a time', allDay, { time: '09:00' }, { date: '2026-12-12', time: '09:30' }],
      ['a timed event without an end', event({ end: null }), {}, null],
    ];
    for (const [what, ev, patch, want] of cases) assert.deepEqual(endAfter(ev, { ...editOf(ev), ...patch }), want, what);
  });
});
