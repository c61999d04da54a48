// What went wrong stays said, in the interface's language, in Chromium with a scripted
// core: a failed pass's cause as the core names it, worded with what fixes it; a pass
// that gets no answer; the changes Google did not take counted on the Sync tab, in the
// Sync view's heading and marked in the list until seen or dismissed; a task's edits to
// a list deleted elsewhere kept as one row with their typing; and a click on "Check for
// updates" during the quiet start-up check joining it. axe reads each state, both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { seriousViolations } from '../support/axe.mjs';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

async function open({ lang = 'en', theme = 'light', init = () => undefined, arg = null, settings = {} } = {}) {
  const context = await session.browser.newContext({ viewport: { width: 1400, height: 860 }, reducedMotion: 'reduce', permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript((s) => (window.__vornuSettings = s), { pelmarinthLanguage: lang, pelmarinthTheme: theme, ...settings });
  await page.addInitScript(init, arg);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.waitForSelector('.merl-task-row');
  return { page, problems, close: () => context.close() };
}

async function axeClean(page, state) {
  const found = await seriousViolations(page);
  assert.deepEqual(found, [], `${state}: ${JSON.stringify(found, null, 1)}`);
}

const body = (code, message, status, reasons, details = []) =>
  JSON.stringify({ error: { code, message, status, errors: reasons.map(([domain, reason]) => ({ domain, reason, message })), details: details.map((reason) => ({ '@type': 'type.googleapis.com/google.rpc.ErrorInfo', reason })) } });
const lists = '获取 Google 任务列表失败';

// Each failure as the core reports it (category, the category's fixed text with the
// failure's, and the cause), and what the page must say in each language.
const causes = [
  {
    name: 'the Tasks API not enabled for the client’s project',
    answer: { status: 'error', cause: 'api_disabled', message: `同步失败：${lists}：HTTP 403 Forbidden，${body(403, 'Google Tasks API has not been used in project 000000000000 before or it is disabled.', 'PERMISSION_DENIED', [['usageLimits', 'accessNotConfigured']], ['SERVICE_DISABLED'])}` },
    en: { text: /not enabled in the Google Cloud project of this app’s OAuth client.*APIs & Services › Library, enable the Google Tasks API/, details: /Reading the Google task lists failed: HTTP 403 Forbidden — Google Tasks API has not been used/ },
    zh: { text: /没有启用 Google Tasks API。请在 Google Cloud 控制台的“API 和服务 › 库”中/, details: /获取 Google 任务列表失败：HTTP 403 Forbidden — Google Tasks API has not been used/ },
  },
  {
    name: 'a sign-in without the Tasks permission',
    answer: { status: 'auth_required', cause: 'scope_missing', message: `登录已失效，请重新登录。详情：${lists}：HTTP 403 Forbidden，${body(403, 'Request had insufficient authentication scopes.', 'PERMISSION_DENIED', [['global', 'insufficientPermissions']], ['ACCESS_TOKEN_SCOPE_INSUFFICIENT'])}` },
    en: { text: /did not grant access to Google Tasks\. Sign in again and, on Google’s consent page, tick the box/, details: /Request had insufficient authentication scopes/ },
    zh: { text: /登录时没有授予管理 Google Tasks 的权限。请重新登录，并在 Google 的授权页面勾选/, details: /Request had insufficient authentication scopes/ },
  },
  {
    name: 'a captive portal’s HTML 200 page',
    answer: { status: 'error', cause: 'not_google', message: `同步失败：${lists}：收到的回复不是 Google 的：<!DOCTYPE html><html><head><title>Sign in to the network</title>` },
    en: { text: /did not come from Google: a proxy, a gateway or a network sign-in page/, details: /^Sync failed: Reading the Google task lists failed: the answer is not Google’s: <!DOCTYPE html>/ },
    zh: { text: /收到的回复不是 Google 的：网络中的代理、网关或登录页面/, details: /收到的回复不是 Google 的：<!DOCTYPE html>/ },
  },
  {
    name: 'a proxy’s HTML 403 page',
    answer: { status: 'error', cause: 'not_google', message: `同步失败：${lists}：HTTP 403 Forbidden，<html><body>Access denied</body></html>` },
    en: { text: /did not come from Google/, details: /HTTP 403 Forbidden/ },
    zh: { text: /收到的回复不是 Google 的/, details: /HTTP 403 Forbidden/ },
  },
  {
    name: 'a usage limit',
    answer: { status: 'error', cause: 'limit', message: `同步失败：${lists}：HTTP 429 Too Many Requests，${body(429, 'Quota exceeded.', 'RESOURCE_EXHAUSTED', [['usageLimits', 'rateLimitExceeded']])}` },
    en: { text: /^Google’s usage limit was reached\. Vornu tries again at \d\d:\d\d; your changes are kept\./, details: /HTTP 429 Too Many Requests — Quota exceeded/ },
    zh: { text: /^已达到 Google 的使用限额。将在 \d\d:\d\d 再试，更改已保留。/, details: /HTTP 429 Too Many Requests — Quota exceeded/ },
  },
  {
    name: 'a Google that takes the connection and never answers',
    answer: { status: 'offline', cause: 'no_answer', message: `当前网络不可用，已进入离线模式。详情：${lists}：无法连接 Google 服务：Operation timed out after 30000 milliseconds with 0 bytes received` },
    en: { text: /^Google is not answering: the connection was made, but no answer came.*Your changes are kept on this computer/, details: /^The network is unavailable; working offline\. Details: Reading the Google task lists failed: cannot connect to Google: Operation timed out/ },
    zh: { text: /^Google 没有回应：连接已建立，但一直等不到答复.*更改已保留在这台电脑上/, details: /无法连接 Google 服务：Operation timed out/ },
  },
];

describe('a failed pass’s cause', { skip: cannotRun }, () => {
  for (const lang of ['en', 'zh']) {
    it(`is said with what fixes it, Details in the interface’s language (${lang})`, async () => {
      const { page, problems, close } = await open({ lang });
      for (const c of causes) {
        await page.evaluate((answer) => (window.__passAnswer = answer), c.answer);
        await page.click('[data-testid=sync-now]');
        const banner = page.locator('[data-testid=sync-banner-text]');
        await page.waitForFunction((re) => new RegExp(re.source).test(document.querySelector('[data-testid=sync-banner-text]')?.textContent ?? ''), { source: c[lang].text.source });
        const said = await banner.innerText();
        assert.match(said, c[lang].text, `${c.name}: ${said}`);
        if (c.answer.cause !== 'scope_missing') assert.doesNotMatch(said, /sign in again|重新登录/i, c.name);
        await page.locator('[data-testid=sync-banner] summary').click();
        const details = await page.locator('[data-testid=sync-banner] details p').innerText();
        assert.match(details, c[lang].details, `${c.name}: ${details}`);
        if (lang === 'en') assert.doesNotMatch(details, /[\u3400-\u9fff]/, c.name);
        await axeClean(page, c.name);
        await page.locator('[data-testid=sync-banner] summary').click();
      }
      assert.deepEqual(problems, []);
      await close();
    });
  }
});

describe('a pass that gets no answer', { skip: cannotRun }, () => {
  const words = {
    en: { waiting: 'Google is not answering yet. Your changes are kept on this computer.', ended: /^Google is not answering:/ },
    zh: { waiting: 'Google 还没有回应。更改已保留在这台电脑上。', ended: /^Google 没有回应：/ },
  };
  for (const [lang, theme] of [['en', 'dark'], ['zh', 'light']]) {
    it(`says within seconds that Google is not answering and that the changes are kept (${lang}, ${theme})`, async () => {
      const { page, problems, close } = await open({ lang, theme });
      await page.evaluate(() => (window.__holdPass = true));
      await page.locator('[data-testid=new-task-input]').fill('Typed while Google is silent');
      await page.keyboard.press('Enter');
      // The change's own pass starts, and no answer comes.
      const banner = page.locator('[data-testid=sync-banner-text]');
      await banner.filter({ hasText: words[lang].waiting }).waitFor();
      assert.equal(await page.evaluate(() => typeof window.__releasePass), 'function', 'the pass is still waiting');
      await axeClean(page, 'waiting for an answer');
      await page.click('.merl-view-tab[data-view=sync]');
      assert.equal(await page.locator('[data-testid=sync-text]').innerText(), words[lang].waiting);
      await page.evaluate(() => {
        window.__passAnswer = { status: 'offline', cause: 'no_answer', message: '当前网络不可用，已进入离线模式。详情：获取 Google 任务列表失败：无法连接 Google 服务：Operation timed out after 30000 milliseconds' };
        window.__releasePass();
      });
      await page.locator('[data-testid=sync-text]', { hasText: words[lang].ended }).waitFor();
      await axeClean(page, 'no answer came');
      assert.deepEqual(problems, []);
      await close();
    });
  }
});

const readOnly = '更新 Google 任务失败：HTTP 403 Forbidden，{"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}}';
const listGone = '任务所在的列表已在其他地方删除，这项更改没有保存到 Google';
const ended = (id, operation, taskId, title, refusal, listId, payload = null, error = readOnly) => ({
  id, operation, sync_status: 'completed', failure: refusal === 'list_deleted' ? 'list_deleted' : 'refused', refusal, task_id: taskId, task_title: title, task_list_id: listId, last_error: error, attempt_count: 2, payload,
});
// A rename of t2 put back (its list is read-only), and a new task there that Google did not take.
const refusedRename = ended(21, 'update_task', 't2', '回复客户邮件 (renamed)', 'read_only', 'l1', { title: '回复客户邮件 (renamed)', notes: '', due: null });
const refusedCreate = ended(22, 'create_task', 'local-gone', 'New in a read-only list', 'read_only', 'l1', { title: 'New in a read-only list', notes: '', due: null });

describe('a change Google did not take', { skip: cannotRun }, () => {
  const words = {
    en: { heading: '2 changes were not kept', tab: '2 changes not kept', mark: 'Change not kept', here: '1 change to this list was not kept.', idle: 'Up to date' },
    zh: { heading: '2 项更改未保留', tab: '2 项更改未保留', mark: '更改未保留', here: '这个列表中有 1 项更改未保留。', idle: '已是最新' },
  };
  for (const [lang, theme] of [['en', 'light'], ['zh', 'dark']]) {
    it(`stays counted on the Sync tab and said in its heading until dismissed, and marked in the list until seen (${lang}, ${theme})`, async () => {
      const { page, problems, close } = await open({ lang, theme, init: (rows) => (window.__queueItems = rows), arg: [refusedRename, refusedCreate] });
      const count = page.locator('[data-testid=sync-tab-count]');
      await count.waitFor();
      assert.equal(await count.innerText(), '2');
      assert.equal(await count.getAttribute('aria-label'), words[lang].tab);
      // Where the rename was put back, and that a new task here was not kept.
      const mark = page.locator('.merl-task-row[data-task-id=t2] [data-testid=put-back]');
      assert.equal(await mark.innerText(), words[lang].mark);
      assert.equal(await page.locator('[data-testid=put-back]').count(), 1);
      assert.equal(await page.locator('[data-testid=list-not-kept] .merl-put-back').innerText(), words[lang].here);
      await axeClean(page, 'list view with marks');

      await page.locator('[data-testid=list-not-kept-show]').click();
      assert.equal(await page.locator('[data-testid=sync-heading]').innerText(), words[lang].heading);
      assert.equal(await page.locator('[data-queue-id]').count(), 2);
      await axeClean(page, 'sync view with changes not kept');

      // Seen: the list marks them no more, the tab still counts them.
      await page.click('.merl-view-tab[data-view=list]');
      await page.locator('.merl-task-row[data-task-id=t2]').waitFor();
      assert.equal(await page.locator('[data-testid=put-back]').count(), 0);
      assert.equal(await page.locator('[data-testid=list-not-kept]').count(), 0);
      assert.equal(await count.innerText(), '2');

      await page.click('.merl-view-tab[data-view=sync]');
      await page.locator('[data-queue-id="21"] [data-testid=unsent-dismiss]').click();
      await page.locator('[data-queue-id="22"] [data-testid=unsent-dismiss]').click();
      await page.waitForFunction(() => document.querySelectorAll('[data-queue-id]').length === 0);
      assert.equal(await count.count(), 0);
      assert.match(await page.locator('[data-testid=sync-heading]').innerText(), new RegExp(words[lang].idle));
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('a refused delete, with no typing to keep, is dismissed too', async () => {
    const del = ended(23, 'delete_task', 't6', '买牛奶', 'read_only', 'l2', null, readOnly.replace('更新', '删除'));
    const { page, problems, close } = await open({ init: (rows) => (window.__queueItems = rows), arg: [del] });
    await page.click('.merl-view-tab[data-view=sync]');
    assert.equal(await page.locator('[data-testid=sync-heading]').innerText(), '1 change was not kept');
    await page.locator('[data-queue-id="23"] [data-testid=ended-dismiss]').click();
    await page.locator('[data-queue-id="23"]').waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-testid=sync-tab-count]').count(), 0);
    assert.deepEqual((await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_set_app_setting').map((c) => c.args))).at(-1), { key: 'pelmarinthDismissedUnsent', value: '[23]' });
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('edits to a task whose list was deleted elsewhere', { skip: cannotRun }, () => {
  const typed = { title: 'Pack the bags', notes: 'Socks, charger', due: null };
  const rows = [ended(31, 'update_task', 'g-trip', 'Pack the bags', 'list_deleted', 'trip', typed, listGone), ended(32, 'update_task', 'g-trip', 'Pack the bags', 'list_deleted', 'trip', typed, listGone)];
  const words = {
    en: /^The list of “Pack the bags” was deleted elsewhere: the change to “Pack the bags” was not kept\. Its title and notes are kept in the Sync view: copy them or add the task to another list\./,
    zh: /^“Pack the bags”所在的列表已在别处删除：对“Pack the bags”的修改未被保留。\s?标题和备注保留在“同步”页，可以复制或添加到另一个列表。/,
  };
  for (const lang of ['en', 'zh']) {
    it(`are said once where the user is looking, and kept as one row with their typing (${lang})`, async () => {
      const { page, problems, close } = await open({ lang });
      await page.evaluate((r) => {
        window.__rejected = r.map((row) => ({ id: row.id, operation: row.operation, task_title: row.task_title, task_list_id: row.task_list_id, task_id: row.task_id, reason: row.last_error, failure: 'list_deleted', refusal: 'list_deleted', payload: null }));
        window.__queueItems = r;
      }, rows);
      await page.click('[data-testid=sync-now]');
      const notice = page.locator('[data-testid=notice]');
      await notice.waitFor();
      assert.match(await notice.innerText(), words[lang]);
      await axeClean(page, 'notice of changes to a deleted list');

      await page.click('.merl-view-tab[data-view=sync]');
      assert.equal(await page.locator('[data-queue-id]').count(), 1, 'one row for the task');
      const row = page.locator('[data-queue-id="32"]');
      assert.equal(await row.locator('[data-testid=unsent-text] > div').innerText(), 'Pack the bags');
      assert.equal(await row.locator('[data-testid=unsent-text] > p').innerText(), 'Socks, charger');
      await row.locator('[data-testid=unsent-add-to]').click();
      await row.locator('[data-testid=unsent-list]').selectOption('l2');
      await row.locator('[data-testid=unsent-add]').click();
      await row.waitFor({ state: 'detached' });
      const made = await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_create_task').map((c) => c.args.input));
      assert.deepEqual(made.map((i) => [i.task_list_id, i.title, i.notes]), [['l2', 'Pack the bags', 'Socks, charger']]);
      const dismissed = (await page.evaluate(() => window.__vornuCalls.filter((c) => c.command === 'sync_set_app_setting').map((c) => c.args))).at(-1);
      assert.deepEqual(JSON.parse(dismissed.value).sort(), [31, 32]);
      assert.deepEqual(problems, []);
      await close();
    });
  }
});

// Installed after fake-core.js: update checks answered when the test says, and refused
// while one is under way, as the core refuses a second step.
function heldChecks() {
  const base = window.vornu;
  window.__checks = [];
  const release = { id: 'rel-9', version: '9.0.0', platform: 'windows', arch: 'x64', filename: 'a.exe', fileSize: 1, notesZh: '新版本', notesEn: 'New', downloadUrl: 'https://example.invalid/a.exe', installerType: 'exe', signature: 's', signatureAlgorithm: 'minisign', isPrerelease: false };
  let running = false;
  window.vornu = {
    ...base,
    invoke: (command, args = {}) => {
      if (command === 'plugin:app|version') return Promise.resolve('1.0.0');
      if (command !== 'check_product_update') return base.invoke(command, args);
      window.__checks.push(args);
      if (running) return Promise.reject('UPDATE_BUSY');
      running = true;
      return new Promise((resolve) => {
        window.__answerCheck = () => {
          running = false;
          resolve(release);
        };
      });
    },
  };
}

describe('"Check for updates" during the quiet start-up check', { skip: cannotRun }, () => {
  for (const lang of ['en', 'zh']) {
    it(`joins the check under way and shows its answer (${lang})`, async () => {
      const context = await session.browser.newContext({ viewport: { width: 1400, height: 860 }, reducedMotion: 'reduce' });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (e) => problems.push(e.message));
      await page.addInitScript((l) => (window.__vornuSettings = { pelmarinthLanguage: l }), lang);
      await page.addInitScript({ path: fakeCore });
      await page.addInitScript(heldChecks);
      await page.goto(`${session.server.url}/`);
      await page.waitForFunction(() => window.__checks?.length === 1 && window.__checks[0].startup === true);
      await page.click('.merl-topbar-actions button:nth-child(2)');
      await page.click('[data-testid=settings-product]');
      const dialog = page.locator('[data-testid=product-dialog]');
      await dialog.locator('[data-testid=product-check]').click();
      await axeClean(page, 'checking');
      await page.evaluate(() => window.__answerCheck());
      await dialog.locator('[data-testid=product-release]', { hasText: '9.0.0' }).waitFor();
      assert.equal(await dialog.locator('[data-testid=product-error]').count(), 0, 'no "another update step is running"');
      assert.equal(await page.evaluate(() => window.__checks.length), 1, 'the click joined the quiet check');
      await axeClean(page, 'release offered after a joined check');
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
