// Nothing moves under a still pointer as the sync state changes: the banner comes and goes
// over the views (Chromium's layout-shift entries and the places of what is under the
// pointer tell), in Chromium with a scripted core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, openWithFakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

/** Where the add field and the first rows stand, and what is under the pointer. */
const places = (page, x, y) =>
  page.evaluate(([px, py]) => {
    const box = (el) => (el ? [Math.round(el.getBoundingClientRect().left), Math.round(el.getBoundingClientRect().top)] : null);
    return {
      input: box(document.querySelector('[data-testid=new-task-input]')),
      rows: [...document.querySelectorAll('.merl-task-row')].slice(0, 3).map(box),
      under: document.elementFromPoint(px, py)?.getAttribute('data-testid') ?? null,
    };
  }, [x, y]);

async function watchShifts(page) {
  await page.evaluate(() => {
    window.__shifts = [];
    new PerformanceObserver((list) => window.__shifts.push(...list.getEntries().map((e) => [e.value, ...e.sources.map((s) => s.node?.className ?? s.node?.nodeName)]))).observe({ type: 'layout-shift' });
  });
}

async function pass(page) {
  const before = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_google_now').length);
  await page.evaluate(() => document.querySelector('[data-testid=sync-now]').click());
  await page.waitForFunction((n) => window.__vornuCalls.filter((c) => c.command === 'sync_google_now').length > n, before);
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]');
  // Two frames, so that what the pass's end drew has been laid out and reported.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe('a steady page as the sync state changes', { skip: cannotRun }, () => {
  for (const lang of ['en', 'zh']) {
    it(`moves nothing under the pointer as the offline banner comes and goes (${lang})`, async () => {
      const { page, problems } = await openWithFakeCore(session, { settings: { pelmarinthLanguage: lang }, init: () => (window.__offline = true) });
      await page.locator('[data-testid=sync-banner][data-phase=offline]').waitFor();
      const box = await page.locator('[data-testid=new-task-input]').boundingBox();
      const x = box.x + 40;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      const offline = await places(page, x, y);
      assert.equal(offline.under, 'new-task-input', 'the pointer is over the add field');
      await watchShifts(page);
      // Google is back: the next pass starts (the banner says so), ends, and the banner goes.
      await page.evaluate(() => (window.__offline = false));
      await pass(page);
      await page.locator('[data-testid=sync-banner]').waitFor({ state: 'detached' });
      assert.deepEqual(await places(page, x, y), offline, 'as Google comes back');
      // Away again: the banner comes back over the page.
      await page.evaluate(() => (window.__offline = true));
      await pass(page);
      await page.locator('[data-testid=sync-banner][data-phase=offline]').waitFor();
      assert.deepEqual(await places(page, x, y), offline, 'as Google goes away');
      assert.deepEqual(await page.evaluate(() => window.__shifts), [], 'no layout shift');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
