// A long list in Chromium with a scripted core: only the rows near the viewport are
// in the DOM wherever the list is scrolled, the keyboard reaches every row (arrows,
// Home and End, Page Up and Page Down), the focused row stays while the list scrolls
// away from it, and a drag carries a row past the drawn ones by scrolling near the
// edge; the board's columns the same. The counters still count every task.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const ROWS = 700;
const HEIGHT = 800;
// A window this high shows about 16 rows; a margin of rows either side, and the pinned ones.
const BOUND = 50;
const session = servedBuild();
const skip = cannotRun;

async function openLongList() {
  const context = await session.browser.newContext({ viewport: { width: 1200, height: HEIGHT } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript((n) => {
    window.__vornuSettings = { pelmarinthLanguage: 'en' };
    window.__vornuLongList = n;
  }, ROWS);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.locator('.merl-sidebar').waitFor();
  await page.locator('.merl-sidebar button', { hasText: 'Long' }).first().click();
  await page.locator('.merl-task-row[data-task-id="long0"]').waitFor();
  return { page, problems, close: () => context.close() };
}

const drawn = (page) => page.locator('.merl-task-row').count();
const focusedCard = (page) => page.evaluate(() => document.activeElement?.closest('[data-board-card]')?.getAttribute('data-task-id') ?? null);
const focusedRow = (page) => page.evaluate(() => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') ?? null);
/**
 * Scrolls the workspace's scroller to `y` (or its end) and waits until the rows drawn
 * stop changing: a frame draws only the new rows its budget allows, so a slow machine
 * takes a few frames to fill the viewport.
 */
const scrollTo = (page, y) =>
  page.evaluate(
    (to) =>
      new Promise((resolve) => {
        const scroller = document.querySelector('.merl-workspace').parentElement;
        scroller.scrollTop = to ?? scroller.scrollHeight;
        let last = -1;
        let still = 0;
        const look = () => {
          const now = document.querySelectorAll('.merl-task-row').length;
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 3) resolve();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    y,
  );
/** Whether the focused element lies inside the scroller's visible part. */
const focusInView = (page) =>
  page.evaluate(() => {
    const scroller = document.querySelector('.merl-workspace').parentElement.getBoundingClientRect();
    const r = document.activeElement.getBoundingClientRect();
    return r.top >= scroller.top - 1 && r.bottom <= scroller.bottom + 1;
  });

describe('a long list', { skip }, () => {
  it('keeps only the rows near the viewport in the DOM, at every scroll position, the list as tall as all its rows', async () => {
    const { page, problems, close } = await openLongList();
    assert.equal(await page.locator('.merl-task-summary strong').first().innerText(), String(ROWS));
    const first = await drawn(page);
    assert.ok(first >= 15 && first <= BOUND, `rows drawn at first: ${first}`);

    for (const y of [5000, 20000, 12000, null]) {
      await scrollTo(page, y);
      const n = await drawn(page);
      assert.ok(n >= 15 && n <= BOUND, `rows drawn at ${y ?? 'the end'}: ${n}`);
    }
    // At the end: the last row is drawn where the list ends, the first one is not drawn.
    await page.locator(`.merl-task-row[data-task-id="long${ROWS - 1}"]`).waitFor();
    assert.equal(await page.locator('.merl-task-row[data-task-id="long0"]').count(), 0);
    const height = await page.evaluate(() => document.querySelector('.merl-list-workspace ul').getBoundingClientRect().height);
    assert.ok(Math.abs(height - (ROWS * 55 - 4)) < 55, `the list is ${height}px tall`);
    // The rows say where they stand in the whole list.
    assert.deepEqual(
      await page.locator(`.merl-task-row[data-task-id="long${ROWS - 1}"]`).evaluate((li) => [li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')]),
      [String(ROWS), String(ROWS)],
    );
    assert.deepEqual(problems, []);
    await close();
  });

  it('moves the focus to rows outside the window by arrows, Home, End and the page keys, and keeps the focused row while scrolled away', async () => {
    const { page, problems, close } = await openLongList();
    await page.locator('.merl-task-row[data-task-id="long0"] .merl-task-open').focus();
    await page.keyboard.press('End');
    assert.equal(await focusedRow(page), `long${ROWS - 1}`);
    assert.ok(await focusInView(page), 'the last row is scrolled into view');
    await page.keyboard.press('Home');
    assert.equal(await focusedRow(page), 'long0');
    await page.keyboard.press('PageDown');
    const paged = Number((await focusedRow(page)).slice(4));
    assert.ok(paged >= 10 && paged <= 20, `Page Down went to row ${paged}`);
    assert.ok(await focusInView(page));
    await page.keyboard.press('PageUp');
    assert.equal(await focusedRow(page), 'long0');
    for (let i = 0; i < 60; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), 'long60');
    assert.ok(await focusInView(page));

    // Scrolled far away with the wheel's way of scrolling: the focused row stays, and the
    // arrow goes on from it.
    await scrollTo(page, 30000);
    assert.equal(await focusedRow(page), 'long60', 'the focus stays on its row');
    assert.ok((await drawn(page)) <= BOUND + 3);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(page), 'long61');
    assert.ok(await focusInView(page), 'the next row is scrolled back into view');

    // A task's panel closed after the list scrolled far away gives the focus back to its row.
    await page.keyboard.press('Enter');
    await page.locator('[data-testid=detail-panel]').waitFor();
    await scrollTo(page, 30000);
    await page.locator('[data-testid=detail-panel] .merl-detail-title').focus();
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === 'long61');
    assert.deepEqual(problems, []);
    await close();
  });

  it('draws only the board cards near the viewport, and walks a column by keyboard past them', async () => {
    const { page, problems, close } = await openLongList();
    await page.click('.merl-view-tab[data-view=board]');
    const column = page.locator('[data-board-priority=other]');
    await column.locator('[data-board-card]').first().waitFor();
    assert.equal(await column.locator('h2 + span').innerText(), String(ROWS), 'the column counts every card');
    const cards = () => page.locator('[data-board-card]').count();
    assert.ok((await cards()) <= BOUND, `cards drawn: ${await cards()}`);
    await column.locator('[data-board-card][data-task-id="long0"] [data-card-open]').focus();
    await page.keyboard.press('End');
    assert.equal(await focusedCard(page), `long${ROWS - 1}`);
    assert.ok(await focusInView(page));
    assert.ok((await cards()) <= BOUND + 3, `cards drawn at the end: ${await cards()}`);
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedCard(page), `long${ROWS - 2}`);
    await page.keyboard.press('Home');
    assert.equal(await focusedCard(page), 'long0');
    await page.keyboard.press('Enter');
    await page.locator('[data-testid=detail-panel]').waitFor();
    assert.deepEqual(problems, []);
    await close();
  });

  it('carries a dragged row past the drawn rows by scrolling near the bottom edge, and drops it there', async () => {
    const { page, problems, close } = await openLongList();
    const scroller = await page.evaluate(() => {
      const r = document.querySelector('.merl-list-workspace').parentElement.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, width: r.width };
    });
    const source = await page.locator('.merl-task-row[data-task-id="long0"]').boundingBox();
    await page.mouse.move(source.x + 20, source.y + source.height / 2);
    await page.mouse.down();
    await page.mouse.move(source.x + 30, source.y + source.height / 2 + 8, { steps: 3 });
    const x = scroller.left + scroller.width / 2;
    // Held near the bottom edge (each move over it scrolls on) until row 150 has come into view.
    const target = page.locator('.merl-task-row[data-task-id="long150"]');
    const inView = async () => {
      const box = (await target.count()) ? await target.boundingBox() : null;
      return box && box.y >= scroller.top && box.y + box.height <= scroller.bottom - 80 ? box : null;
    };
    let b = null;
    for (let i = 0; i < 600 && !(b = await inView()); i++) await page.mouse.move(x + (i % 2), scroller.bottom - 10);
    assert.ok(b, 'row 150 came into view while dragging');
    assert.equal(await page.locator('.merl-task-row[data-task-id="long0"]').count(), 1, 'the dragged row stays drawn');
    await page.mouse.move(b.x + b.width * 0.3, b.y + b.height * 0.85);
    b = await target.boundingBox();
    await page.mouse.move(b.x + b.width * 0.3, b.y + b.height * 0.9, { steps: 2 });
    await page.mouse.up();
    const moves = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_move_task').map((c) => c.args.input));
    assert.equal(moves.length, 1, JSON.stringify(moves));
    assert.equal(moves[0].task_id, 'long0');
    assert.equal(moves[0].previous, 'long150', 'dropped after row 150');
    assert.deepEqual(problems, []);
    await close();
  });

  it('follows a held arrow key press by press with the CPU slowed 4×, ends where the presses say, and moves the one Tab stop with the focus', async () => {
    const { page, problems, close } = await openLongList();
    await page.locator('.merl-task-row[data-task-id="long0"] .merl-task-open').focus();
    await page.evaluate(() => {
      // The row that had the focus as each press came, and each row that took it.
      window.__atPress = [];
      window.__took = [];
      const indexOf = (el) => Number(el?.closest('.merl-task-row')?.dataset.index);
      document.addEventListener('keydown', (e) => e.key.startsWith('Arrow') && window.__atPress.push(indexOf(document.activeElement)), true);
      document.addEventListener('focusin', (e) => window.__took.push(indexOf(e.target)));
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    // Sent as a held key repeats, without waiting for the page.
    const key = { key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, nativeVirtualKeyCode: 40 };
    const sent = [];
    for (let i = 0; i < 60; i++) {
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', autoRepeat: i > 0, ...key }));
      await new Promise((r) => setTimeout(r, 30));
    }
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }));
    await Promise.all(sent);
    const frames = (n) => page.evaluate((k) => new Promise((r) => { const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : r()); step(k); }), n);
    await frames(10);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    const { atPress, took } = await page.evaluate(() => ({ atPress: window.__atPress, took: window.__took }));
    const upTo = (n) => Array.from({ length: n }, (_, i) => i);
    assert.deepEqual(atPress, upTo(60), 'each press found the focus on the row the press before went to');
    assert.deepEqual(took, upTo(60).map((i) => i + 1), 'one row on for each press, none skipped, none after');
    assert.equal(await focusedRow(page), 'long60');
    assert.ok(await focusInView(page), 'the focused row is in view');
    const stops = () => page.evaluate(() => [...document.querySelectorAll('.merl-list-workspace ul [tabindex="0"]')].map((el) => el.closest('.merl-task-row')?.dataset.taskId));
    assert.deepEqual(await stops(), ['long60'], 'one Tab stop in the list, on the focused row');

    // Up a few rows and straight out with Tab: the Tab stop came along, so Tab leaves the list
    // (rather than landing on the row the stop was on), and Shift+Tab comes back to the row.
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Tab');
    assert.equal(await focusedRow(page), null, 'Tab left the list');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedRow(page), 'long57');
    assert.deepEqual(await stops(), ['long57']);
    assert.deepEqual(problems, []);
    await close();
  });

  it('lets the rows take no pointer while the list scrolls, and gives it back once it stops', async () => {
    const { page, problems, close } = await openLongList();
    const box = await page.locator('[data-view-scroller]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 2000);
    // Looked at in the same moment as the scrolling mark: on a slow machine the mark may be
    // gone again by the next call into the page.
    const whileScrolling = await page.waitForFunction(
      ([x, y]) => document.querySelector('.merl-list-workspace ul').hasAttribute('data-scrolling') && { hit: !!document.elementFromPoint(x, y)?.closest('.merl-task-row') },
      [box.x + box.width / 2, 400],
    );
    assert.equal((await whileScrolling.jsonValue()).hit, false, 'no row under the pointer while scrolling');
    const hit = () => page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.merl-task-row'), [box.x + box.width / 2, 400]);
    await page.waitForFunction(() => !document.querySelector('.merl-list-workspace ul').hasAttribute('data-scrolling'));
    assert.equal(await hit(), true, 'the rows take the pointer again');
    // A position the page sets (a view's scroll put back, the keys' focus) is no wheel:
    // the row under the pointer stays ready for a click.
    const kept = await page.evaluate(
      ([x, y]) =>
        new Promise((resolve) => {
          const scroller = document.querySelector('[data-view-scroller]');
          scroller.scrollTop += 600;
          requestAnimationFrame(() =>
            resolve(!document.querySelector('.merl-list-workspace ul').hasAttribute('data-scrolling') && !!document.elementFromPoint(x, y)?.closest('.merl-task-row')),
          );
        }),
      [box.x + box.width / 2, 400],
    );
    assert.equal(kept, true, 'a scroll the page sets leaves the rows the pointer');
    // A click after the scroll reaches the row under it.
    const { id, x, y } = await page.evaluate(([px, py]) => {
      const row = document.elementFromPoint(px, py).closest('.merl-task-row');
      const r = row.querySelector('.merl-task-open').getBoundingClientRect();
      return { id: row.dataset.taskId, x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, [box.x + box.width / 2, 400]);
    await page.mouse.click(x, y);
    await page.locator('[data-testid=detail-panel]').waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('.merl-task-row.is-selected')?.dataset.taskId), id);
    assert.deepEqual(problems, []);
    await close();
  });
});
