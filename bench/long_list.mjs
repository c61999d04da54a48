// The main thread's long tasks and the DOM's rows as a user goes through a list of
// 5,000 tasks (scroll, board, calendar, search, open a task) in Chromium against the
// harness and the stand-in Google, beside the same steps on the anchor, the
// stand-in's nine-task "Home" list, in the same run. Each list gets a clean state
// (new stand-in, harness and cache). Usage:
//   VORNU_BUILD_DIR=build/release node bench/long_list.mjs [out.json]
// (inside dev.sh's run_isolated, as the browser tests are).
import fs from 'node:fs';
import { launchChromium } from '../frontend/test/support/browser.mjs';
import { missing, openSignedIn, startEnvironment } from '../tests/e2e/support/environment.mjs';
import { runSteps, table, watchLongTasks } from '../tests/e2e/support/long-list.mjs';

const TASKS = Number(process.env.VORNU_LONG_LIST_TASKS || 5000);
const VIEWPORT = { width: 1280, height: 800 };

const why = missing();
if (why) {
  console.error(why);
  process.exit(1);
}

async function measure(googleArgs, steps, waitForCount) {
  const env = await startEnvironment({ googleArgs });
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: VIEWPORT, locale: 'en-GB' });
    await watchLongTasks(context);
    const errors = [];
    const page = await openSignedIn(env, context, errors);
    await page.waitForFunction(
      ([title, n]) => [...document.querySelectorAll('#sidebar-list-scroll .merl-nav-item')].some((b) => b.textContent.includes(title) && b.querySelector('.merl-sidebar-count')?.textContent === String(n)),
      [steps.listTitle, waitForCount],
      { timeout: 180_000 },
    );
    const figures = await runSteps(page, steps);
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    return figures;
  } finally {
    await browser.close();
    await env.stop();
  }
}

const anchor = await measure([], { listTitle: 'Home', query: 'plants' }, 6);
const long = await measure(['--long-list', String(TASKS)], { listTitle: 'Long list', query: 'task 12' }, TASKS - TASKS / 10);

console.log(table(anchor, 'anchor: the 9-task list'));
console.log();
console.log(table(long, `${TASKS} tasks`));
console.log();
console.log('step                                   wall time ÷ anchor   rows ÷ anchor');
const ratios = long.map((f, i) => {
  const a = anchor[i];
  const r = { step: f.step, wall: f.wallMs / Math.max(1, a.wallMs), rows: f.rows / Math.max(1, a.rows) };
  console.log(`${f.step.padEnd(38)} ${r.wall.toFixed(2).padStart(18)}   ${r.rows.toFixed(2).padStart(13)}`);
  return r;
});
const summary = {
  tasks: TASKS,
  viewport: VIEWPORT,
  longest_ms: Math.max(...long.map((f) => f.maxMs)),
  long_tasks: long.reduce((n, f) => n + f.longTasks, 0),
  blocked_ms: long.reduce((n, f) => n + f.blockedMs, 0),
  anchor_longest_ms: Math.max(...anchor.map((f) => f.maxMs)),
  anchor_blocked_ms: anchor.reduce((n, f) => n + f.blockedMs, 0),
};
console.log();
console.log(`${TASKS} tasks: ${summary.long_tasks} long tasks, longest ${summary.longest_ms} ms, ${summary.blocked_ms} ms blocked; anchor: longest ${summary.anchor_longest_ms} ms, ${summary.anchor_blocked_ms} ms blocked`);
if (process.argv[2]) fs.writeFileSync(process.argv[2], JSON.stringify({ summary, anchor, long, ratios }, null, 2));
