// The steps a user takes through a long list, with the main thread's long tasks
// (a PerformanceObserver in the page) and the rows in the DOM after each step:
// open the list, scroll it, switch to the board and the calendar and scroll them,
// back to the list, search, and open a task. Shared by the browser test (which
// prints the figures and bounds the rows) and bench/long_list.mjs (which sets them
// beside a short list's, from the same run).

/** Installs the long-task collector; call before the page loads. */
export async function watchLongTasks(page) {
  await page.addInitScript(() => {
    window.__longTasks = [];
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longTasks.push(e.duration);
      }).observe({ type: 'longtask', buffered: true });
    } catch {
      /* an engine without long-task timing: nothing to count */
    }
  });
}

/** Task rows, board cards and side-list entries in the DOM. */
export const ROW_SELECTOR = '.merl-task-row, [data-board-card], [data-testid=calendar-agenda] .merl-event-row';

async function settled(page) {
  // Two frames, then a pause for work a frame starts (observers, effects).
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150)))));
}

async function wheel(page, steps, dy = 400) {
  const main = page.locator('.merl-main');
  const b = await main.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, dy);
    await page.waitForTimeout(40);
  }
}

async function viewTab(page, view) {
  await page.click(`.merl-view-tab[data-view=${view}]`);
}

/**
 * Runs the steps on the list named `listTitle`, searching for `query`. Answers one figure per step: long tasks, the longest,
 * their sum (ms), the step's wall time (ms) and the rows in the DOM at its end.
 */
export async function runSteps(page, { listTitle, query }) {
  const figures = [];
  const step = async (name, run) => {
    await page.evaluate(() => window.__longTasks.splice(0));
    const start = Date.now();
    await run();
    await settled(page);
    const wall = Date.now() - start;
    const tasks = await page.evaluate(() => window.__longTasks.splice(0));
    const rows = await page.locator(ROW_SELECTOR).count();
    figures.push({ step: name, longTasks: tasks.length, maxMs: Math.round(Math.max(0, ...tasks)), blockedMs: Math.round(tasks.reduce((a, b) => a + b, 0)), wallMs: wall, rows });
  };
  await step('open the list', async () => {
    await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: listTitle }).click();
    // The list shows once its tasks are here.
    await page.locator('.merl-list-workspace h1', { hasText: listTitle }).waitFor();
    await page.locator('.merl-task-row').first().waitFor();
  });
  await step('scroll the list (40 wheel steps)', () => wheel(page, 40));
  await step('switch to the board', async () => {
    await viewTab(page, 'board');
    await page.locator('[data-board-priority=high]').waitFor();
  });
  await step('scroll the board (20 wheel steps)', () => wheel(page, 20));
  await step('switch to the calendar', async () => {
    await viewTab(page, 'calendar');
    await page.locator('.merl-calendar-grid').waitFor();
  });
  await step('scroll the calendar (20 wheel steps)', () => wheel(page, 20));
  await step('switch back to the list', async () => {
    await viewTab(page, 'list');
    await page.locator('.merl-task-row').first().waitFor();
  });
  await step('search', async () => {
    await page.locator('[data-testid=search-input]').pressSequentially(query, { delay: 60 });
    await page.locator('[data-testid=search-results]').waitFor();
  });
  await step('clear the search', async () => {
    await page.click('[data-testid=search-clear]');
    await page.locator('.merl-task-row').first().waitFor();
  });
  await step('open a task', async () => {
    // A row the list shows where the user left it.
    await page.locator('.merl-task-row').nth(5).locator('.merl-task-open').click();
    await page.locator('[data-testid=detail-panel]').waitFor();
  });
  return figures;
}

/** The figures as an aligned table, for the test's output and the bench's. */
export function table(figures, heading) {
  const lines = [heading, 'step                                   long tasks  longest ms  blocked ms  wall ms  rows in DOM'];
  for (const f of figures) {
    lines.push(`${f.step.padEnd(38)} ${String(f.longTasks).padStart(10)}  ${String(f.maxMs).padStart(10)}  ${String(f.blockedMs).padStart(10)}  ${String(f.wallMs).padStart(7)}  ${String(f.rows).padStart(11)}`);
  }
  return lines.join('\n');
}
