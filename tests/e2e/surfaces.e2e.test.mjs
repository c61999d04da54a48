// The quick-add window, the lists and archive dialogs, calendar events and the
// queue's rows, tried as a user would in Chromium against the harness and the
// seeded stand-in Google account, in Asia/Shanghai. Their drawings in every
// theme and language are in surfaces-light and surfaces-dark.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chromiumAvailable } from '../../frontend/test/support/browser.mjs';
import { eventually, missing } from './support/environment.mjs';
import { monthDay, openQuickAdd, shot, startSurfaces } from './support/surfaces.mjs';

const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
// A run that cannot happen here fails: it never passes by skipping.
if (skip) it('runs the new surfaces end to end', () => assert.fail(skip));

let env;
let browser;
let context;
let page;
const pageErrors = [];

async function syncNow() {
  await page.click('[data-testid=sync-now]');
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
}

async function sidebarTitles() {
  return (await page.locator('#sidebar-list-scroll .merl-nav-item').allInnerTexts()).map((t) => t.split('\n')[0].trim());
}

async function googleLog() {
  return (await fetch(`${env.googleUrl}/__log`)).json();
}

async function windowFlags(label) {
  const answer = await env.control({ control: 'window-flags', window: label, id: 1 });
  return (await answer.json()).flags;
}

describe('new surfaces end to end', { skip: Boolean(skip), concurrency: false }, () => {
  let quick;

  before(async () => {
    ({ env, browser, context, page } = await startSurfaces(pageErrors));
  });

  after(async () => {
    await browser?.close();
    if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
    await env?.stop();
  });

  it('shows the seeded account: seven lists by title, subtasks and notes', async () => {
    assert.deepEqual(await sidebarTitles(), ['Home', 'Inbox', 'Reading list', 'Work', '健身计划', '旅行计划', '购物清单']);
    await page.locator('.merl-task-row[data-depth="1"]', { hasText: 'Buy a new washer' }).waitFor();
    await shot(page, 'seeded-list-light');
  });

  it('reorders and hides lists and picks the default list, and all of it survives a reload', async () => {
    await page.click('[data-testid=create-list]');
    const dialog = page.locator('[data-testid=manage-dialog]');
    await dialog.waitFor();
    await shot(page, 'manage-lists-opened');
    await dialog.locator('[data-testid=manage-lists] button', { hasText: 'Work' }).click();
    for (let i = 0; i < 3; i++) await dialog.locator('[data-testid=manage-up]').click();
    await dialog.locator('[data-testid=manage-lists] button', { hasText: 'Reading list' }).click();
    await dialog.locator('[data-testid=manage-shown]').uncheck();
    await dialog.locator('[data-testid=manage-default]').selectOption({ label: 'Inbox' });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    const expected = ['Work', 'Home', 'Inbox', '健身计划', '旅行计划', '购物清单'];
    assert.deepEqual(await sidebarTitles(), expected);
    await page.reload();
    await page.waitForSelector('#sidebar-list-scroll .merl-nav-item', { timeout: 30_000 });
    await eventually(async () => JSON.stringify(await sidebarTitles()) === JSON.stringify(expected), 'the arrangement after a reload');
    // The default list is the one opened at start.
    assert.equal((await page.locator('.merl-nav-active').innerText()).split('\n')[0].trim(), 'Inbox');
  });

  it('opens quick-add from the tray, saves into the default list, and main shows the task at once', async () => {
    await env.control({ control: 'tray', item: 'tray-new-task' });
    quick = await openQuickAdd(env, context, pageErrors);
    assert.equal(await quick.locator('[data-testid=quick-list] option:checked').innerText(), 'Inbox');
    assert.match(await quick.locator('[data-testid=quick-shortcut]').innerText(), /Ctrl\s*\+\s*Alt\s*\+\s*N/);
    await quick.fill('[data-testid=quick-title]', 'Quick task from the tray');
    await quick.fill('[data-testid=quick-notes]', 'Typed in the quick-add window');
    await shot(quick, 'quick-add-typed');
    await quick.press('[data-testid=quick-title]', 'Enter');
    await page.locator('.merl-task-row', { hasText: 'Quick task from the tray' }).waitFor({ timeout: 15_000 });
    await eventually(async () => (await windowFlags('quick-add'))?.visible === false, 'the quick-add window hidden after saving');
  });

  it('shows quick-add for the shortcut, and Escape hides it keeping nothing saved', async () => {
    await env.control({ control: 'shortcut', accelerator: 'Ctrl+Alt+N' });
    await eventually(async () => (await windowFlags('quick-add'))?.visible === true, 'the quick-add window shown by the shortcut');
    await quick.fill('[data-testid=quick-title]', 'Never saved');
    await quick.press('[data-testid=quick-title]', 'Escape');
    await eventually(async () => (await windowFlags('quick-add'))?.visible === false, 'the quick-add window hidden by Escape');
    assert.equal(await page.locator('.merl-task-row', { hasText: 'Never saved' }).count(), 0);
    await quick.fill('[data-testid=quick-title]', '');
  });

  it('removes exactly the completed tasks older than 30 days, and they stay removed after a pass', async () => {
    await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: 'Home' }).click();
    await page.locator('.merl-completed-filter[aria-pressed=false]').first().click();
    await page.locator('.merl-task-row', { hasText: 'Defrost the freezer' }).waitFor();
    await page.click('[data-testid=list-archive]');
    const dialog = page.locator('[data-testid=archive-dialog]');
    await dialog.waitFor();
    await dialog.locator('[data-testid=archive-30]').check();
    await shot(page, 'archive-30-days');
    await dialog.locator('.merl-archive-confirm').click();
    // Seeded: six tasks completed 31 to 70 days ago; the others 1 to 20 days ago.
    await eventually(async () => /删除 6 个/.test(await dialog.locator('[data-testid=archive-result]').innerText().catch(() => '')), 'the number removed');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.merl-task-row', { hasText: 'Defrost the freezer' }).count(), 0);
    assert.ok(await page.locator('.merl-task-row', { hasText: 'Replace the hallway bulb' }).count(), 'a task completed 12 days ago stays');
    await syncNow();
    assert.equal(await page.locator('.merl-task-row', { hasText: 'Defrost the freezer' }).count(), 0);
    await page.locator('.merl-completed-filter[aria-pressed=true]').first().click();
  });

  it('draws events on their local days, retitles, moves and deletes one, each reaching Google', async () => {
    await page.locator('.merl-view-tab').nth(2).click();
    const day20 = page.locator(`.merl-calendar-day[data-date="${monthDay(20)}"]`);
    // 23:30 UTC on the 19th is 07:30 on the 20th here.
    const chip = day20.locator('[data-event-id=evt-lisbon]');
    await chip.waitFor({ timeout: 30_000 });
    assert.match(await chip.innerText(), /07:30/);
    await page.locator(`.merl-calendar-day[data-date="${monthDay(12)}"] [data-event-id=evt-offsite]`).waitFor();
    await page.locator(`.merl-calendar-day[data-date="${monthDay(13)}"] [data-event-id=evt-offsite]`).waitFor();
    await shot(page, 'calendar-events-local-days');
    // With a task open, the grid keeps its width and the panel covers the calendar's edge.
    await page.locator('[data-testid=calendar-agenda] button:not([data-event-id])').first().click();
    await page.locator('[data-testid=panel-overlay] [data-testid=detail-panel]').waitFor();
    assert.ok((await page.locator('.merl-calendar-grid').boundingBox()).width >= 560, 'the grid keeps a usable width');
    await shot(page, 'calendar-detail-light-zh');
    await page.locator('[data-testid=detail-panel] .merl-icon-action').first().click();
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });

    await chip.click();
    const editor = page.locator('[data-testid=event-editor]');
    await editor.locator('[data-testid=event-title]').fill('Call with Lisbon');
    await shot(page, 'event-editor-retitled');
    await editor.locator('[data-testid=event-save]').click();
    await editor.waitFor({ state: 'detached' });
    await day20.locator('[data-event-id=evt-lisbon]', { hasText: 'Call with Lisbon' }).waitFor();

    await day20.locator('[data-event-id=evt-lisbon]').click();
    await editor.locator('[data-testid=date-trigger]').click();
    await page.locator(`.merl-date-grid button[data-date="${monthDay(22)}"]`).click();
    await editor.locator('[data-testid=event-length]').waitFor();
    await editor.locator('[data-testid=event-save]').click();
    await editor.waitFor({ state: 'detached' });
    const day22 = page.locator(`.merl-calendar-day[data-date="${monthDay(22)}"] [data-event-id=evt-lisbon]`);
    await day22.waitFor();
    assert.match(await day22.innerText(), /07:30/);

    await day22.click();
    await editor.locator('[data-testid=event-delete]').click();
    await editor.locator('[data-testid=event-delete-confirm]').click();
    await editor.waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-event-id=evt-lisbon]').count(), 0);

    const calls = (await googleLog()).filter((r) => r.path.endsWith('/events/evt-lisbon') && r.method !== 'GET');
    assert.deepEqual(calls.map((r) => r.method), ['PUT', 'PUT', 'DELETE']);
    assert.equal(JSON.parse(calls[0].body).summary, 'Call with Lisbon');
    // The typed time at the user's offset; the event had no zone of its own, and gets none.
    assert.equal(JSON.parse(calls[1].body).start.dateTime, `${monthDay(22)}T07:30:00+08:00`);
    assert.equal(JSON.parse(calls[1].body).start.timeZone, undefined);
  });

  it('lists the queue\'s waiting rows in the sync-status view, and empties it once sent', async () => {
    await page.locator('.merl-view-tab').nth(0).click();
    await env.relay.cut();
    await page.fill('[data-testid=new-task-input]', 'Queued while offline');
    await page.press('[data-testid=new-task-input]', 'Enter');
    await syncNow();
    await page.locator('.merl-view-tab').nth(3).click();
    const row = page.locator('[data-testid=queue-rows] .merl-task-row', { hasText: 'Queued while offline' });
    await row.waitFor({ timeout: 30_000 });
    assert.match(await row.innerText(), /新建/);
    await shot(page, 'sync-queue-waiting');
    await env.relay.restore();
    await syncNow();
    await eventually(async () => (await row.count()) === 0, 'the row gone once the task reached Google', 60_000);
  });

  it('raised no script error', () => {
    assert.deepEqual(pageErrors, []);
  });
});
