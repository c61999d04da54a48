// The built front end served on loopback to one headless Chromium for a test file.
// A file that cannot run here fails: the test command installs Chromium and builds first.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, launchChromium } from './browser.mjs';
import { startStaticServer } from './static-server.mjs';

export const frontendRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const dist = path.join(frontendRoot, 'dist');
export const fakeCore = path.join(frontendRoot, 'test/support/fake-core.js');

// Why the browser tests cannot run here, or false.
export const cannotRun = !chromiumAvailable()
  ? 'Chromium is not installed at /usr/bin/chromium'
  : !fs.existsSync(path.join(dist, 'index.html'))
    ? 'run the build first (npm run build)'
    : false;

// Registers the file's set-up and tear-down; `session.browser` and `session.server`
// are there once `before` has run. `routes()`, called then, gives extra pages to serve.
export function servedBuild({ routes } = {}) {
  if (cannotRun) it('can run here', () => assert.fail(cannotRun));
  const session = { browser: null, server: null };
  before(async () => {
    if (cannotRun) return;
    session.server = await startStaticServer(dist, routes ? routes() : undefined);
    session.browser = await launchChromium();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

// Opens the built page on the fake core with the given stored settings, after `init`
// (run with `arg` before the page's own script), once its task rows are drawn; the
// page's script errors are collected in `problems`. With `clock`, the page's timers run on
// Playwright's clock, for a test to stop and move on.
export async function openWithFakeCore(session, { settings = { pelmarinthLanguage: 'en' }, init = () => undefined, arg = null, clock = false } = {}) {
  const page = await session.browser.newPage({ viewport: { width: 1400, height: 860 } });
  if (clock) await page.clock.install();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript((s) => (window.__vornuSettings = s), settings);
  await page.addInitScript(init, arg);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.waitForSelector('.merl-task-row');
  return { page, problems };
}

// Adds a task from the main input while the fake core's Google is away, so that it
// keeps its local id until Google is back; answers its row.
export async function addTaskOffline(page, title) {
  await page.evaluate(() => (window.__offline = true));
  await page.fill('[data-testid=new-task-input]', title);
  await page.press('[data-testid=new-task-input]', 'Enter');
  const row = page.locator('.merl-task-row', { hasText: title });
  await row.waitFor();
  assert.match(await row.getAttribute('data-task-id'), /^local-/);
  return row;
}
