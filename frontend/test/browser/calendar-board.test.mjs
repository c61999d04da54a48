// The calendar, the board and row dragging in Chromium with a scripted core,
// by geometry and state read in the page: the detail panel's pickers stay in
// the window at every width, the month grid ends with its last week, the
// board's week ends with the locale's week, and a dragged row shows where it
// will land.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { addTaskOffline, cannotRun, fakeCore, frontendRoot, servedBuild } from '../support/served-build.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(frontendRoot, '../test-artifacts');
const session = servedBuild();
const skip = cannotRun;

// Thursday 17 December 2026, ten in the morning, local time.
const THURSDAY = new Date(2026, 11, 17, 10, 0, 0);

async function open({ width = 1440, height = 900, locale = 'en-GB', settings = {}, calendars = null, tasks = null, googleIds = false } = {}) {
  const context = await session.browser.newContext({ viewport: { width, height }, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.clock.install({ time: THURSDAY });
  await page.addInitScript(
    ([s, c, t, g]) => {
      window.__vornuSettings = { pelmarinthLanguage: 'en', ...s };
      window.__vornuCalendars = c;
      window.__vornuTasks = t;
      window.__googleIds = g;
    },
    [settings, calendars, tasks, googleIds],
  );
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.locator('.merl-sidebar').waitFor();
  return { page, problems, close: () => context.close() };
}

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

const box = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});

/** Calendars whose list, and whose month of events, run long in the side column. */
function manyCalendars() {
  const lists = Array.from({ length: 9 }, (_, i) => ({ id: `c${i}`, name: `Calendar ${i + 1}`, color: '#039be5', selected: true, primary: i === 0 }));
  const day = (n) => `2026-12-${String(n).padStart(2, '0')}`;
  const events = Array.from({ length: 9 }, (_, i) => ({ id: `e${i}`, calendar_id: `c${i}`, calendar_name: `Calendar ${i + 1}`, title: `Event ${i + 1}`, description: null, location: null, start: day(2 + 3 * i), end: day(3 + 3 * i), all_day: true, color: null }));
  return { lists, events };
}

describe('calendar', { skip }, () => {
  it('keeps the panel’s date and time pickers inside the window at every width, so a task can be rescheduled there', async () => {
    for (const width of [1250, 1251, 1300, 1440, 1600, 1660, 1800]) {
      const { page, problems, close } = await open({ width, calendars: manyCalendars() });
      await page.locator('.merl-view-tab').nth(2).click();
      await page.locator('.merl-calendar-day.is-today button', { hasText: '准备季度汇报材料' }).click();
      const panel = page.locator('[data-testid=detail-panel]');
      await panel.waitFor();
      for (const [trigger, popover] of [['date-trigger', '.merl-date-popover'], ['time-trigger', '.merl-time-popover']]) {
        const button = panel.locator(`[data-testid=${trigger}]`);
        await button.click();
        const pop = page.locator(popover);
        await pop.waitFor();
        const [p, b] = [await box(pop), await box(button)];
        assert.ok(p.left >= 0 && p.right <= width && p.top >= 0 && p.bottom <= 900, `${width}px: ${popover} at ${JSON.stringify(p)}`);
        assert.ok(Math.abs(p.left - b.left) < 320 && (Math.abs(p.top - b.bottom) < 12 || Math.abs(b.top - p.bottom) < 12), `${width}px: ${popover} beside its trigger (${JSON.stringify(b)})`);
        if (width === 1440 && trigger === 'date-trigger') await shot(page, 'calendar-panel-date-picker-1440');
        await page.keyboard.press('Escape');
        await pop.waitFor({ state: 'detached' });
      }
      // Rescheduling from there reaches the core.
      await panel.locator('[data-testid=date-trigger]').click();
      await page.locator('.merl-date-popover .merl-date-grid button[data-date="2026-12-22"]').click();
      const updates = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_update_task').map((c) => c.args.input.due));
      assert.deepEqual(updates, ['2026-12-22T00:00:00.000Z'], `${width}px`);
      assert.deepEqual(problems, []);
      await close();
    }
  });

  it('ends the month grid with its last week and shows the whole calendar chooser at 1440×900', async () => {
    const { page, problems, close } = await open({ calendars: manyCalendars() });
    await page.locator('.merl-view-tab').nth(2).click();
    await page.locator('[data-testid=calendar-chooser]').waitFor();
    const grid = await box(page.locator('.merl-calendar-grid'));
    const lastDay = await box(page.locator('.merl-calendar-day').last());
    assert.ok(grid.bottom - lastDay.bottom <= 2, `empty grid under the last week: ${grid.bottom - lastDay.bottom}px`);
    // The chooser's last calendar can be reached: scrolled into view, it lies inside the visible area.
    const last = page.locator('[data-testid=calendar-chooser] label').last();
    await last.scrollIntoViewIfNeeded();
    const shown = await last.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + 8, r.top + r.height / 2);
      return el.contains(hit) && r.bottom <= window.innerHeight;
    });
    assert.ok(shown, 'the last calendar of the chooser is visible and takes the pointer');
    await shot(page, 'calendar-1440');
    assert.deepEqual(problems, []);
    await close();
  });

  it('labels the event editor’s start and end, with the end a new time gives', async () => {
    const calendars = {
      lists: [{ id: 'c1', name: 'Ada', color: '#039be5', selected: true, primary: true }],
      events: [{ id: 'e1', calendar_id: 'c1', calendar_name: 'Ada', title: 'Review', description: null, location: null, start: '2026-12-18T10:00:00', end: '2026-12-18T11:15:00', all_day: false, color: null }],
    };
    const { page, problems, close } = await open({ calendars });
    await page.locator('.merl-view-tab').nth(2).click();
    await page.locator('.merl-calendar-grid [data-event-id=e1]').click();
    const editor = page.locator('[data-testid=event-editor]');
    await editor.waitFor();
    const span = async () => [await editor.locator('[data-testid=event-span] dt').allInnerTexts(), await editor.locator('[data-testid=event-span] dd').allInnerTexts()];
    assert.deepEqual(await span(), [['Starts', 'Ends'], ['Tomorrow 10:00', 'Tomorrow 11:15']]);
    await editor.locator('[data-testid=time-trigger]').click();
    await page.locator('.merl-time-popover .merl-time-presets button', { hasText: '15:00' }).click();
    assert.deepEqual(await span(), [['Starts', 'Ends'], ['Tomorrow 15:00', 'Tomorrow 15:30']]);
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('board', { skip }, () => {
  /** The titles in each board column. */
  const columns = (page) => page.locator('[data-board-priority]').evaluateAll((cols) => Object.fromEntries(cols.map((c) => [c.dataset.boardPriority, [...c.querySelectorAll('[data-board-card] .text-title-md')].map((t) => t.textContent)])));

  async function showBoard(page) {
    await page.locator('.merl-view-tab').nth(1).click();
    await page.locator('[data-board-priority=high]').waitFor();
  }

  const tasks = [
    ['Overdue', '2026-12-15'],
    ['Today', '2026-12-17'],
    ['Friday', '2026-12-18'],
    ['Saturday', '2026-12-19'],
    ['Sunday', '2026-12-20'],
    ['Next Wednesday', '2026-12-23'],
    ['Someday', null],
  ];

  for (const [locale, week] of [
    ['en-GB', ['Friday', 'Saturday', 'Sunday']],
    ['en-US', ['Friday', 'Saturday']],
  ]) {
    it(`holds in “This week” only the days left in the ${locale} week`, async () => {
      const { page, problems, close } = await open({ locale, tasks });
      await showBoard(page);
      const shown = await columns(page);
      assert.deepEqual(shown.high, ['Overdue', 'Today']);
      assert.deepEqual(shown.medium, week);
      assert.ok(shown.other.includes('Next Wednesday') && shown.other.includes('Someday'), JSON.stringify(shown.other));
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('marks an overdue card, and says in the undo toast that a drop into “Later” cleared the date', async () => {
    const { page, problems, close } = await open({ tasks });
    await showBoard(page);
    const overdue = page.locator('[data-board-card]', { hasText: 'Overdue' }).locator('[data-overdue=true]');
    assert.equal(await overdue.count(), 1);
    const [colour, plain] = await Promise.all([
      overdue.evaluate((el) => getComputedStyle(el).color),
      page.locator('[data-board-card]', { hasText: 'Friday' }).locator('.text-caption').evaluate((el) => getComputedStyle(el).color),
    ]);
    assert.notEqual(colour, plain, 'an overdue date has its own colour');

    await page.locator('[data-board-card]', { hasText: 'Friday' }).dragTo(page.locator('[data-board-priority=other]'));
    const toast = page.locator('[data-testid=undo-toast]');
    await toast.waitFor();
    assert.match(await toast.innerText(), /Cleared the due date of “Friday”/);
    assert.ok((await columns(page)).other.includes('Friday'));
    await shot(page, 'board-cleared-date-toast');
    await toast.locator('button').click();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-board-priority=medium] [data-board-card]')].some((c) => c.textContent.includes('Friday')));
    const dues = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_update_task').map((c) => c.args.input.due));
    assert.deepEqual(dues, ['', '2026-12-18T00:00:00.000Z'], 'the drop cleared the date and the undo put it back');
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('row dragging', { skip }, () => {
  /** Presses on a row and moves over another at a point given as fractions of its box; answers the mark shown. */
  async function dragOver(page, from, over, fx, fy) {
    const a = await box(page.locator('.merl-task-row', { hasText: from }));
    const b = await box(page.locator('.merl-task-row', { hasText: over }));
    await page.mouse.move(a.left + 20, a.top + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.left + 30, a.top + a.height / 2 + 6, { steps: 3 });
    await page.mouse.move(b.left + b.width * fx, b.top + b.height * fy, { steps: 6 });
    return page.locator('.merl-task-row', { hasText: over }).evaluate(async (row) => {
      // The mark fades in (a short transition): its colours are read once it has.
      await Promise.all(row.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => {})));
      const after = getComputedStyle(row, '::after');
      const r = row.getBoundingClientRect();
      return {
        place: row.dataset.drop ?? null,
        line: after.content !== 'none' && after.content !== 'normal' ? { top: parseFloat(after.top), bottom: parseFloat(after.bottom), height: parseFloat(after.height), left: parseFloat(after.left), color: after.backgroundColor } : null,
        border: getComputedStyle(row).borderTopColor,
        height: r.height,
      };
    });
  }

  /** Waits until the last drop's move, and the pass it starts, have been answered, with nothing else asked. */
  const dropSettled = (page) => page.waitForFunction(() => {
    const answered = window.__vornuAnswered;
    const move = answered.lastIndexOf('sync_move_task');
    return move >= 0 && answered.indexOf('sync_google_now', move) > move && answered.length === window.__vornuCalls.length
      && !document.querySelector('.merl-task-row[data-drop]');
  });

  it('shows an insertion line before or after the row under the pointer, and marks the row a drop onto it makes the parent of', async () => {
    const { page, problems, close } = await open({ width: 1200 });
    await page.locator('.merl-task-row', { hasText: '回复客户邮件' }).waitFor();
    const plain = await page.locator('.merl-task-row', { hasText: '准备季度汇报材料' }).evaluate((row) => getComputedStyle(row).borderTopColor);

    const before = await dragOver(page, '回复客户邮件', '准备季度汇报材料', 0.3, 0.15);
    assert.equal(before.place, 'before');
    assert.ok(before.line && before.line.height === 2 && before.line.top < 0, `a line above the row: ${JSON.stringify(before.line)}`);
    await shot(page, 'row-drag-before');
    await page.mouse.up();

    // Under the lower of the two rows, dragging the upper one: a real move whichever order
    // the first drop left them in (a drop where a row already stands shows no mark).
    // The drop's move and the pass it starts redraw the rows: the next drag begins after.
    await dropSettled(page);
    const titles = await page.locator('.merl-task-row').evaluateAll((rows) => rows.map((r) => r.textContent ?? ''));
    const upperFirst = titles.findIndex((t) => t.includes('准备季度汇报材料')) < titles.findIndex((t) => t.includes('回复客户邮件'));
    const [upper, lower] = upperFirst ? ['准备季度汇报材料', '回复客户邮件'] : ['回复客户邮件', '准备季度汇报材料'];
    const after = await dragOver(page, upper, lower, 0.3, 0.85);
    assert.equal(after.place, 'after');
    assert.ok(after.line && after.line.bottom < 0, `a line under the row: ${JSON.stringify(after.line)}`);
    await page.mouse.up();
    await dropSettled(page);

    const inside = await dragOver(page, '回复客户邮件', '准备季度汇报材料', 0.85, 0.5);
    assert.equal(inside.place, 'inside');
    assert.ok(inside.line && inside.line.left >= 32, `an indented line: ${JSON.stringify(inside.line)}`);
    assert.notEqual(inside.border, before.border, 'the row that would become the parent is marked, unlike a row a line stands beside');
    assert.notEqual(inside.border, plain);
    await shot(page, 'row-drag-subtask');
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector('.merl-task-row[data-drop]'));
    const moves = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_move_task').map((c) => c.args.input));
    assert.equal(moves.at(-1).parent, 't1', 'the drop onto the row made a subtask of it');
    assert.deepEqual(problems, []);
    await close();
  });

  it('moves a row dragged while a pass gives it Google\'s id, with the same element under the pointer', async () => {
    const { page, problems, close } = await open({ googleIds: true });
    await page.locator('.merl-task-row', { hasText: '回复客户邮件' }).waitFor();
    // Made while Google is away, so that it takes Google's id at a retry in mid-drag.
    const fresh = await addTaskOffline(page, 'Fresh one');
    await fresh.evaluate((el) => (el.dataset.mark = 'dragged'));
    // The offline banner moves the rows down: they are measured after it.
    await page.locator('[data-testid=sync-banner]').waitFor();

    assert.equal((await dragOver(page, 'Fresh one', '回复客户邮件', 0.3, 0.85)).place, 'after');
    await page.evaluate(() => (window.__offline = false));
    await page.waitForFunction(() => document.querySelector('.merl-task-row[data-mark=dragged]')?.dataset.taskId.startsWith('g'));
    const target = await box(page.locator('.merl-task-row', { hasText: '回复客户邮件' }));
    await page.mouse.move(target.left + target.width * 0.3, target.top + target.height * 0.9, { steps: 2 });
    await page.mouse.up();

    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'sync_move_task'));
    const id = await fresh.getAttribute('data-task-id');
    const move = (await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_move_task').map((c) => c.args.input))).at(-1);
    assert.deepEqual([move.task_id, move.previous, move.parent], [id, 't2', null], 'the task dragged, by its new id, goes after the row it was dropped under');
    assert.deepEqual(problems, []);
    await close();
  });
});
