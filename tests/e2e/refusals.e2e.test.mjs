// Changes Google refuses, in Chromium against the harness and the stand-in Google:
// a rename in a list shared read-only is told as what it is, in the interface's
// language, while every other change synchronises; a new task whose list was deleted
// elsewhere keeps its title and notes in the sync view until it is added to another
// list. Typed notes survive a reload of the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { eventually, googleTasks, missing, openSignedIn, startEnvironment } from './support/environment.mjs';

const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
if (skip) it('runs the refusal checks end to end', () => assert.fail(skip));

let env;
let browser;
let context;
let page;
const errors = [];

const row = (title) => page.locator('.merl-task-row', { hasText: title });
const signInAdvice = /sign in|HTTP|PERMISSION_DENIED|403/i;

async function syncNow() {
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
  await page.click('[data-testid=sync-now]');
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
}

async function openList(title) {
  await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: title }).click();
  await page.waitForSelector(`.merl-nav-item.merl-nav-active:has-text("${title}")`);
}

describe('changes Google refuses, end to end', { skip: Boolean(skip), concurrency: false }, () => {
  before(async () => {
    env = await startEnvironment();
    browser = await launchChromium();
    // An English system: the sign-in speaks English, and the window keeps it.
    context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] });
    page = await openSignedIn(env, context, errors);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await env?.stop();
  });

  it('tells a rename in a read-only list as what it is, and every other change still synchronises', async () => {
    assert.equal(await page.locator('.merl-view-tab[data-view=list]').innerText(), 'List', 'the window speaks English');
    await fetch(`${env.googleUrl}/__refuse?list=e2e-work`, { method: 'POST' });
    // The banner and the notices may come and go between passes: every text shown is kept.
    await page.evaluate(() => {
      window.__shown = [];
      const note = () => {
        for (const el of document.querySelectorAll('[data-testid=sync-banner-text], [data-testid=notice]')) {
          const text = el.innerText.split('\n')[0];
          if (text && window.__shown.at(-1) !== text) window.__shown.push(text);
        }
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await openList('Work');
    const first = page.locator('.merl-task-row').first();
    const id = await first.getAttribute('data-task-id');
    await first.locator('.merl-task-open').click();
    await page.locator('.merl-detail-title').fill('Renamed in a shared list');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    // A change elsewhere goes through meanwhile.
    await openList('Home');
    await page.locator('[data-testid=new-task-input]').fill('Synced beside the refusal');
    await page.keyboard.press('Enter');

    // Every banner and notice shown meanwhile: none gives sign-in advice, and they tell the refusal.
    const shown = () => page.evaluate(() => window.__shown);
    await eventually(async () => {
      if ((await shown()).some((t) => /read-only for you/.test(t))) return true;
      await syncNow();
      return false;
    }, 'the banner tells the refusal', 60_000);
    const told = await shown();
    assert.ok(told.includes('This list is read-only for you: the change to “Renamed in a shared list” was not kept. To change it, ask the list’s owner for edit access.'), told.join('\n'));
    for (const text of told) assert.doesNotMatch(text, signInAdvice);
    await eventually(async () => (await googleTasks(env.googleUrl)).some((t) => t.title === 'Synced beside the refusal' && t.listId === 'e2e-home'), 'the other change reaches Google', 60_000);
    assert.equal((await googleTasks(env.googleUrl)).find((t) => t.id === id)?.title !== 'Renamed in a shared list', true, 'Google kept its title');

    await openList('Work');
    await page.locator(`.merl-task-row[data-task-id="${id}"] .merl-task-open`).click();
    assert.match(await page.locator('[data-testid=detail-status]').innerText(), /Not kept: this list is read-only for you/);
    await page.keyboard.press('Escape');

    await page.click('.merl-view-tab[data-view=sync]');
    const refused = page.locator('[data-testid=queue-rows] li[data-state=refused]', { hasText: 'Renamed in a shared list' });
    await refused.waitFor();
    const note = refused.locator('[data-testid=queue-note]');
    assert.match(await note.innerText(), /^This list is read-only for you: the change to “Renamed in a shared list” was not kept\. To change it, ask the list’s owner for edit access\./);
    await note.locator('summary').click();
    assert.match(await note.locator('details p').innerText(), /The caller does not have permission/);
    assert.deepEqual(errors, []);
  });

  it('keeps a new task whose list was deleted elsewhere, to add to another list', async () => {
    await page.click('.merl-view-tab[data-view=list]');
    await openList('Reading list');
    // Offline, so that the new task waits while its list goes on another device.
    await env.relay.cut();
    await page.locator('[data-testid=new-task-input]').fill('Call the plumber');
    await page.keyboard.press('Enter');
    await row('Call the plumber').locator('.merl-task-open').click();
    await page.locator('.merl-detail-notes').fill('Ask about the kitchen tap');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    const gone = await fetch(`${env.googleUrl}/__delete-list?list=e2e-reading`, { method: 'POST' });
    assert.equal(gone.ok, true, 'the list is deleted on Google');
    await env.relay.restore();

    await page.click('.merl-view-tab[data-view=sync]');
    // The refused rename above keeps its typing too: this row is the new task's.
    const kept = page.locator('[data-testid=queue-rows] li', { has: page.locator('[data-testid=unsent]'), hasText: 'Call the plumber' });
    await eventually(async () => {
      if (await kept.count()) return true;
      await syncNow();
      return false;
    }, 'the ended create is kept in the sync view', 90_000);
    assert.match(await kept.locator('[data-testid=queue-note]').innerText(), /was deleted elsewhere: the new task “Call the plumber” was not kept\./);
    assert.equal(await kept.locator('[data-testid=unsent-text] > div').innerText(), 'Call the plumber');
    assert.equal(await kept.locator('[data-testid=unsent-text] > p').innerText(), 'Ask about the kitchen tap');
    await kept.locator('[data-testid=unsent-copy]').click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Call the plumber\n\nAsk about the kitchen tap');
    await kept.locator('[data-testid=unsent-add-to]').click();
    await kept.locator('[data-testid=unsent-list]').selectOption({ label: 'Home' });
    await kept.locator('[data-testid=unsent-add]').click();
    await kept.waitFor({ state: 'detached' });
    await eventually(async () => {
      if ((await googleTasks(env.googleUrl)).some((t) => t.listId === 'e2e-home' && t.title === 'Call the plumber' && t.notes === 'Ask about the kitchen tap')) return true;
      await syncNow();
      return false;
    }, 'the task reaches Google in the other list', 60_000);
    // Dismissed for good: a reload does not bring the row back.
    await page.reload();
    await page.click('.merl-view-tab[data-view=sync]');
    await page.locator('[data-testid=queue-rows]').waitFor();
    assert.equal(await kept.count(), 0);
    assert.deepEqual(errors, []);
  });

  it('saves notes typed and not yet left when the page is reloaded', async () => {
    await page.click('.merl-view-tab[data-view=list]');
    await openList('Home');
    const target = page.locator('.merl-task-row').first();
    const id = await target.getAttribute('data-task-id');
    await target.locator('.merl-task-open').click();
    await page.locator('.merl-detail-notes').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('typed just before the reload');
    await page.reload();
    await page.waitForSelector('.merl-task-row');
    await eventually(async () => {
      const cached = await page.evaluate((i) => window.vornu.invoke('sync_cached_snapshot', {}).then((s) => s.tasks.find((t) => t.id === i)), id);
      return cached?.notes === 'typed just before the reload';
    }, 'the notes are in the cache after the reload', 10_000);
    await eventually(async () => {
      if ((await googleTasks(env.googleUrl)).some((t) => t.id === id && t.notes === 'typed just before the reload')) return true;
      await syncNow();
      return false;
    }, 'and reach Google', 60_000);
    assert.deepEqual(errors, []);
  });
});
