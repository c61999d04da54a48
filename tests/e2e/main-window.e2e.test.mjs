// The main road in Chromium against the harness (the real core on the headless
// shell) and the stand-in Google server: sign in, task changes reaching
// Google, offline work from the cache, language and theme.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { eventually, googleTasks, missing, startEnvironment } from './support/environment.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-artifacts');
const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
// A test that cannot run here fails: the test command installs Chromium and builds the harness.
if (skip) it('runs the main window end to end', () => assert.fail(skip));

let env;
let browser;
let page;
const violations = [];
const pageErrors = [];

async function shot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

async function syncNow() {
  await page.click('[data-testid=sync-now]');
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
}

async function findTask(title) {
  return (await googleTasks(env.googleUrl)).find((t) => t.title === title && !t.deleted);
}

/** Waits until Google's copy of a task satisfies `check`, syncing while it waits. */
async function arrives(title, check, what) {
  await eventually(async () => {
    const task = await findTask(title);
    if (task && check(task)) return true;
    await syncNow();
    return false;
  }, what, 60_000);
}

/** Moves the violations the page saw into `violations` (a reload clears the page's list). */
async function collectViolations() {
  violations.push(...(await page.evaluate(() => window.__cspViolations.splice(0))));
}

function row(title) {
  return page.locator('.merl-task-row', { hasText: title });
}

describe('main window end to end', { skip: Boolean(skip), concurrency: false }, () => {
  before(async () => {
    env = await startEnvironment();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1400, height: 860 }, locale: 'zh-CN' });
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(env.url + '/');
  });

  after(async () => {
    await browser?.close();
    if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
    await env?.stop();
  });

  it('signs in and shows the lists', async () => {
    const form = page.locator('.merl-account-connect');
    await page.waitForSelector('[data-testid=signin-button], .merl-account-connect, .merl-sidebar', { timeout: 30_000 });
    if (await form.count()) {
      await form.locator('input').nth(0).fill(process.env.VORNU_E2E_CLIENT_ID ?? 'e2e-client-id');
      await form.locator('input').nth(1).fill(process.env.VORNU_E2E_CLIENT_SECRET ?? 'e2e-client-secret');
      await form.locator('button[type=submit]').click();
    }
    if (await page.locator('[data-testid=signin-button]').count()) {
      await shot('signin-light');
      await page.click('[data-testid=signin-button]');
    }
    await page.waitForSelector('#sidebar-list-scroll .merl-nav-item', { timeout: 60_000 });
    await page.waitForSelector('.merl-workspace h1');
    const lists = await page.locator('#sidebar-list-scroll .merl-nav-item').allInnerTexts();
    assert.ok(lists.some((l) => l.includes('Inbox')) && lists.some((l) => l.includes('Home')), `the stand-in's lists are shown: ${lists}`);
    await row('Water the plants').waitFor();
    await shot('list-light');
  });

  it('creates a task and completes it, and Google gets both', async () => {
    await page.fill('[data-testid=new-task-input]', 'E2E first task');
    await page.press('[data-testid=new-task-input]', 'Enter');
    await row('E2E first task').waitFor();
    await arrives('E2E first task', () => true, 'the new task on the stand-in');
    await row('E2E first task').locator('.merl-completion').click();
    await eventually(async () => (await row('E2E first task').count()) === 0 || (await row('E2E first task').getAttribute('class')).includes('is-completed'), 'the row marked completed');
    await arrives('E2E first task', (t) => t.status === 'completed', 'the completion on the stand-in');
  });

  it('edits notes and the due date in the detail panel', async () => {
    await page.fill('[data-testid=new-task-input]', 'E2E detail task');
    await page.press('[data-testid=new-task-input]', 'Enter');
    await row('E2E detail task').locator('.merl-task-open').click();
    const panel = page.locator('[data-testid=detail-panel]');
    await panel.waitFor();
    await panel.locator('.merl-detail-notes').fill('Line one\nLine two');
    await panel.locator('.merl-detail-title').click();
    await panel.locator('[data-testid=date-trigger]').click();
    await page.locator('.merl-date-presets button').nth(1).click();
    await shot('detail-light');
    await arrives('E2E detail task', (t) => t.notes === 'Line one\nLine two' && typeof t.due === 'string' && t.due.length > 0, 'the notes and due date on the stand-in');
    await panel.locator('[data-testid=time-trigger]').click();
    await page.locator('.merl-time-custom input').fill('25:00');
    await page.locator('.merl-time-apply').click();
    await page.locator('.merl-time-error').waitFor();
    await page.locator('.merl-time-custom input').fill('9:30');
    await page.locator('.merl-time-apply').click();
    await panel.locator('[data-testid=time-trigger]', { hasText: '09:30' }).waitFor();
  });

  it('deletes a task and undoes it', async () => {
    const panel = page.locator('[data-testid=detail-panel]');
    await panel.locator('[data-testid=delete-task]').click();
    await page.locator('[data-testid=undo-toast]').waitFor();
    assert.equal(await row('E2E detail task').count(), 0);
    await shot('undo-light');
    await page.locator('[data-testid=undo-toast] button').click();
    await row('E2E detail task').waitFor();
    await arrives('E2E detail task', (t) => t.notes === 'Line one\nLine two', 'the re-created task on the stand-in');
    await syncNow();
    const copies = (await googleTasks(env.googleUrl)).filter((t) => t.title === 'E2E detail task' && !t.deleted);
    assert.equal(copies.length, 1, 'one copy after the delete and the undo');
  });

  it('reorders by drag and drop, and the order reaches Google', async () => {
    for (const title of ['E2E order A', 'E2E order B']) {
      await page.fill('[data-testid=new-task-input]', title);
      await page.press('[data-testid=new-task-input]', 'Enter');
      await row(title).waitFor();
    }
    await arrives('E2E order A', () => true, 'the tasks to reorder on the stand-in');
    await arrives('E2E order B', () => true, 'the tasks to reorder on the stand-in');
    const titles = async () => page.locator('.merl-task-row .merl-task-title').allInnerTexts();
    const before = await titles();
    assert.ok(before.indexOf('E2E order B') < before.indexOf('E2E order A'));
    await row('E2E order B').dragTo(row('E2E order A'));
    await eventually(async () => {
      const now = await titles();
      return now.indexOf('E2E order A') < now.indexOf('E2E order B');
    }, 'the new order on screen');
    await eventually(async () => {
      const tasks = await googleTasks(env.googleUrl);
      const a = tasks.find((t) => t.title === 'E2E order A');
      const b = tasks.find((t) => t.title === 'E2E order B');
      if (a && b && a.position < b.position) return true;
      await syncNow();
      return false;
    }, 'the new order on the stand-in', 60_000);
    const after = await titles();
    assert.ok(after.indexOf('E2E order A') < after.indexOf('E2E order B'), 'the order stays after the snapshot');
  });

  it('keeps working from the cache offline and drains the queue when back', async () => {
    await env.relay.cut();
    await page.fill('[data-testid=new-task-input]', 'E2E offline task');
    await page.press('[data-testid=new-task-input]', 'Enter');
    await row('E2E offline task').waitFor();
    await syncNow();
    await page.locator('[data-testid=sync-banner]').waitFor({ timeout: 60_000 });
    assert.ok(await row('E2E offline task').count(), 'the cached view stays');
    assert.ok(await row('E2E order A').count());
    await shot('offline-light');
    assert.equal(await findTask('E2E offline task'), undefined);
    await env.relay.restore();
    await arrives('E2E offline task', () => true, 'the queued task after coming back');
    await page.locator('[data-testid=sync-banner]').waitFor({ state: 'detached', timeout: 30_000 });
  });

  it('shows the sync view and settings, and switches language and theme', async () => {
    await page.locator('.merl-view-tab').nth(3).click();
    await page.locator('.merl-sync-panel').waitFor();
    await shot('sync-light');
    await page.locator('.merl-view-tab').nth(1).click();
    await shot('board-light');
    await page.locator('.merl-view-tab').nth(2).click();
    await page.locator('.merl-calendar-grid').waitFor();
    await shot('calendar-light');
    await page.locator('.merl-view-tab').nth(0).click();
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.locator('.merl-settings-shell').waitFor();
    await shot('settings-light');
    await page.selectOption('#setting-language', 'en');
    await page.locator('.merl-settings-nav button', { hasText: 'General' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.selectOption('#setting-theme', 'dark');
    await eventually(() => page.evaluate(() => document.documentElement.classList.contains('dark')), 'the dark theme');
    await shot('settings-dark');
    await page.keyboard.press('Escape');
    await shot('list-dark');
    await page.locator('.merl-view-tab').nth(3).click();
    await shot('sync-dark');
    await page.locator('.merl-view-tab').nth(1).click();
    await shot('board-dark');
    await page.locator('.merl-view-tab').nth(2).click();
    await page.locator('.merl-calendar-grid').waitFor();
    await shot('calendar-dark');
    await page.locator('.merl-view-tab').nth(0).click();
    await row('E2E order A').locator('.merl-task-open').click();
    await shot('detail-dark');
    // The settings were stored: a reload comes back in English and dark.
    await collectViolations();
    await page.reload();
    await page.waitForSelector('.merl-sidebar');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    assert.ok(await page.locator('.merl-view-tab', { hasText: 'List' }).count());
  });

  it('raised no content-security-policy violation and no script error', async () => {
    await collectViolations();
    assert.deepEqual(violations, []);
    assert.deepEqual(pageErrors, []);
  });

  it('exits on the close button once the close behaviour says so', async () => {
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.selectOption('#setting-close', 'exit');
    await page.keyboard.press('Escape');
    const exited = env.exited();
    await env.control({ control: 'close', window: 'main' });
    assert.equal(await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 20_000))]), true, 'the harness ended');
  });
});
