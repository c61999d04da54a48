// Three gestures on a list of 5,000 tasks, as the hand makes them, with the CPU at its
// speed and slowed 4× (CDP Emulation.setCPUThrottlingRate): a fast wheel (60 notches of
// 400 px, one every 16 ms), ArrowDown held on a row (60 presses at the 30 ms repeat) and a
// row dragged to the list's bottom edge and held there (auto-scroll, 3 s of moves every
// 30 ms). The events are sent without waiting for the page (a held key repeats whether or
// not the page keeps up). After each: the main thread's long tasks (over 50 ms: count,
// longest, sum), and for the held key how long each press took to reach its row (the
// longest, the presses whose row took the focus only after the next press came) and how
// long the focus went on moving after the key was let go.
import fs from 'node:fs';
import path from 'node:path';

const WHEEL = { notches: 60, dy: 400, everyMs: 16 };
const KEY = { presses: 60, everyMs: 30 };
const DRAG = { ms: 3000, everyMs: 30 };

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function settled(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
}

/**
 * Serves another build's script and stylesheet in place of the harness's own (the page,
 * the core and the stand-in stay the same), for the front end as it was before a change.
 */
export async function serveFrontEnd(context, dist) {
  const assets = fs.readdirSync(path.join(dist, 'assets'));
  const file = (ext) => assets.find((f) => f.startsWith('index-') && f.endsWith(ext));
  await context.route(/\/assets\/index-[^/]+\.(js|css)$/, (route) => {
    const ext = route.request().url().endsWith('.css') ? '.css' : '.js';
    route.fulfill({ body: fs.readFileSync(path.join(dist, 'assets', file(ext))), contentType: ext === '.css' ? 'text/css' : 'text/javascript' });
  });
}

// What the main thread's time inside long tasks went to, from a Performance trace's events
// by name: each event's own time (less the named events inside it), summed by kind.
const KINDS = [
  ['script', /^(FunctionCall|EvaluateScript|v8\.callFunction|V8\.Execute|TimerFire|FireAnimationFrame|EventDispatch|RunMicrotasks|v8\.run)$/],
  ['gc', /^(MinorGC|MajorGC|V8\.GC.*|BlinkGC.*)$/],
  ['style', /^(UpdateLayoutTree|RecalculateStyles|ScheduleStyleRecalculation)$/],
  ['layout', /^(Layout|UpdateLayerTree|LayoutShift|IntersectionObserverController::computeIntersections|ResizeObserverController::DeliverObservations)$/],
  ['pre-paint and paint', /^(PrePaint|Paint|PaintImage|UpdateLayer|Layerize|CompositeLayers|Commit|PaintArtifactCompositor::Update|LocalFrameView::RunPaintLifecyclePhase|LocalFrameView::RunPrePaintLifecyclePhase)$/],
  ['hit test and input', /^(HitTest|EventDispatch.*|InputLatency.*|WidgetBaseInputHandler::OnHandleInputEvent)$/],
];
const kindOf = (name) => KINDS.find(([, re]) => re.test(name))?.[0];

function breakdown(events) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' && events.some((t) => t.pid === e.pid && t.name === 'FunctionCall'));
  if (!main) return null;
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tops = own.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
  const sums = {};
  let longMs = 0;
  for (const task of tops) {
    if (task.dur < 50_000) continue;
    longMs += task.dur / 1000;
    const inside = own.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && kindOf(e.name));
    // Own time: an event's length less that of the named events directly inside it.
    const stack = [];
    for (const e of inside) {
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
      const parent = stack.at(-1);
      if (parent) sums[parent.kind + ':' + parent.name] -= e.dur / 1000;
      const kind = kindOf(e.name);
      sums[kind + ':' + e.name] = (sums[kind + ':' + e.name] ?? 0) + e.dur / 1000;
      stack.push({ ...e, kind });
    }
  }
  const byKind = {};
  for (const [k, v] of Object.entries(sums)) byKind[k.split(':')[0]] = (byKind[k.split(':')[0]] ?? 0) + v;
  const round = (o) => Object.fromEntries(Object.entries(o).filter(([, v]) => v >= 0.5).sort((a, b) => b[1] - a[1]).map(([k, v]) => [k, Math.round(v)]));
  return { longMs: Math.round(longMs), byKind: round(byKind), byName: round(sums) };
}

/** Runs `run` under a Performance trace and answers where the long tasks' time went. */
async function traced(cdp, run) {
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8', '__metadata', 'toplevel'] },
  });
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await run();
  const { profile } = await cdp.send('Profiler.stop');
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', collect);
  if (process.env.VORNU_GESTURES_TRACE_DIR) fs.writeFileSync(path.join(process.env.VORNU_GESTURES_TRACE_DIR, `trace-${Date.now()}.json`), JSON.stringify({ traceEvents: events, profile }));
  return { ...breakdown(events), functions: selfTimes(profile) };
}

/** The script's functions by their own time in a CPU profile (ms), the top 25. */
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const own = {};
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const name = `${f.functionName || '(anonymous)'}@${f.url.split('/').at(-1)}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    own[name] = (own[name] ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000;
  });
  return Object.fromEntries(Object.entries(own).sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => [k, Math.round(v)]));
}

async function longTasks(page, run, cdp = null) {
  await page.evaluate(() => window.__longTasks.splice(0));
  let profile = null;
  const whole = async () => {
    await run();
    await settled(page);
  };
  if (cdp && process.env.VORNU_GESTURES_TRACE) profile = await traced(cdp, whole);
  else await whole();
  const tasks = await page.evaluate(() => window.__longTasks.splice(0));
  return { longTasks: tasks.length, maxMs: Math.round(Math.max(0, ...tasks)), blockedMs: Math.round(tasks.reduce((a, b) => a + b, 0)), ...(profile ? { profile } : {}) };
}

async function toTop(page) {
  await page.evaluate(() => (document.querySelector('[data-view-scroller]').scrollTop = 0));
  await settled(page);
}

/**
 * Starts watching for rows left undrawn in the viewport: the time (ms) during which a filler
 * (what stands in for undrawn rows) met the scroller's visible part, seen by an intersection
 * observer (which reads no layout of its own). Answers a function that stops and answers it.
 */
async function watchBlank(page) {
  await page.evaluate(() => {
    const scroller = document.querySelector('[data-view-scroller]');
    const seen = new Set();
    const w = { blank: 0, since: 0, showing: new Set() };
    const note = () => {
      const now = performance.now();
      if (w.showing.size && !w.since) w.since = now;
      if (!w.showing.size && w.since) {
        w.blank += now - w.since;
        w.since = 0;
      }
    };
    w.io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (e.isIntersecting && e.target.isConnected) w.showing.add(e.target);
          else w.showing.delete(e.target);
        }
        note();
      },
      { root: scroller },
    );
    const watch = () => {
      for (const f of scroller.querySelectorAll('.merl-row-filler')) {
        if (!seen.has(f)) {
          seen.add(f);
          w.io.observe(f);
        }
      }
      for (const f of [...w.showing]) if (!f.isConnected) w.showing.delete(f);
      note();
    };
    w.mo = new MutationObserver(watch);
    w.mo.observe(scroller, { childList: true, subtree: true });
    watch();
    window.__blank = w;
  });
  return () =>
    page.evaluate(() => {
      const w = window.__blank;
      w.io.disconnect();
      w.mo.disconnect();
      if (w.since) w.blank += performance.now() - w.since;
      return Math.round(w.blank);
    });
}

async function fastWheel(page, cdp) {
  const b = await page.locator('.merl-main').boundingBox();
  const x = Math.round(b.x + b.width / 2);
  const y = Math.round(b.y + b.height / 2);
  await page.mouse.move(x, y);
  await toTop(page);
  const blank = await watchBlank(page);
  const figures = await longTasks(page, async () => {
    const sent = [];
    for (let i = 0; i < WHEEL.notches; i++) {
      sent.push(cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX: 0, deltaY: WHEEL.dy }));
      await pause(WHEEL.everyMs);
    }
    await Promise.all(sent);
  }, cdp);
  return { ...figures, blankMs: await blank(), scrolledPx: await page.evaluate(() => Math.round(document.querySelector('[data-view-scroller]').scrollTop)) };
}

async function heldArrow(page, cdp) {
  await toTop(page);
  await page.locator('.merl-task-row').first().locator('.merl-task-open').focus();
  await page.evaluate(() => {
    // When each press came (the event's own time) and when its row took the focus.
    window.__keys = [];
    window.__focused = [];
    if (window.__keysWatched) return;
    window.__keysWatched = true;
    document.addEventListener('keydown', (e) => e.key === 'ArrowDown' && window.__keys.push(e.timeStamp), true);
    document.addEventListener('focusin', (e) => {
      const i = Number(e.target.closest('.merl-task-row')?.dataset.index);
      if (Number.isFinite(i)) window.__focused.push([i, performance.now()]);
    });
  });
  const start = await page.evaluate(() => Number(document.activeElement.closest('.merl-task-row').dataset.index));
  const key = { key: 'ArrowDown', code: 'ArrowDown', windowsVirtualKeyCode: 40, nativeVirtualKeyCode: 40 };
  let released = 0;
  const figures = await longTasks(page, async () => {
    const sent = [];
    for (let i = 0; i < KEY.presses; i++) {
      sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', autoRepeat: i > 0, ...key }));
      await pause(KEY.everyMs);
    }
    sent.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key }));
    released = await page.evaluate(() => performance.now());
    await Promise.all(sent);
    await page.waitForFunction((n) => window.__focused.some(([i]) => i === n), start + KEY.presses, { timeout: 60_000 }).catch(() => undefined);
  }, cdp);
  const { keys, focused } = await page.evaluate(() => ({ keys: window.__keys, focused: window.__focused }));
  const reached = (n) => focused.find(([i]) => i >= n)?.[1];
  const lags = keys.map((t, k) => (reached(start + k + 1) ?? Infinity) - t);
  const last = reached(start + KEY.presses);
  return {
    ...figures,
    presses: keys.length,
    longestPressMs: lags.length ? Math.round(Math.max(...lags)) : null,
    behind: lags.filter((l, k) => k + 1 < keys.length && (reached(start + k + 1) ?? Infinity) > keys[k + 1]).length,
    trailMs: last === undefined ? null : Math.max(0, Math.round(last - released)),
    finalRow: focused.at(-1)?.[0] - start,
  };
}

async function dragToEdge(page, cdp) {
  await toTop(page);
  const row = page.locator('.merl-task-row').nth(2);
  const from = await row.boundingBox();
  const scroller = await page.locator('[data-view-scroller]').boundingBox();
  const x = Math.round(from.x + 40);
  const top = await page.evaluate(() => document.querySelector('[data-view-scroller]').scrollTop);
  const blank = await watchBlank(page);
  const figures = await longTasks(page, async () => {
    await page.mouse.move(x, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, from.y + from.height / 2 + 20, { steps: 2 });
    const edge = Math.round(scroller.y + scroller.height - 20);
    const until = Date.now() + DRAG.ms;
    for (let i = 0; Date.now() < until; i++) {
      await page.mouse.move(x + (i % 2), edge);
      await pause(DRAG.everyMs);
    }
    await page.keyboard.press('Escape');
    await page.mouse.up().catch(() => undefined);
  }, cdp);
  const scrolled = (await page.evaluate(() => document.querySelector('[data-view-scroller]').scrollTop)) - top;
  return { ...figures, blankMs: await blank(), scrolledPx: Math.round(scrolled) };
}

/** The three gestures at a CPU rate (1: as it is; 4: slowed 4×), on the opened long list. */
export async function runGestures(page, cdp, rate) {
  // A pass under way (the start's) is not the gestures' doing.
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 120_000 });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  try {
    return { wheel: await fastWheel(page, cdp), key: await heldArrow(page, cdp), drag: await dragToEdge(page, cdp) };
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  }
}
