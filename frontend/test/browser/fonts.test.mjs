// The font stacks in Chromium: the page drops at start the families this system
// lacks, keeps the installed ones, and text measures exactly as with the stacks
// the stylesheet declares.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();
const skip = cannotRun;
const STACKS = ['--merl-font-ui', '--merl-font-body', '--merl-font-compact'];

async function open(rootStack) {
  const page = await session.browser.newPage({ viewport: { width: 1200, height: 800 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // A stack of the test's own, set on the root before the page's script runs.
  if (rootStack) {
    await page.addInitScript((stack) => {
      document.addEventListener('readystatechange', () => {
        if (document.readyState === 'interactive') document.documentElement.style.setProperty('--merl-font-ui', stack);
      });
    }, rootStack);
  }
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.locator('.merl-task-row').first().waitFor();
  return { page, problems };
}

describe('font stacks', { skip }, () => {
  it('draws text as the declared stacks do, without the families missing here', async () => {
    const { page, problems } = await open();
    const found = await page.evaluate((names) => {
      const declared = [...document.styleSheets].flatMap((s) => [...s.cssRules]).find((r) => r.selectorText === ':root' && r.style.getPropertyValue(names[0]));
      const root = getComputedStyle(document.documentElement);
      const sample = 'Plan the week 周报 #512 12月20日 WWmmlli';
      const width = (family, weight) => {
        const span = document.createElement('span');
        span.textContent = sample;
        span.style.cssText = `position:absolute;white-space:nowrap;font-size:13px;font-weight:${weight}`;
        span.style.fontFamily = family;
        document.body.appendChild(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      return names.map((name) => {
        const before = declared.style.getPropertyValue(name).trim();
        const now = root.getPropertyValue(name).trim();
        return { name, before, now, widths: [400, 600].map((w) => [width(before, w), width(now, w)]) };
      });
    }, STACKS);
    for (const { name, before, now, widths } of found) {
      assert.match(before, /Segoe UI/, name);
      // None of the Windows families is installed on the test machine.
      assert.doesNotMatch(now, /Segoe|YaHei/, name);
      assert.match(now, /sans-serif$/, name);
      for (const [declared, reduced] of widths) assert.equal(reduced, declared, `${name}: ${before} -> ${now}`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps an installed family in its place', async () => {
    const installed = execFileSync('fc-match', ['-f', '%{family[0]}', 'sans-serif'], { encoding: 'utf8' }).trim();
    assert.ok(installed, 'fc-match names the sans-serif font');
    const { page, problems } = await open(`"No Such Family", "${installed}", "Another Missing One", monospace`);
    const now = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--merl-font-ui').trim());
    assert.equal(now, `"${installed}", monospace`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
