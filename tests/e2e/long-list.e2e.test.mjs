// A list of 5,000 tasks in Chromium against the harness and the stand-in Google:
// after every step a user takes through it (scrolling, the board, the calendar,
// searching, opening a task) the DOM holds only the rows near the viewport. The
// main thread's long tasks of each step are printed beside the rows (timings are
// measured, in bench/long_list.mjs too, never asserted).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { missing, openSignedIn, startEnvironment } from './support/environment.mjs';
import { runSteps, table, watchLongTasks } from './support/long-list.mjs';

const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
// A run that cannot happen here fails: it never passes by skipping.
if (skip) it('runs the long-list checks end to end', () => assert.fail(skip));

const TASKS = 5000;
const VIEWPORT = { width: 1280, height: 800 };
// What one window draws at this height: the rows meeting the viewport and 320 px either
// side (rows at least 51 px high), and the focused, selected and last-opened rows beside.
const OVERSCAN = 320;
const WINDOW_ROWS = Math.ceil((VIEWPORT.height + 2 * OVERSCAN) / 51) + 3;
// The board draws three such windows side by side, of cards at least 66 px high (a title and a due date).
const BOARD_CARDS = 3 * (Math.ceil((VIEWPORT.height + 2 * OVERSCAN) / 66) + 1);
const boundOf = (step) => (/board/.test(step) ? BOARD_CARDS : WINDOW_ROWS);

describe('a list of 5,000 tasks', { skip: Boolean(skip), concurrency: false }, () => {
  let env;
  let browser;
  const errors = [];

  before(async () => {
    env = await startEnvironment({ googleArgs: ['--long-list', String(TASKS)] });
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
    await env?.stop();
  });

  it('keeps the DOM to the rows near the viewport while scrolling, switching view, searching and opening a task', async () => {
    const context = await browser.newContext({ viewport: VIEWPORT, locale: 'en-GB' });
    await watchLongTasks(context);
    const page = await openSignedIn(env, context, errors);
    // The whole list has arrived when its count in the sidebar says so.
    await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: 'Long list' }).waitFor();
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('#sidebar-list-scroll .merl-nav-item')].some((b) => b.textContent.includes('Long list') && b.querySelector('.merl-sidebar-count')?.textContent === String(n)),
      TASKS - TASKS / 10,
      { timeout: 120_000 },
    );
    const figures = await runSteps(page, { listTitle: 'Long list', query: 'task 12' });
    console.log(table(figures, `${TASKS} tasks, ${VIEWPORT.width}×${VIEWPORT.height}`));
    for (const f of figures) assert.ok(f.rows <= boundOf(f.step), `${f.step}: ${f.rows} rows in the DOM (at most ${boundOf(f.step)})`);
    // The counters still count every task.
    assert.equal(await page.locator('.merl-task-summary strong').first().innerText(), String(TASKS - TASKS / 10));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
