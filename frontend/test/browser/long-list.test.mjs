// A long list in Chromium: only the rows near the viewport are drawn at first, the
// next ones follow as the end of the drawn rows comes into view or the keyboard
// walks to it, and the counters still count every task.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const ROWS = 700;
const session = servedBuild();
const skip = cannotRun;

describe('a long list', { skip }, () => {
  it('draws the first rows, then more as they come into view or into keyboard reach', async () => {
    const page = await session.browser.newPage({ viewport: { width: 1200, height: 800 } });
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

    const drawn = () => page.locator('.merl-task-row').count();
    const first = await drawn();
    assert.ok(first >= 20 && first < 300, `rows drawn at first: ${first}`);
    assert.equal(await page.locator('.merl-task-summary strong').first().innerText(), String(ROWS));

    // Scrolling to the end of the drawn rows draws the next ones, until all are there.
    // (Counted before the scroll: rows drawn while it runs move the marker away again.)
    for (let i = 0; i < 10 && (await drawn()) < ROWS; i++) {
      const before = await drawn();
      await page.locator('[data-testid=rows-more]').scrollIntoViewIfNeeded();
      await page.waitForFunction((n) => document.querySelectorAll('.merl-task-row').length > n, before);
    }
    assert.equal(await drawn(), ROWS);
    assert.equal(await page.locator('[data-testid=rows-more]').count(), 0);

    // Another list starts with its first rows again; the keyboard walks past them.
    await page.locator('.merl-sidebar button', { hasText: '工作' }).first().click();
    await page.locator('.merl-task-row[data-task-id="t1"]').waitFor();
    await page.locator('.merl-sidebar button', { hasText: 'Long' }).first().click();
    await page.locator('.merl-task-row[data-task-id="long0"]').waitFor();
    const again = await drawn();
    assert.ok(again < ROWS, `rows drawn after coming back: ${again}`);
    await page.locator('.merl-task-row[data-task-id="long0"] .merl-task-open').focus();
    for (let i = 0; i < again + 5; i++) await page.keyboard.press('ArrowDown');
    const focused = await page.evaluate(() => document.activeElement?.closest('li')?.dataset.taskId);
    assert.equal(focused, `long${again + 5}`);
    assert.deepEqual(problems, []);
  });
});
