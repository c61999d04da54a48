// A change Google refused, in Chromium with a scripted core: the banner, the toast,
// the detail panel and the sync view say in the interface's language what happened
// to which task and what the user can do, Google's text only under "Details"; a new
// task whose list was deleted elsewhere keeps its title and notes in the sync view,
// to copy or add to another list, until dismissed.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

const denied = '更新 Google 任务失败：HTTP 403 Forbidden，{"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}}';
const refusedRow = { id: 8, operation: 'update_task', sync_status: 'failed', failure: 'refused', refusal: 'read_only', task_id: 't2', task_title: '回复客户邮件', task_list_id: 'l1', last_error: denied, attempt_count: 1 };
const unsentRow = {
  id: 7, operation: 'create_task', sync_status: 'completed', failure: 'list_deleted', refusal: 'list_deleted', task_id: 'local-9', task_title: 'Call the plumber', task_list_id: 'gone', last_error: '新增 Google 任务失败：HTTP 404 Not Found，{"error":{"code":404,"message":"Task list not found.","status":"NOT_FOUND"}}', attempt_count: 1,
  payload: { title: 'Call the plumber', notes: 'Ask about the\nkitchen tap', due: null },
};

async function open({ lang = 'en', init = () => undefined, arg = null, settings = {} } = {}) {
  const context = await session.browser.newContext({ viewport: { width: 1400, height: 860 }, permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript((s) => (window.__vornuSettings = s), { pelmarinthLanguage: lang, ...settings });
  await page.addInitScript(init, arg);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.waitForSelector('.merl-task-row');
  return { page, problems, close: () => context.close() };
}

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);
const signInAdvice = /sign in|登录|HTTP|PERMISSION_DENIED|403/i;

describe('a change Google refused', { skip: cannotRun }, () => {
  const words = {
    en: { sentence: 'This list is read-only for you: the change to “回复客户邮件” was not kept.', short: 'Not kept: this list is read-only for you' },
    zh: { sentence: '这个列表对你是只读的：对“回复客户邮件”的修改未被保留。', short: '未保留：这个列表对你是只读的' },
  };
  for (const lang of ['en', 'zh']) {
    it(`is told as what happened to which task, with Google's words only under Details (${lang})`, async () => {
      const { page, problems, close } = await open({
        lang,
        init: ([row, text]) => {
          // The pass failed on this change alone: everything else went through.
          window.__passAnswer = { status: 'error', message: `同步失败：${text}` };
          window.__queueItems = [row];
        },
        arg: [refusedRow, denied],
      });
      const banner = page.locator('[data-testid=sync-banner-text]');
      await banner.waitFor();
      assert.equal((await banner.innerText()).startsWith(words[lang].sentence), true, await banner.innerText());
      assert.doesNotMatch(await banner.innerText(), signInAdvice);
      await page.locator('[data-testid=sync-banner] summary').click();
      assert.match(await page.locator('[data-testid=sync-banner] details p').innerText(), /The caller does not have permission/);

      await page.locator('.merl-task-row[data-task-id=t2] .merl-task-open').click();
      assert.match(await page.locator('[data-testid=detail-status]').innerText(), new RegExp(words[lang].short));
      assert.doesNotMatch(await page.locator('[data-testid=detail-status]').innerText(), signInAdvice);

      await page.click('.merl-view-tab[data-view=sync]');
      const note = page.locator('[data-queue-id="8"] [data-testid=queue-note]');
      assert.equal((await note.innerText()).startsWith(words[lang].sentence), true, await note.innerText());
      assert.doesNotMatch((await note.innerText()).split('\n')[0], signInAdvice);
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('says so once in a toast as the pass ends it, in the interface language', async () => {
    const { page, problems, close } = await open();
    await page.evaluate((row) => {
      window.__rejected = [{ id: row.id, operation: row.operation, task_title: row.task_title, task_list_id: row.task_list_id, task_id: row.task_id, reason: row.last_error, failure: 'refused', refusal: 'read_only', payload: null }];
    }, refusedRow);
    await page.click('[data-testid=sync-now]');
    const notice = page.locator('[data-testid=notice]');
    await notice.waitFor();
    assert.match(await notice.innerText(), /^This list is read-only for you: the change to “回复客户邮件” was not kept\. To change it, ask the list’s owner for edit access\./);
    assert.doesNotMatch((await notice.innerText()).split('\n')[0], signInAdvice);
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('a new task whose list was deleted elsewhere', { skip: cannotRun }, () => {
  it('keeps its title and notes in the sync view, to copy or add to another list, until dismissed', async () => {
    const { page, problems, close } = await open({ init: (row) => (window.__queueItems = [row]), arg: unsentRow });
    await page.click('.merl-view-tab[data-view=sync]');
    const row = page.locator('[data-queue-id="7"]');
    await row.waitFor();
    assert.match(await row.locator('[data-testid=queue-note]').innerText(), /^The list of “Call the plumber” was deleted elsewhere: the new task “Call the plumber” was not kept\./);
    assert.equal(await row.locator('[data-testid=unsent-text] > div').innerText(), 'Call the plumber');
    assert.equal(await row.locator('[data-testid=unsent-text] > p').innerText(), 'Ask about the\nkitchen tap');
    await row.locator('[data-testid=unsent-copy]').click();
    await row.locator('[data-testid=unsent-copy]', { hasText: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Call the plumber\n\nAsk about the\nkitchen tap');

    await row.locator('[data-testid=unsent-add-to]').click();
    assert.deepEqual(await row.locator('[data-testid=unsent-list] option').allInnerTexts(), ['工作', '生活']);
    await row.locator('[data-testid=unsent-list]').selectOption('l2');
    await row.locator('[data-testid=unsent-add]').click();
    await row.waitFor({ state: 'detached' });
    const made = (await calls(page, 'sync_create_task')).map((c) => c.input);
    assert.deepEqual(made.map((i) => [i.task_list_id, i.title, i.notes]), [['l2', 'Call the plumber', 'Ask about the\nkitchen tap']]);
    assert.match(await page.locator('[data-testid=notice]').innerText(), /Added to “生活”/);
    assert.deepEqual((await calls(page, 'sync_set_app_setting')).at(-1), { key: 'pelmarinthDismissedUnsent', value: '[7]' });
    assert.deepEqual(problems, []);
    await close();
  });

  it('stays dismissed across a start, and shows again for one not dismissed', async () => {
    const other = { ...unsentRow, id: 11, task_title: 'Other idea', payload: { title: 'Other idea', notes: '', due: null } };
    const { page, problems, close } = await open({ init: (rows) => (window.__queueItems = rows), arg: [unsentRow, other], settings: { pelmarinthDismissedUnsent: '[7]' } });
    await page.click('.merl-view-tab[data-view=sync]');
    await page.locator('[data-queue-id="11"] [data-testid=unsent]').waitFor();
    assert.equal(await page.locator('[data-queue-id="7"]').count(), 0);
    await page.locator('[data-queue-id="11"] [data-testid=unsent-dismiss]').click();
    await page.locator('[data-queue-id="11"]').waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'sync_set_app_setting')).at(-1), { key: 'pelmarinthDismissedUnsent', value: '[7,11]' });
    assert.deepEqual(problems, []);
    await close();
  });
});
