// What a new user minds, in Chromium against the harness and the stand-in
// Google: no task lost from view when indenting, undo and focus after a
// completion, failures in the user's words and language, search across lists,
// the sign-in wait, keyboard and focus, the sign-out question, the detail
// panel's subtasks and status, dragging, and the settings' own controls.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { eventually, googleTasks, missing, startEnvironment } from './support/environment.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-artifacts');
// "before" or "after" in the screenshots' names, so both runs can be kept side by side.
const stage = process.env.VORNU_SHOT_STAGE ?? 'after';
const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
// A run that cannot happen here fails: it never passes by skipping.
if (skip) it('runs the user-facing checks end to end', () => assert.fail(skip));

const cjk = /[\u3400-\u9fff]/;
let env;
let browser;
let page;
const ids = {};

async function shot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}-${stage}.png`) });
}

const row = (title) => page.locator('.merl-task-row', { hasText: title });

async function syncNow() {
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
  await page.click('[data-testid=sync-now]');
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]', { timeout: 60_000 });
}

async function googleTask(title) {
  return (await googleTasks(env.googleUrl)).find((t) => t.title === title && !t.deleted);
}

async function arrives(title, check, what) {
  await eventually(async () => {
    const task = await googleTask(title);
    if (task && check(task)) return true;
    await syncNow();
    return false;
  }, what, 60_000);
}

/** Adds tasks to a stand-in list, in order, straight through its Tasks API. */
async function seed(listId, tasks) {
  let previous = '';
  for (const task of tasks) {
    const query = new URLSearchParams();
    if (previous) query.set('previous', previous);
    if (task.parent) query.set('parent', ids[task.parent]);
    const reply = await fetch(`${env.googleUrl}/tasks/v1/lists/${listId}/tasks?${query}`, {
      method: 'POST',
      headers: { Authorization: 'Bearer e2e-seed', 'Content-Type': 'application/json' },
      body: JSON.stringify({ title: task.title, notes: task.notes, status: task.status ?? 'needsAction' }),
    });
    assert.equal(reply.status, 200, `seeding ${task.title}`);
    ids[task.title] = (await reply.json()).id;
    if (!task.parent) previous = ids[task.title];
  }
}

async function setLanguage(lang) {
  await page.click('.merl-topbar-actions button:nth-child(2)');
  await page.selectOption('#setting-language', lang);
  await page.keyboard.press('Escape');
  await page.locator('.merl-settings-shell').waitFor({ state: 'detached' });
}

/** The page's visible text without the user's own data (task and list titles, notes). */
async function interfaceText() {
  return page.evaluate(() => {
    const clone = document.body.cloneNode(true);
    // The core's own text, folded away behind "Details", is left out with the user's data.
    for (const el of clone.querySelectorAll('.merl-task-title, .merl-nav-item .truncate, h1, [data-board-card], .merl-detail-title, .merl-search-group, .merl-event-row, details > :not(summary)')) el.remove();
    return clone.innerText;
  });
}

describe('what a new user minds', { skip: Boolean(skip), concurrency: false }, () => {
  before(async () => {
    env = await startEnvironment();
    await seed('e2e-inbox', [
      { title: 'Visible above' },
      { title: 'Done in the middle', status: 'completed' },
      { title: 'Indent me' },
      { title: 'Complete me' },
      { title: 'After complete' },
      { title: 'Prepare the quarterly business review with the regional sales managers and their teams' },
    ]);
    await seed('e2e-home', [{ title: 'Renew passport', notes: 'needle in the home list' }]);
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1100, height: 800 }, locale: 'zh-CN' });
    await page.goto(env.url + '/');
  });

  after(async () => {
    await browser?.close();
    if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
    await env?.stop();
  });

  it('shows how long the sign-in waits, and starts again with a new sign-in', async () => {
    env.holdSignIn(true);
    try {
      await page.click('[data-testid=signin-button]', { timeout: 30_000 });
      await page.waitForTimeout(500);
      await shot('signin-wait-zh');
      await page.locator('[data-testid=signin-wait]').waitFor({ timeout: 5000 });
      assert.match(await page.locator('[data-testid=signin-wait]').innerText(), /5 分钟/);
      await eventually(() => env.openedSignIns().length === 1, 'the first sign-in address');
      await page.click('[data-testid=signin-restart]');
      await eventually(() => env.openedSignIns().length === 2, 'a second sign-in address');
    } finally {
      env.holdSignIn(false);
      // Consenting to the newest one signs in; an older wait no longer matters.
      await eventually(() => env.openedSignIns().length > 0, 'a sign-in address');
      await env.consent(env.openedSignIns().at(-1));
      await page.waitForSelector('#sidebar-list-scroll .merl-nav-item', { timeout: 60_000 });
      await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: 'Inbox' }).click();
      await row('Indent me').waitFor({ timeout: 30_000 });
    }
  });

  it('indents among the rows the user sees, never under a hidden completed task', async () => {
    await row('Indent me').locator('.merl-task-open').focus();
    await page.keyboard.press('Control+BracketRight');
    await arrives('Indent me', (t) => Boolean(t.parent), 'the indent on the stand-in');
    assert.equal((await googleTask('Indent me')).parent, ids['Visible above'], 'the parent is the visible task above');
    assert.equal(await row('Indent me').count(), 1, 'the task stays in view');
    assert.equal(await row('Indent me').getAttribute('data-depth'), '1');
  });

  it('shows a completion, offers undo, and moves the focus to the next row', async () => {
    await row('Complete me').locator('.merl-completion').click();
    const toast = page.locator('[data-testid=undo-toast]');
    await toast.waitFor({ timeout: 5000 });
    assert.match(await toast.innerText(), /已完成/);
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.merl-task-row')?.textContent ?? ''), await row('After complete').textContent(), 'the focus is on the next row');
    await row('Complete me').waitFor({ state: 'detached', timeout: 5000 });
    await toast.locator('button').click();
    await row('Complete me').waitFor();
    assert.equal(await row('Complete me').getAttribute('class').then((c) => c.includes('is-completed')), false);
    await arrives('Complete me', (t) => t.status === 'needsAction', 'the undone completion on the stand-in');
  });

  it('breaks titles only where a word cannot fit', async () => {
    const title = row('quarterly business review').locator('.merl-task-title');
    assert.notEqual(await title.evaluate((el) => getComputedStyle(el).wordBreak), 'break-all');
    assert.equal(await title.evaluate((el) => getComputedStyle(el).overflowWrap), 'anywhere');
    await row('quarterly business review').locator('.merl-task-open').click();
    const detailTitle = page.locator('[data-testid=detail-panel] .merl-detail-title');
    assert.notEqual(await detailTitle.evaluate((el) => getComputedStyle(el).wordBreak), 'break-all');
    await page.locator('[data-testid=detail-panel] .merl-detail-notes').focus();
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached', timeout: 3000 });
  });

  it('words an unreachable Google and a busy one in the interface language, the core text behind details', async (t) => {
    t.after(async () => {
      env.relay.answerWith(null);
      await env.relay.restore().catch(() => undefined);
    });
    // Every screenshot is taken even when a check fails, so the run on older code shows them all.
    const failures = [];
    const soft = async (check) => {
      try {
        await check();
      } catch (error) {
        failures.push(error);
      }
    };
    await env.relay.cut();
    await page.fill('[data-testid=new-task-input]', 'Written offline');
    await page.press('[data-testid=new-task-input]', 'Enter');
    await syncNow();
    const banner = page.locator('[data-testid=sync-banner]');
    await banner.waitFor({ timeout: 60_000 });
    await shot('banner-offline-zh');
    await soft(async () => assert.equal(await page.locator('[data-testid=sync-banner-text]').innerText(), '无法连接 Google，正在使用本机缓存。'));
    await soft(async () => assert.doesNotMatch(await banner.innerText(), /Failed to connect|无法连接 Google 服务/));
    await soft(async () => assert.match(await banner.locator('details').textContent(), /无法连接 Google 服务/));
    await soft(async () => assert.doesNotMatch(await page.locator('[data-testid=list-sync-line]').innerText(), /刚刚同步/));

    env.relay.answerWith(503, JSON.stringify({ error: { code: 503, message: 'The service is currently unavailable.', status: 'UNAVAILABLE' } }));
    await env.relay.restore();
    await syncNow();
    await shot('banner-busy-zh');
    await soft(async () => await eventually(async () => (await page.locator('[data-testid=sync-banner-text]').innerText()) === 'Google 暂时繁忙或不可用，请稍后再试。', 'the busy banner'));
    const text = await banner.innerText();
    await soft(async () => assert.doesNotMatch(text, /HTTP 503|\{"error"|同步失败：同步失败/));
    await soft(async () => assert.equal((await banner.locator('details').textContent()).match(/HTTP 503/g)?.length, 1, 'the core text once'));

    await setLanguage('en');
    await soft(async () => assert.equal(await page.locator('[data-testid=sync-banner-text]').innerText(), 'Google is busy or unavailable. Try again later.'));
    const queued = /(\d+) changes? waiting to sync/.exec(await banner.innerText());
    await soft(async () => assert.ok(queued, 'the banner counts the waiting changes'));
    await shot('banner-busy-en');
    await soft(async () => assert.doesNotMatch(await page.locator('[data-testid=list-sync-line]').innerText(), /just now/));
    await soft(async () => assert.doesNotMatch(await interfaceText(), cjk, 'no Chinese in the English interface'));
    env.relay.answerWith(null);
    await env.relay.cut();
    await syncNow();
    await shot('banner-offline-en');
    await soft(async () => assert.equal(await page.locator('[data-testid=sync-banner-text]').innerText(), 'Can’t reach Google; working from the local copy.'));

    // One state: the sync view counts what the banner counts, and says no Chinese.
    await page.locator('.merl-view-tab[data-view=sync], .merl-view-tab >> nth=3').first().click();
    await page.locator('.merl-sync-panel').waitFor();
    const counts = await page.locator('.merl-sync-counts dd').allInnerTexts();
    await soft(async () => assert.equal(Number(counts[0]) + Number(counts[1]), Number(queued?.[1]), 'waiting and syncing add up to the banner\'s count'));
    await soft(async () => assert.doesNotMatch(await interfaceText(), cjk));
    await env.relay.restore();
    await page.locator('.merl-view-tab >> nth=0').click();
    await arrives('Written offline', () => true, 'the queued task after coming back');
    await page.locator('[data-testid=sync-banner]').waitFor({ state: 'detached', timeout: 30_000 });
    if (failures.length) throw failures[0];
  });

  it('searches every list and groups the matches by list', async () => {
    await setLanguage('en');
    await page.fill('.merl-search input', 'needle');
    await page.waitForTimeout(300);
    await shot('search-en');
    const results = page.locator('[data-testid=search-results]');
    await results.waitFor({ timeout: 5000 });
    assert.equal(await results.locator('.merl-search-group').innerText(), 'Home');
    await results.locator('.merl-task-row', { hasText: 'Renew passport' }).waitFor();
    assert.equal(await page.locator('[data-testid=new-task-input]').count(), 0, 'the new-task field gives way');
    await setLanguage('zh');
    await results.waitFor();
    await shot('search-zh');
    await page.click('[data-testid=search-clear]');
    await page.locator('[data-testid=new-task-input]').waitFor();
    assert.equal(await page.inputValue('[data-testid=search-input]'), '');
  });

  it('traps the focus in a modal and gives it back; arrows walk tabs and rows; Ctrl+N adds a task', async () => {
    const opener = page.locator('.merl-topbar-actions button:nth-child(2)');
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator('.merl-settings-shell').waitFor();
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(i % 7 === 6 ? 'Shift+Tab' : 'Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[role=dialog]'))), true, `focus inside the dialog after ${i + 1} presses`);
    }
    await page.keyboard.press('Escape');
    await page.locator('.merl-settings-shell').waitFor({ state: 'detached' });
    assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus goes back to the opener');

    await page.locator('.merl-view-tab.is-active').focus();
    await page.keyboard.press('ArrowRight');
    await page.locator('.merl-board-workspace').waitFor({ timeout: 3000 });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-selected')), 'true');
    await page.keyboard.press('ArrowLeft');
    await page.locator('.merl-list-workspace').waitFor();

    const first = page.locator('.merl-task-row .merl-task-open').first();
    await first.focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelectorAll('.merl-task-row .merl-task-open')[1]), true, 'ArrowDown moves to the next row');
    assert.equal(await page.locator('.merl-task-row').first().locator('.merl-completion').getAttribute('tabindex'), '-1', 'one Tab stop per row');
    await page.keyboard.press('Control+n');
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-testid') === 'new-task-input', null, { timeout: 3000 });
  });

  it('asks before signing out and says what happens to queued changes', async () => {
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.locator('.merl-settings-nav button').nth(1).click();
    await page.click('[data-testid=sign-out]');
    const confirm = page.locator('[data-testid=sign-out-confirm]');
    await confirm.waitFor({ timeout: 3000 });
    assert.match(await confirm.innerText(), /队列/);
    await confirm.locator('button', { hasText: '取消' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.match(await page.locator('[data-testid=settings-account]').innerText(), /已登录/);
    await page.keyboard.press('Escape');
    await page.locator('.merl-settings-shell').waitFor({ state: 'detached' });
  });

  it('lists a parent task\'s subtasks in the panel, adds one, and tells the queue\'s word', async () => {
    await row('Visible above').locator('.merl-task-open').click();
    const panel = page.locator('[data-testid=detail-panel]');
    const subtasks = panel.locator('[data-testid=detail-subtasks]');
    await subtasks.waitFor({ timeout: 3000 });
    assert.match(await subtasks.innerText(), /Indent me/);
    assert.match(await panel.locator('[data-testid=detail-status]').innerText(), /已与 Google 同步/);
    await subtasks.locator('input').fill('Added in the panel');
    await subtasks.locator('input').press('Enter');
    await subtasks.locator('li', { hasText: 'Added in the panel' }).waitFor();
    await arrives('Added in the panel', (t) => t.parent === ids['Visible above'], 'the subtask on the stand-in');
    await page.locator('.merl-view-tab >> nth=1').click();
    assert.equal(await panel.count(), 0, 'another view closes the panel');
    await page.locator('.merl-view-tab >> nth=0').click();
  });

  it('drops a row onto another row\'s right half as its subtask, and moves board cards between columns', async () => {
    const target = row('After complete');
    const box = await target.boundingBox();
    await row('Complete me').dragTo(target, { targetPosition: { x: box.width * 0.8, y: box.height / 2 } });
    await arrives('Complete me', (t) => t.parent === ids['After complete'], 'the drop as a subtask on the stand-in');

    await page.locator('.merl-view-tab >> nth=1').click();
    // A pass answering mid-drag may reorder the cards under the pointer: let the last one settle first.
    await syncNow();
    const card = page.locator('[data-board-card]', { hasText: 'Written offline' });
    // Dispatched on the elements themselves, so a pass that reorders the cards cannot swap the one under the pointer.
    const transfer = await page.evaluateHandle(() => new DataTransfer());
    await card.dispatchEvent('dragstart', { dataTransfer: transfer });
    await page.locator('[data-board-priority=high]').dispatchEvent('dragover', { dataTransfer: transfer });
    await page.locator('[data-board-priority=high]').dispatchEvent('drop', { dataTransfer: transfer });
    await page.locator('[data-board-priority=high] [data-board-card]', { hasText: 'Written offline' }).waitFor({ state: 'attached', timeout: 5000 }).catch(async (error) => {
      await shot('board-drop-failed');
      throw error;
    });
    await arrives('Written offline', (t) => typeof t.due === 'string' && t.due.length > 0, 'the due date the column means');
    await page.locator('[data-board-priority=high] [data-board-card]', { hasText: 'Written offline' }).locator('.merl-completion').click();
    await arrives('Written offline', (t) => t.status === 'completed', 'the card completed on the stand-in');
    await page.locator('.merl-view-tab >> nth=0').click();
  });

  it('draws the settings switches in the stylesheet\'s look', async () => {
    await page.click('.merl-topbar-actions button:nth-child(2)');
    const toggle = page.locator('#setting-count');
    assert.equal(await toggle.evaluate((el) => getComputedStyle(el).appearance), 'none');
    assert.equal(await toggle.evaluate((el) => getComputedStyle(el).width), '34px');
    await page.keyboard.press('Escape');
  });
});
