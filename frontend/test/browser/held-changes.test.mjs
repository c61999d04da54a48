// A change Google keeps failing on while it takes the others, in Chromium with a
// scripted core: its row in the sync view says it waits and when it is tried next, in
// the interface's language, Google's words only under Details; the other changes are
// not held up in what the view tells.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

const broken = '更新 Google 任务失败：HTTP 500 Internal Server Error，{"error":{"code":500,"message":"Backend Error","status":"INTERNAL"}}';

async function open(lang) {
  const context = await session.browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript((s) => (window.__vornuSettings = s), { pelmarinthLanguage: lang });
  await page.addInitScript(
    (text) => {
      const inTenMinutes = Math.floor(Date.now() / 1000) + 600;
      window.__queueItems = [
        { id: 3, operation: 'update_task', sync_status: 'failed', failure: 'transient', task_id: 't2', task_title: '回复客户邮件', task_list_id: 'l1', last_error: text, attempt_count: 8, next_try_at: inTenMinutes },
        { id: 5, operation: 'update_task', sync_status: 'waiting', failure: null, task_id: 't1', task_title: 'Buy milk', task_list_id: 'l1', last_error: null, attempt_count: 0, next_try_at: null },
      ];
    },
    broken,
  );
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.waitForSelector('.merl-task-row');
  return { page, problems, close: () => context.close() };
}

describe('a change Google keeps failing on', { skip: cannotRun }, () => {
  const words = {
    en: { note: /^Google could not take this change for now; it is tried again at \d\d:\d\d, and the other changes go on\./, state: 'Waiting to send', attempts: '8 attempts' },
    zh: { note: /^Google 暂时没能处理这项更改，将在 \d\d:\d\d 再试；其他更改照常发送。/, state: '等待发送', attempts: '已尝试 8 次' },
  };
  for (const lang of ['en', 'zh']) {
    it(`waits in the sync view with when it is tried next (${lang})`, async () => {
      const { page, problems, close } = await open(lang);
      await page.click('.merl-view-tab[data-view=sync]');
      const held = page.locator('[data-queue-id="3"]');
      await held.waitFor();
      assert.equal(await held.getAttribute('data-state'), 'waiting');
      assert.equal(await held.getAttribute('data-held'), 'true');
      const note = await held.locator('[data-testid=queue-note]').innerText();
      assert.match(note, words[lang].note);
      assert.doesNotMatch(note.split('\n')[0], /HTTP|500|INTERNAL/);
      assert.equal(await held.locator('[data-testid=queue-state]').innerText(), words[lang].state);
      assert.match(await held.locator('.merl-task-meta').innerText(), new RegExp(words[lang].attempts));
      // Google's own words are one click away.
      await held.locator('summary').click();
      assert.match(await held.locator('details').innerText(), /Backend Error/);
      // The change behind it is not held: no waiting note of its own.
      const other = page.locator('[data-queue-id="5"]');
      assert.equal(await other.getAttribute('data-held'), null);
      assert.equal(await other.locator('[data-testid=queue-note]').count(), 0);
      assert.deepEqual(problems, []);
      await close();
    });
  }
});
