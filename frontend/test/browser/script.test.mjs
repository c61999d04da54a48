// The built script in Chromium with a scripted core behind window.vornu:
// rendering under the real content-security policy, the task flows of the
// list view, theme and language. The end-to-end tests in tests/e2e run the
// same surfaces against the real core.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();
const skip = cannotRun;


async function open({ width = 1400, height = 860, settings = {}, signedOut = false } = {}) {
  const page = await session.browser.newPage({ viewport: { width, height } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => /Content Security Policy/i.test(m.text()) && problems.push(m.text()));
  await page.addInitScript(([s, out]) => {
    window.__vornuSettings = s;
    window.__vornuSignedOut = out;
  }, [settings, signedOut]);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}/`);
  await page.bringToFront();
  return { page, problems };
}

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);

describe('script', { skip }, () => {
  it('renders the cached lists under the policy, with counts and the detail panel', async () => {
    const { page, problems } = await open();
    await page.waitForSelector('.merl-task-row');
    assert.deepEqual(await page.locator('#sidebar-list-scroll .merl-nav-item .merl-sidebar-count').allInnerTexts(), ['4', '1']);
    await page.locator('.merl-task-row', { hasText: '回复客户邮件' }).locator('.merl-task-open').click();
    await page.locator('[data-testid=detail-panel] .merl-detail-title').waitFor();
    assert.equal(await page.locator('.merl-detail-title').inputValue(), '回复客户邮件');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('creates, completes, deletes and restores a task', async () => {
    const { page, problems } = await open({ settings: { pelmarinthShowCompletedTasks: 'true' } });
    await page.fill('[data-testid=new-task-input]', 'Write the report');
    await page.press('[data-testid=new-task-input]', 'Enter');
    const row = page.locator('.merl-task-row', { hasText: 'Write the report' });
    await row.waitFor();
    assert.equal((await calls(page, 'sync_create_task'))[0].input.title, 'Write the report');
    await row.locator('.merl-completion').click();
    await page.waitForFunction(() => document.querySelector('.merl-task-row.is-completed'));
    assert.equal((await calls(page, 'sync_update_task'))[0].input.status, 'completed');
    await row.locator('.merl-task-open').click();
    await page.click('[data-testid=delete-task]');
    await page.locator('[data-testid=undo-toast]').waitFor();
    assert.equal(await row.count(), 0);
    await page.locator('[data-testid=undo-toast] button').click();
    await row.waitFor();
    assert.equal((await calls(page, 'sync_create_task')).length, 2);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('follows the stored theme and language, and stores changes with their exact values', async () => {
    const { page } = await open({ settings: { pelmarinthTheme: 'dark', pelmarinthLanguage: 'en' } });
    await page.waitForSelector('.merl-sidebar');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.ok(await page.locator('.merl-view-tab', { hasText: 'Board' }).count());
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.selectOption('#setting-theme', 'light');
    await page.selectOption('#setting-language', 'zh');
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark') && document.documentElement.lang === 'zh-CN');
    assert.deepEqual(await calls(page, 'sync_set_app_setting'), [
      { key: 'pelmarinthTheme', value: 'light' },
      { key: 'pelmarinthLanguage', value: 'zh' },
    ]);
    await page.close();
  });

  it('draws no frame in the other theme or language', async () => {
    // Watched from a mutation observer, which runs before the page's next frame: the
    // moment the window's text is in one language, the root says that language and theme.
    const page = await session.browser.newPage({ viewport: { width: 1400, height: 860 } });
    await page.addInitScript(() => {
      window.__vornuSettings = { pelmarinthTheme: 'dark', pelmarinthLanguage: 'en' };
      window.__seen = [];
      new MutationObserver(() => {
        const tab = document.querySelector('.merl-view-tab:nth-child(2)');
        const text = tab ? tab.textContent.trim() : '';
        const last = window.__seen[window.__seen.length - 1];
        if (text && (!last || last.text !== text)) {
          window.__seen.push({ text, lang: document.documentElement.lang, dark: document.documentElement.classList.contains('dark') });
        }
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    await page.addInitScript({ path: fakeCore });
    await page.goto(`${session.server.url}/`);
    await page.waitForSelector('.merl-sidebar');
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.selectOption('#setting-language', 'zh');
    await page.waitForFunction(() => window.__seen.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__seen), [
      { text: 'Board', lang: 'en', dark: true },
      { text: '看板', lang: 'zh-CN', dark: true },
    ]);
    await page.close();
  });

  it('follows the system for the "system" theme', async () => {
    const page = await session.browser.newPage();
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.addInitScript(() => (window.__vornuSettings = { pelmarinthTheme: 'system' }));
    await page.addInitScript({ path: fakeCore });
    await page.goto(`${session.server.url}/`);
    await page.waitForSelector('.merl-sidebar');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await page.close();
  });

  it('shows an offline pass without losing the cached view', async () => {
    const { page } = await open();
    await page.waitForSelector('.merl-task-row');
    await page.evaluate(() => (window.__offline = true));
    await page.click('[data-testid=sync-now]');
    await page.locator('[data-testid=sync-banner]').waitFor();
    assert.equal(await page.locator('.merl-task-row').count(), 4);
    await page.close();
  });

  it('shows the welcome when signed out and waits visibly for the browser', async () => {
    // Chinese chosen: the core's Chinese words are readable under the details.
    const { page } = await open({ signedOut: true, settings: { pelmarinthLanguage: 'zh' } });
    await page.waitForSelector('[data-testid=signin-button]');
    await page.evaluate(() => (window.__holdSignIn = true));
    await page.click('[data-testid=signin-button]');
    await page.waitForSelector('[data-testid=signin-button][aria-busy=true]');
    await page.evaluate(() => window.__releaseSignIn('用户取消了授权'));
    await page.getByRole('alert').waitFor();
    // The core's own words are kept behind the alert's details.
    assert.match(await page.getByRole('alert').textContent(), /用户取消了授权/);
    await page.close();
  });

  it('reports views, one rested search and the workspace, and switches analytics off and on', async () => {
    const { page, problems } = await open();
    await page.waitForSelector('.merl-task-row');
    await page.locator('.merl-view-tab').nth(1).click();
    await page.fill('[data-testid=search-input]', '整理');
    // A search is reported once typing has rested (a second, not shortened by the time scale).
    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'analytics_track' && c.args.name === 'vrn_search_used'));
    const tracked = (await calls(page, 'analytics_track')).map((c) => `${c.name} ${JSON.stringify(c.params)}`);
    assert.ok(tracked.includes('vrn_view_opened {"view_name":"board"}'), tracked.join('\n'));
    assert.deepEqual(tracked.filter((t) => t.startsWith('vrn_search_used')), ['vrn_search_used {"result_count_bucket":"2_5"}']);
    assert.equal(tracked.filter((t) => t.startsWith('vrn_workspace_ready')).length, 1);
    assert.ok((await calls(page, 'analytics_interaction')).length >= 1);
    await page.click('[data-testid=search-clear]');
    await page.click('.merl-topbar-actions button:nth-child(2)');
    const toggle = page.locator('#setting-analytics');
    await page.waitForFunction(() => document.querySelector('#setting-analytics')?.checked === true);
    await toggle.click();
    assert.equal(await toggle.isDisabled(), true, 'the switch waits for the answer');
    await page.waitForFunction(() => { const el = document.querySelector('#setting-analytics'); return el && !el.disabled && !el.checked; });
    await toggle.click();
    await page.waitForFunction(() => { const el = document.querySelector('#setting-analytics'); return el && !el.disabled && el.checked; });
    assert.deepEqual((await calls(page, 'analytics_set_enabled')).map((c) => c.enabled), [false, true]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('overlays the detail panel at 1250 px', async () => {
    const { page } = await open({ width: 1250 });
    await page.locator('.merl-task-row .merl-task-open').first().click();
    const panel = page.locator('[data-testid=detail-panel]');
    await panel.waitFor();
    assert.equal(await panel.evaluate((el) => getComputedStyle(el).position), 'absolute');
    await page.close();
  });

  it('holds the focus inside a dialog from the moment it is drawn', async () => {
    const { page } = await open();
    await page.locator('.merl-task-row').first().waitFor();
    // Watched in the page itself: a key pressed as soon as the dialog shows must not
    // find the focus still on the opener, behind the backdrop.
    const seen = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const opener = document.querySelector('.merl-topbar-actions button:nth-child(2)');
          new MutationObserver((_, observer) => {
            const dialog = document.querySelector('[role=dialog]');
            if (!dialog) return;
            observer.disconnect();
            const before = dialog.contains(document.activeElement);
            document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
            resolve({ before, after: dialog.contains(document.activeElement) });
          }).observe(document.body, { childList: true, subtree: true });
          opener.focus();
          opener.click();
        }),
    );
    assert.deepEqual(seen, { before: true, after: true });
    await page.close();
  });
});
