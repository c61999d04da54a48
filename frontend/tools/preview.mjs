// Screenshots of the built front end against the in-memory stand-in core:
// node tools/preview.mjs OUTDIR
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../test/support/browser.mjs';
import { startStaticServer } from '../test/support/static-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.resolve(process.argv[2] ?? path.join(root, '..', 'test-artifacts', 'preview'));
fs.mkdirSync(out, { recursive: true });
const server = await startStaticServer(path.join(root, 'dist'));
const browser = await launchChromium();
for (const theme of ['light', 'dark']) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.on('console', (m) => m.type() === 'error' && console.log('console:', m.text()));
  page.on('pageerror', (e) => console.log('pageerror:', e.message));
  await page.addInitScript((t) => { window.__vornuSettings = { pelmarinthTheme: t }; }, theme);
  await page.addInitScript({ path: path.join(root, 'test/support/fake-core.js') });
  await page.goto(server.url + '/');
  await page.waitForSelector('.merl-task-row');
  await page.click('.merl-task-row >> nth=0 >> .merl-task-open');
  await page.screenshot({ path: path.join(out, `list-${theme}.png`) });
  await page.click('[data-testid=date-trigger]');
  await page.screenshot({ path: path.join(out, `datepicker-${theme}.png`) });
  await page.keyboard.press('Escape');
  await page.click('.merl-view-tab >> nth=1');
  await page.screenshot({ path: path.join(out, `board-${theme}.png`) });
  await page.click('.merl-view-tab >> nth=2');
  await page.screenshot({ path: path.join(out, `calendar-${theme}.png`) });
  await page.click('.merl-view-tab >> nth=3');
  await page.screenshot({ path: path.join(out, `sync-${theme}.png`) });
  await page.click('[aria-label="设置"] >> nth=0');
  await page.screenshot({ path: path.join(out, `settings-${theme}.png`) });
  await page.close();
  // The sign-in surface of a signed-out core, at a narrow width.
  const signin = await browser.newPage({ viewport: { width: 900, height: 700 } });
  await signin.addInitScript((t) => { window.__vornuSettings = { pelmarinthTheme: t }; window.__vornuSignedOut = true; }, theme);
  await signin.addInitScript({ path: path.join(root, 'test/support/fake-core.js') });
  await signin.goto(server.url + '/');
  await signin.waitForSelector('.merl-signin-welcome');
  await signin.screenshot({ path: path.join(out, `signin-${theme}.png`) });
  await signin.close();
}
await browser.close();
await server.close();
console.log('screenshots in', out);
