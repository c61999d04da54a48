// The main thread's long tasks and the DOM's rows as a user goes through a list of
// 5,000 tasks (scroll, board, calendar, search, open a task) in Chromium against the
// harness and the stand-in Google, beside the same steps on the anchor, the
// stand-in's nine-task "Home" list, in the same run. Each measurement gets a clean
// state (new stand-in, harness, cache and browser). With --before HARNESS, another
// build's harness (the front end is built into it) is measured too, interleaved
// round by round with this one. With --gestures, a fast wheel, a held ArrowDown and a
// drag's auto-scroll on the long list instead (long_list_gestures.mjs), with the CPU as it
// is and slowed 4×; --before-frontend DIST measures another front-end build's script and
// stylesheet in the same run, on the same harness (served in place of its own). Usage
// (inside dev.sh's run_isolated, as the browser tests are):
//   VORNU_BUILD_DIR=build/release node bench/long_list.mjs [--rounds N] [--before HARNESS] [--out FILE]
//   VORNU_BUILD_DIR=build/release node bench/long_list.mjs --gestures [--rounds N] [--rates 1,4] [--before-frontend DIST] [--out FILE]
// (VORNU_GESTURES_TRACE=1 adds where each gesture's long tasks went, from a Performance trace
// and a CPU profile; both slow the page, so its other figures are not comparable then.)
import fs from 'node:fs';
import { launchChromium } from '../frontend/test/support/browser.mjs';
import { HARNESS, missing, openSignedIn, startEnvironment } from '../tests/e2e/support/environment.mjs';
import { runSteps, table, watchLongTasks } from '../tests/e2e/support/long-list.mjs';
import { runGestures, serveFrontEnd } from './long_list_gestures.mjs';

const TASKS = Number(process.env.VORNU_LONG_LIST_TASKS || 5000);
const VIEWPORT = { width: 1280, height: 800 };

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && args[i + 1] ? args[i + 1] : fallback;
};
const rounds = Number(option('--rounds', '1'));
const before = option('--before', '');
const out = option('--out', '');
const beforeFrontEnd = option('--before-frontend', '');
const rates = option('--rates', '1,4').split(',').map(Number);

const why = missing();
if (why || (before && !fs.existsSync(before)) || (beforeFrontEnd && !fs.existsSync(`${beforeFrontEnd}/assets`))) {
  console.error(why || (before ? `no harness at ${before}` : `no front-end build at ${beforeFrontEnd}`));
  process.exit(1);
}
if (args.includes('--gestures')) {
  await gestures();
  process.exit(0);
}

async function measure(harness, googleArgs, steps, waitForCount) {
  const env = await startEnvironment({ googleArgs, harness });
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

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** Per step, the median of each figure over the rounds. */
function medians(runs) {
  return runs[0].map((f, i) => {
    const of = (key) => median(runs.map((r) => r[i][key]));
    return { step: f.step, longTasks: of('longTasks'), maxMs: of('maxMs'), blockedMs: of('blockedMs'), wallMs: of('wallMs'), rows: of('rows') };
  });
}

const builds = [{ name: 'after', harness: HARNESS }, ...(before ? [{ name: 'before', harness: before }] : [])];
const runs = Object.fromEntries(builds.map((b) => [b.name, { anchor: [], long: [] }]));
for (let round = 0; round < rounds; round++) {
  // Interleaved, so that a change of the machine's load reaches both builds and the anchor alike.
  for (const b of round % 2 ? [...builds].reverse() : builds) {
    runs[b.name].anchor.push(await measure(b.harness, [], { listTitle: 'Home', query: 'plants' }, 6));
    runs[b.name].long.push(await measure(b.harness, ['--long-list', String(TASKS)], { listTitle: 'Long list', query: 'task 12' }, TASKS - TASKS / 10));
  }
}

const results = {};
for (const b of builds) {
  const anchor = medians(runs[b.name].anchor);
  const long = medians(runs[b.name].long);
  console.log(table(anchor, `${b.name}: anchor, the 9-task list (medians of ${rounds})`));
  console.log();
  console.log(table(long, `${b.name}: ${TASKS} tasks (medians of ${rounds})`));
  console.log();
  console.log(`${b.name}: step                           wall time ÷ anchor's`);
  const ratios = long.map((f, i) => {
    const wall = f.wallMs / Math.max(1, anchor[i].wallMs);
    console.log(`${f.step.padEnd(38)} ${wall.toFixed(2).padStart(10)}`);
    return { step: f.step, wall };
  });
  const sum = (list, key) => list.reduce((n, f) => n + f[key], 0);
  const summary = {
    long_tasks: sum(long, 'longTasks'),
    longest_ms: Math.max(...long.map((f) => f.maxMs)),
    blocked_ms: sum(long, 'blockedMs'),
    most_rows: Math.max(...long.map((f) => f.rows)),
    anchor_long_tasks: sum(anchor, 'longTasks'),
    anchor_longest_ms: Math.max(...anchor.map((f) => f.maxMs)),
    anchor_blocked_ms: sum(anchor, 'blockedMs'),
  };
  console.log(
    `${b.name}: ${TASKS} tasks: ${summary.long_tasks} long tasks, longest ${summary.longest_ms} ms, ${summary.blocked_ms} ms blocked, at most ${summary.most_rows} rows in the DOM; ` +
      `anchor: ${summary.anchor_long_tasks} long tasks, longest ${summary.anchor_longest_ms} ms, ${summary.anchor_blocked_ms} ms blocked`,
  );
  console.log();
  results[b.name] = { summary, anchor, long, ratios, rounds: runs[b.name] };
}
if (out) fs.writeFileSync(out, JSON.stringify({ tasks: TASKS, viewport: VIEWPORT, rounds, results }, null, 2));

/** The gestures on the long list, per front end and CPU rate, each from a clean state. */
async function gestures() {
  const fronts = [{ name: 'after', dist: null }, ...(beforeFrontEnd ? [{ name: 'before', dist: beforeFrontEnd }] : [])];
  const rows = [];
  for (let round = 0; round < rounds; round++) {
    for (const rate of rates) {
      for (const f of round % 2 ? [...fronts].reverse() : fronts) {
        // The product's own timers (no scaled periodic pass meets a gesture and is counted as its block).
        const env = await startEnvironment({ googleArgs: ['--long-list', String(TASKS)], timeScale: 1 });
        const browser = await launchChromium();
        try {
          const context = await browser.newContext({ viewport: VIEWPORT, locale: 'en-GB' });
          if (f.dist) await serveFrontEnd(context, f.dist);
          await watchLongTasks(context);
          const errors = [];
          const page = await openSignedIn(env, context, errors);
          await page.waitForFunction(
            (n) => [...document.querySelectorAll('#sidebar-list-scroll .merl-nav-item')].some((b) => b.textContent.includes('Long list') && b.querySelector('.merl-sidebar-count')?.textContent === String(n)),
            TASKS - TASKS / 10,
            { timeout: 180_000 },
          );
          await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: 'Long list' }).click();
          await page.locator('.merl-list-workspace h1', { hasText: 'Long list' }).waitFor();
          await page.locator(`.merl-task-row[aria-setsize="${TASKS - TASKS / 10}"]`).first().waitFor();
          const cdp = await context.newCDPSession(page);
          const g = await runGestures(page, cdp, rate);
          if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
          rows.push({ front: f.name, rate, round, ...g });
          const line = (name, x, extra) => `${f.name.padEnd(6)} cpu ÷${rate}  ${name.padEnd(18)} ${String(x.longTasks).padStart(4)} long tasks, longest ${String(x.maxMs).padStart(4)} ms, ${String(x.blockedMs).padStart(5)} ms blocked${extra}`;
          console.log(line('fast wheel', g.wheel, `; scrolled ${g.wheel.scrolledPx} px, rows undrawn in view for ${g.wheel.blankMs} ms`));
          console.log(line('held ArrowDown', g.key, `; ${g.key.presses} presses, longest press to its row ${g.key.longestPressMs} ms, ${g.key.behind} behind the next press, focus moved on ${g.key.trailMs} ms after release, ${g.key.finalRow} rows down`));
          console.log(line('drag auto-scroll', g.drag, `; scrolled ${g.drag.scrolledPx} px, rows undrawn in view for ${g.drag.blankMs} ms`));
          for (const [name, x] of Object.entries(g)) if (x.profile) console.log(`${f.name.padEnd(6)} cpu ÷${rate}  ${name}: ${x.profile.longMs} ms in long tasks:`, JSON.stringify(x.profile.byKind), JSON.stringify(x.profile.byName), JSON.stringify(x.profile.functions, null, 1));
        } finally {
          await browser.close();
          await env.stop();
        }
      }
    }
  }
  // Medians over the rounds, per front end, CPU rate and gesture.
  if (rounds > 1) {
    console.log();
    for (const rate of rates) {
      for (const f of fronts) {
        const mine = rows.filter((r) => r.front === f.name && r.rate === rate);
        for (const [name, label] of [['wheel', 'fast wheel'], ['key', 'held ArrowDown'], ['drag', 'drag auto-scroll']]) {
          const of = (key) => median(mine.map((r) => r[name][key]));
          const each = (key) => mine.map((r) => r[name][key]).join(', ');
          const extra =
            name === 'key'
              ? `; longest press to its row ${of('longestPressMs')} ms (${each('longestPressMs')}), ${of('behind')} behind (${each('behind')}), moved on after release ${of('trailMs')} ms`
              : `; scrolled ${of('scrolledPx')} px, rows undrawn in view ${of('blankMs')} ms (${each('blankMs')})`;
          console.log(`median of ${mine.length}: ${f.name.padEnd(6)} cpu ÷${rate}  ${label.padEnd(18)} ${of('longTasks')} long tasks (${each('longTasks')}), longest ${of('maxMs')} ms (${each('maxMs')}), ${of('blockedMs')} ms blocked (${each('blockedMs')})${extra}`);
        }
      }
    }
  }
  if (out) fs.writeFileSync(out, JSON.stringify({ tasks: TASKS, viewport: VIEWPORT, rounds, gestures: rows }, null, 2));
}
