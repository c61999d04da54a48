// Smaller surfaces in Chromium with a scripted core: the first screen of a
// build without a built-in client, the tray's "New task" while signed out,
// the pickers' own sizes inside the detail panel, the settings' controls, and
// the quick-add window following the system theme.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, frontendRoot, servedBuild } from '../support/served-build.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(frontendRoot, '../test-artifacts');
const session = servedBuild();
const skip = cannotRun;

async function open({ width = 1400, height = 860, lang = 'en', signedOut = false, noClient = false, label = 'main', path: at = '/', colorScheme = 'light', settings = {}, version = '1.0.0', locale = 'en-US' } = {}) {
  const context = await session.browser.newContext({ viewport: { width, height }, colorScheme, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(
    ([l, out, none, lab, s, v]) => {
      window.__vornuSettings = l ? { pelmarinthLanguage: l, ...s } : { ...s };
      window.__vornuSignedOut = out;
      window.__vornuNoClient = none;
      window.__vornuLabel = lab;
      window.__vornuVersion = v;
    },
    [lang, signedOut, noClient, label, settings, version],
  );
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}${at}`);
  return { page, problems, close: () => context.close() };
}

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

const px = (locator, property) => locator.evaluate((el, p) => parseFloat(getComputedStyle(el)[p]), property);

describe('details', { skip }, () => {
  for (const lang of ['en', 'zh']) {
    it(`the first screen without a built-in client links to Google Cloud's credentials and lists the steps (${lang})`, async () => {
      const { page, problems, close } = await open({ lang, signedOut: true, noClient: true, width: 1200, height: 900 });
      const form = page.locator('.merl-account-connect');
      await form.waitFor();
      const link = form.locator('[data-testid=client-console-link]');
      assert.equal(await link.getAttribute('href'), 'https://console.cloud.google.com/apis/credentials');
      assert.equal(await link.getAttribute('target'), '_blank');
      assert.match(await link.getAttribute('rel'), /noopener/);
      const steps = await form.locator('[data-testid=client-steps] li').allInnerTexts();
      assert.equal(steps.length, 4);
      const want = lang === 'en' ? [/project/, /Tasks API.*Calendar API/, /“Desktop app”/, /client ID and client secret/] : [/项目/, /Google Tasks API 和 Google Calendar API/, /“桌面应用”/, /客户端 ID 和客户端密钥/];
      want.forEach((re, i) => assert.match(steps[i], re));
      // Numbered as a list, not run together as text.
      assert.equal(await form.locator('[data-testid=client-steps]').evaluate((el) => getComputedStyle(el).listStyleType), 'decimal');
      await shot(page, `first-screen-no-client-${lang}`);
      assert.deepEqual(problems, []);
      await close();
    });
  }

  for (const [locale, lang, welcome, setup] of [
    ['en-US', 'en', 'Sign in with Google', 'Set up the OAuth client'],
    ['zh-CN', 'zh', '使用 Google 登录', '配置 OAuth 客户端'],
  ]) {
    it(`speaks the system's language on the first screens when none is chosen, and offers the switch (${locale})`, async () => {
      for (const noClient of [false, true]) {
        const { page, problems, close } = await open({ lang: null, locale, signedOut: true, noClient });
        const heading = noClient ? page.locator('.merl-account-connect h4') : page.locator('[data-testid=signin-button]');
        await heading.waitFor();
        assert.equal(await heading.innerText(), noClient ? setup : welcome);
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang === 'en' ? 'en' : 'zh-CN');
        // The switch names each language in its own words, and stores the choice.
        const other = lang === 'en' ? 'zh' : 'en';
        assert.deepEqual(await page.locator('[data-testid=signin-language] option').allInnerTexts(), ['中文', 'English']);
        await page.selectOption('[data-testid=signin-language]', other);
        await page.waitForFunction((l) => document.documentElement.lang === (l === 'en' ? 'en' : 'zh-CN'), other);
        assert.equal(await heading.innerText(), noClient ? (other === 'en' ? 'Set up the OAuth client' : '配置 OAuth 客户端') : other === 'en' ? 'Sign in with Google' : '使用 Google 登录');
        assert.deepEqual((await calls(page, 'sync_set_app_setting')).at(-1), { key: 'pelmarinthLanguage', value: other });
        assert.deepEqual(problems, []);
        await close();
      }
    });
  }

  it('keeps the language the sign-in screen spoke once signed in, and a chosen language over the system\'s', async () => {
    const { page, problems, close } = await open({ lang: null, locale: 'en-US', signedOut: true });
    await page.click('[data-testid=signin-button]');
    await page.locator('.merl-sidebar').waitFor();
    assert.equal(await page.locator('.merl-view-tab[data-view=list]').innerText(), 'List');
    assert.deepEqual((await calls(page, 'sync_set_app_setting')).find((c) => c.key === 'pelmarinthLanguage'), { key: 'pelmarinthLanguage', value: 'en' });
    await close();
    const chosen = await open({ lang: 'zh', locale: 'en-US', signedOut: true });
    await chosen.page.locator('[data-testid=signin-button]').waitFor();
    assert.equal(await chosen.page.locator('[data-testid=signin-button]').innerText(), '使用 Google 登录');
    assert.deepEqual(problems, []);
    await chosen.close();
  });

  it('brings the main window forward with the sign-in when the tray asks for a new task while signed out', async () => {
    const { page, problems, close } = await open({ signedOut: true });
    await page.locator('[data-testid=signin-button]').waitFor();
    await page.evaluate(() => window.__vornuEmit('pelmarinth://tray-new-task'));
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'signin-button');
    assert.deepEqual(await calls(page, 'plugin:window|show'), [{ label: 'main' }]);
    assert.deepEqual(await calls(page, 'plugin:window|set_focus'), [{ label: 'main' }]);
    assert.equal((await calls(page, 'plugin:window|create')).length, 0, 'no quick-add window while signed out');
    assert.deepEqual(problems, []);
    await close();
  });

  it('keeps the pickers’ own sizes when they open from the detail panel', async () => {
    const { page, problems, close } = await open();
    await page.locator('.merl-task-row', { hasText: '准备季度汇报材料' }).locator('.merl-task-open').click();
    const panel = page.locator('[data-testid=detail-panel]');
    await panel.waitFor();
    await panel.locator('[data-testid=date-trigger]').click();
    const date = page.locator('.merl-date-popover');
    assert.equal(await px(date.locator('.merl-date-presets button').first(), 'height'), 26);
    assert.equal(await px(date.locator('.merl-date-footer button'), 'height'), 24);
    assert.equal(await px(date.locator('.merl-date-grid button').first(), 'height'), 28);
    assert.equal(await px(date.locator('.merl-date-month-selectors select').first(), 'height'), 26);
    await page.keyboard.press('Escape');
    await panel.locator('[data-testid=time-trigger]').click();
    const time = page.locator('.merl-time-popover');
    await time.locator('.merl-time-presets button').first().waitFor();
    assert.equal(await px(time.locator('.merl-time-presets button').first(), 'height'), 28);
    assert.equal(await px(time.locator('.merl-time-apply'), 'height'), 32);
    assert.equal(await px(time.locator('.merl-time-custom input'), 'height'), 32);
    // A task with a time offers its removal, 24 px high.
    await time.locator('.merl-time-presets button').first().click();
    await panel.locator('[data-testid=time-trigger]').click();
    assert.equal(await px(time.locator('.merl-time-remove'), 'height'), 24);
    await page.keyboard.press('Escape');
    // The triggers themselves keep 30 px inside the properties block.
    assert.equal(await px(panel.locator('[data-testid=date-trigger]'), 'height'), 30);
    assert.deepEqual(problems, []);
    await close();
  });

  it('draws the settings’ selects with a 9 px radius and every on/off setting as a switch', async () => {
    const { page, problems, close } = await open();
    await page.locator('.merl-sidebar').waitFor();
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.locator('.merl-settings-content').waitFor();
    for (const select of await page.locator('.merl-settings-content select').all()) assert.equal(await px(select, 'borderTopLeftRadius'), 9);
    const toggles = page.locator('.merl-settings-content input[type=checkbox]');
    assert.ok((await toggles.count()) >= 6);
    for (const toggle of await toggles.all()) {
      const id = await toggle.getAttribute('id');
      assert.equal(await toggle.getAttribute('role'), 'switch', id);
      assert.match((await toggle.getAttribute('class')) ?? '', /\bmerl-switch\b/, id);
      assert.deepEqual([await px(toggle, 'width'), await px(toggle, 'height'), await px(toggle, 'borderTopLeftRadius')], [34, 20, 10], id);
    }
    assert.deepEqual(problems, []);
    await close();
  });

  for (const [lang, text] of [
    ['en', 'Google keeps only the date: the time stays on this computer, and other devices show the day alone.'],
    ['zh', 'Google 只保存日期：时间只留在这台电脑上，其他设备只显示日期。'],
  ]) {
    it(`says beside a task’s time picker that Google keeps only the date (${lang})`, async () => {
      const { page, problems, close } = await open({ lang });
      await page.locator('.merl-task-row', { hasText: '准备季度汇报材料' }).locator('.merl-task-open').click();
      const panel = page.locator('[data-testid=detail-panel]');
      await panel.waitFor();
      await panel.locator('[data-testid=time-trigger]').click();
      const note = page.locator('.merl-time-popover [data-testid=due-time-kept-here]');
      await note.waitFor();
      assert.equal((await note.textContent()).trim(), text);
      assert.equal(await note.isVisible(), true);
      await shot(page, `due-time-note-${lang}`);
      assert.deepEqual(problems, []);
      await close();
    });
  }

  it('keeps the proxy’s Save disabled while a save is pending, so a second click sends nothing', async () => {
    const { page, problems, close } = await open();
    await page.locator('.merl-sidebar').waitFor();
    await page.evaluate(() => { window.__holdProxySave = true; });
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.locator('.merl-settings-content').waitFor();
    await page.click('.merl-settings-nav button:nth-child(3)');
    const save = page.locator('[data-testid=proxy-save]');
    await save.waitFor();
    await page.locator('input[name=proxy-mode][value=none]').check();
    await save.click();
    await page.waitForFunction(() => document.querySelector('[data-testid=proxy-save]').disabled);
    await save.click({ force: true }).catch(() => undefined);
    assert.equal((await calls(page, 'google_save_proxy_config')).length, 1);
    await page.evaluate(() => window.__releaseProxySave());
    await page.waitForFunction(() => !document.querySelector('[data-testid=proxy-save]').disabled);
    assert.deepEqual(await calls(page, 'google_save_proxy_config'), [{ config: { mode: 'none', url: '' } }]);
    assert.deepEqual(problems, []);
    await close();
  });

  it('collapses the sidebar to its dots and icons, keeps every entry named, and remembers the choice', async () => {
    const { page, problems, close } = await open();
    const sidebar = page.locator('[data-testid=sidebar]');
    await sidebar.locator('.merl-nav-item', { hasText: '工作' }).waitFor();
    await page.click('[data-testid=sidebar-collapse]');
    await page.waitForFunction(() => document.querySelector('[data-testid=sidebar]').classList.contains('is-collapsed'));
    assert.equal(await px(sidebar, 'width'), 64);
    assert.equal(await sidebar.locator('.merl-search').isVisible(), false);
    assert.equal(await sidebar.locator('.merl-list-dot').first().isVisible(), true);
    // Each entry keeps a name for the pointer's tooltip and for assistive technology.
    assert.deepEqual(await sidebar.locator('#sidebar-list-scroll .merl-nav-item').evaluateAll((items) => items.map((i) => i.title)), ['工作', '生活']);
    assert.equal(await page.locator('[data-testid=sidebar-collapse]').getAttribute('aria-expanded'), 'false');
    assert.deepEqual((await calls(page, 'sync_set_app_setting')).at(-1), { key: 'pelmarinthSidebarCollapsed', value: 'true' });
    await shot(page, 'sidebar-collapsed');
    await close();
    // Stored, the next start opens with it collapsed; expanding brings the labels back.
    const again = await open({ settings: { pelmarinthSidebarCollapsed: 'true' } });
    await again.page.waitForFunction(() => document.querySelector('[data-testid=sidebar]')?.classList.contains('is-collapsed'));
    await again.page.click('[data-testid=sidebar-collapse]');
    await again.page.locator('[data-testid=sidebar] .merl-search').waitFor();
    assert.equal(await px(again.page.locator('[data-testid=sidebar]'), 'width'), 256);
    assert.deepEqual(problems, []);
    await again.close();
  });

  it('labels a preview build in the top bar, and only a preview build', async () => {
    for (const [version, shown] of [['0.1.48', true], ['1.3.0-beta.2', true], ['1.2.0', false]]) {
      const { page, close } = await open({ version });
      await page.locator('.merl-topbar').waitFor();
      if (shown) {
        await page.locator('[data-testid=preview-label]').waitFor();
        assert.equal(await page.locator('[data-testid=preview-label]').innerText(), 'Preview');
      } else {
        // The scripted core answers a few milliseconds after it is asked; a frame after that the label would be drawn.
        await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'plugin:app|version'));
        await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 20)));
        assert.equal(await page.locator('[data-testid=preview-label]').count(), 0, version);
      }
      await close();
    }
  });

  it('lets the quick-add window follow a change of the system theme while it is open', async () => {
    const { page, problems, close } = await open({ label: 'quick-add', path: '/quick-add', width: 640, height: 420, colorScheme: 'light' });
    await page.locator('[data-testid=quick-add]').waitFor();
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    assert.equal(await dark(), false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    assert.deepEqual(problems, []);
    await close();
  });
});
