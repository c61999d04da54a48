// Moving between the views in Chromium with a scripted core: each view keeps its own
// scroll position and a view opened fresh starts at its top (the calendar with today
// in view); the board, the calendar and the date picker share one first day of the
// week, from the interface's language, and a drop into this week moves a date back
// no further than the week's end; a busy day's "N more" opens its whole list, by
// pointer and keyboard, in both languages.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { seriousViolations } from '../support/axe.mjs';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();
const skip = cannotRun;

// Thursday 17 December 2026, ten in the morning, local time.
const THURSDAY = new Date(2026, 11, 17, 10, 0, 0);

async function open({ width = 1280, height = 800, locale = 'en-GB', lang = 'en', now = THURSDAY, tasks = null, longList = 0, calendars = null } = {}) {
  const context = await session.browser.newContext({ viewport: { width, height }, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.clock.install({ time: now });
  await page.addInitScript(
    ([l, t, n, c]) => {
      window.__vornuSettings = { pelmarinthLanguage: l };
      window.__vornuTasks = t;
      window.__vornuLongList = n;
      window.__vornuCalendars = c;
    },
    [lang, tasks, longList, calendars],
  );
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.locator('.merl-sidebar').waitFor();
  return { page, problems, close: () => context.close() };
}

const tab = (page, view) => page.click(`.merl-view-tab[data-view=${view}]`);
const scrollTop = (page) => page.evaluate(() => document.querySelector('[data-view-scroller]')?.scrollTop ?? document.querySelector('.merl-workspace').parentElement.scrollTop);
const scrollTo = (page, y) =>
  page.evaluate(
    (to) =>
      new Promise((resolve) => {
        document.querySelector('.merl-workspace').parentElement.scrollTop = to;
        requestAnimationFrame(() => requestAnimationFrame(resolve));
      }),
    y,
  );
/** Whether an element lies wholly inside the workspace's visible part. */
const inView = (locator) =>
  locator.evaluate((el) => {
    const box = el.closest('.merl-workspace').parentElement.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  });

describe('scroll positions', { skip }, () => {
  it('keeps each view’s own scroll position, and starts a view opened fresh at its top', async () => {
    const { page, problems, close } = await open({ longList: 700 });
    await page.locator('.merl-sidebar button', { hasText: 'Long' }).first().click();
    await page.locator('.merl-task-row[data-task-id="long0"]').waitFor();
    await scrollTo(page, 12000);

    await tab(page, 'calendar');
    await page.locator('.merl-calendar-grid').waitFor();
    assert.equal(await scrollTop(page), 0, 'the calendar opens at its top');
    assert.ok(await inView(page.locator('.merl-month-title')), 'with its month title in view');

    await tab(page, 'board');
    await page.locator('[data-board-priority=high]').waitFor();
    assert.equal(await scrollTop(page), 0, 'the board opens at its top');
    assert.ok(await inView(page.locator('[data-board-priority=other] h2')), 'with its column titles in view');
    await scrollTo(page, 3000);

    await tab(page, 'list');
    await page.locator('.merl-task-summary').waitFor();
    assert.equal(await scrollTop(page), 12000, 'the list comes back where it was');
    const first = await page.locator('.merl-task-row').evaluateAll((rows) => {
      const top = rows[0].closest('.merl-workspace').parentElement.getBoundingClientRect().top;
      return rows.find((r) => r.getBoundingClientRect().bottom > top)?.dataset.taskId;
    });
    assert.ok(Math.abs(Number(first.slice(4)) - 12000 / 55) < 8, `the rows of that place are drawn (${first})`);

    await tab(page, 'board');
    await page.locator('[data-board-priority=high]').waitFor();
    assert.equal(await scrollTop(page), 3000, 'the board comes back where it was');

    // Search results start at their top; clearing the search goes back to the list's place.
    await tab(page, 'list');
    await page.locator('[data-testid=search-input]').fill('Row 1');
    await page.locator('[data-testid=search-results]').waitFor();
    assert.equal(await scrollTop(page), 0, 'search results start at their top');
    await page.click('[data-testid=search-clear]');
    await page.locator('.merl-task-summary').waitFor();
    assert.equal(await scrollTop(page), 12000);
    assert.deepEqual(problems, []);
    await close();
  });

  it('opens the calendar with today’s week in view in a low window late in the month', async () => {
    const { page, problems, close } = await open({ height: 560, now: new Date(2026, 11, 30, 10, 0, 0) });
    await tab(page, 'calendar');
    const today = page.locator('.merl-calendar-day.is-today');
    await today.waitFor();
    assert.equal(await today.getAttribute('data-date'), '2026-12-30');
    assert.ok(await inView(today), 'today’s week is in view');
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('the first day of the week', { skip }, () => {
  const tasks = [
    ['Friday', '2026-12-18'],
    ['Saturday', '2026-12-19'],
    ['Sunday', '2026-12-20'],
    ['Next Wednesday', '2026-12-23'],
  ];
  /** The board's "this week" column, the calendar's and the date picker's first weekday. */
  async function weeks(page) {
    await tab(page, 'board');
    await page.locator('[data-board-priority=medium]').waitFor();
    const week = await page.locator('[data-board-priority=medium] [data-board-card] .text-title-md').allInnerTexts();
    await tab(page, 'calendar');
    await page.locator('.merl-calendar-grid').waitFor();
    const calendar = await page.locator('.merl-calendar-grid > div').first().innerText();
    const firstCell = await page.locator('.merl-calendar-day').first().getAttribute('data-date');
    await page.locator('.merl-calendar-day button', { hasText: 'Friday' }).click();
    await page.locator('[data-testid=detail-panel] [data-testid=date-trigger]').click();
    const picker = await page.locator('.merl-date-weekdays span').first().innerText();
    const pickerCell = await page.locator('.merl-date-grid button').first().getAttribute('data-date');
    await page.keyboard.press('Escape');
    return { week, calendar, firstCell, picker, pickerCell };
  }

  for (const [name, lang, locale, want] of [
    ['the Chinese interface on an en-US system weeks from Monday', 'zh', 'en-US', { week: ['Friday', 'Saturday', 'Sunday'], calendar: '一', firstCell: '2026-11-30', picker: '一', pickerCell: '2026-11-30' }],
    ['the English interface on an en-US system weeks from Sunday', 'en', 'en-US', { week: ['Friday', 'Saturday'], calendar: 'Su', firstCell: '2026-11-29', picker: 'Su', pickerCell: '2026-11-29' }],
    ['the English interface on an en-GB system weeks from Monday', 'en', 'en-GB', { week: ['Friday', 'Saturday', 'Sunday'], calendar: 'Mo', firstCell: '2026-11-30', picker: 'Mo', pickerCell: '2026-11-30' }],
  ]) {
    it(`shares one week on the board, the calendar and the date picker: ${name}`, async () => {
      const { page, problems, close } = await open({ lang, locale, tasks });
      assert.deepEqual(await weeks(page), want);
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('moves a later date dropped into this week back only to the week’s last day', async () => {
    for (const [lang, locale, end] of [
      ['zh', 'en-US', '2026-12-20'],
      ['en', 'en-US', '2026-12-19'],
    ]) {
      const { page, problems, close } = await open({ lang, locale, tasks });
      await tab(page, 'board');
      await page.locator('[data-board-card]', { hasText: 'Next Wednesday' }).dragTo(page.locator('[data-board-priority=medium]'));
      await page.locator('[data-board-priority=medium] [data-board-card]', { hasText: 'Next Wednesday' }).waitFor();
      const dues = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_update_task').map((c) => c.args.input.due));
      assert.deepEqual(dues, [`${end}T00:00:00.000Z`], `${lang} on ${locale}`);
      assert.deepEqual(problems, []);
      await close();
    }
  });
});

describe('a busy day in the calendar', { skip }, () => {
  const tasks = Array.from({ length: 7 }, (_, i) => [`Busy task ${i + 1}`, '2026-12-18']);
  const events = (n) => ({
    lists: [{ id: 'c1', name: 'Ada', color: '#039be5', selected: true, primary: true }],
    events: Array.from({ length: n }, (_, i) => ({ id: `e${i}`, calendar_id: 'c1', calendar_name: 'Ada', title: `Meeting ${i + 1}`, description: null, location: null, start: `2026-12-22T${String(9 + i).padStart(2, '0')}:00:00`, end: `2026-12-22T${String(9 + i).padStart(2, '0')}:30:00`, all_day: false, color: null })),
  });

  for (const [lang, more, heading] of [
    ['zh', '还有 4 项', '12月18日 周五的全部事项'],
    ['en', '4 more', 'Everything on Fri, Dec 18'],
  ]) {
    it(`opens the day’s whole list from “${more}”, by keyboard, and opens a task from it (${lang})`, async () => {
      const { page, problems, close } = await open({ lang, tasks, calendars: events(5) });
      await tab(page, 'calendar');
      const cell = page.locator('.merl-calendar-day[data-date="2026-12-18"]');
      const button = cell.locator('[data-testid=calendar-more]');
      await button.waitFor();
      assert.match(await button.innerText(), new RegExp(`^${more}`));
      await button.focus();
      await page.keyboard.press('Enter');
      const list = page.locator('[data-testid=calendar-day-list]');
      await list.waitFor();
      assert.equal(await page.locator('.merl-day-popover').getAttribute('aria-label'), heading);
      assert.deepEqual(await list.locator('li').allInnerTexts(), tasks.map(([t]) => t));
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Busy task 1', 'the focus is on the first item');
      assert.deepEqual(await seriousViolations(page), []);
      for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.locator('[data-testid=detail-panel]').waitFor();
      assert.equal(await page.locator('[data-testid=detail-panel] .merl-detail-title').inputValue(), 'Busy task 6');
      assert.equal(await list.count(), 0, 'the list closes once a task is chosen');

      // Escape closes the list and gives the focus back to its button; so does Tab past its end.
      await button.focus();
      await page.keyboard.press('Enter');
      await list.waitFor();
      await page.keyboard.press('Escape');
      await list.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'calendar-more');
      await page.keyboard.press('Enter');
      await list.waitFor();
      for (let i = 0; i < tasks.length; i++) await page.keyboard.press('Tab');
      await list.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('counts events hidden behind “N more” too, and opens one from the list', async () => {
    const { page, problems, close } = await open({ calendars: events(5) });
    await tab(page, 'calendar');
    const button = page.locator('.merl-calendar-day[data-date="2026-12-22"] [data-testid=calendar-more]');
    await button.waitFor();
    assert.match(await button.innerText(), /^2 more/);
    await button.click();
    const list = page.locator('[data-testid=calendar-day-list]');
    assert.equal(await list.locator('li').count(), 5);
    await list.locator('[data-event-id=e4]').click();
    await page.locator('[data-testid=event-editor]').waitFor();
    assert.equal(await page.locator('[data-testid=event-title]').inputValue(), 'Meeting 5');
    assert.deepEqual(problems, []);
    await close();
  });
});
