// The product dialog and the feedback form in Chromium, with a scripted core
// that answers the update and feedback commands as the core documents them:
// a release on offer, a download reporting its progress over a channel, the
// installation's refusals, and the feedback server's answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { cannotRun, fakeCore, frontendRoot, servedBuild } from '../support/served-build.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(frontendRoot, '../test-artifacts');
const session = servedBuild();
const skip = cannotRun;

// Installed after fake-core.js: the product and feedback commands, and channels.
function productCore() {
  const base = window.vornu;
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      this.onmessage = onMessage;
      channels.set(this.id, this);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }
  const total = 1_000_000;
  window.__product = { install: 'SAVE_DRAFT', feedback: [], progress: [] };
  const commands = {
    'plugin:app|version': () => '0.1.48',
    analytics_track: () => null,
    open_product_page: () => null,
    check_product_update: () => ({
      id: 'rel-0.2.0', version: '0.2.0', platform: 'windows', arch: 'x64', filename: 'Vornu_0.2.0_x64-setup.exe', fileSize: total,
      notesZh: '修复同步问题。\n\n<b>不是标记</b>', notesEn: 'Fixes the sync.\n\n<b>not markup</b>', downloadUrl: 'https://example.invalid/a.exe',
      installerType: 'exe', signature: 'sig', signatureAlgorithm: 'minisign', isPrerelease: false,
    }),
    download_product_update: ({ onProgress }) =>
      new Promise((resolve) => {
        const channel = channels.get(Number(String(onProgress).split(':')[1]));
        let received = 0;
        const step = () => {
          received = Math.min(total, received + 65_536);
          channel.onmessage({ downloaded: received, total, stage: 'downloading' });
          if (received < total) return setTimeout(step, 15);
          channel.onmessage({ downloaded: total, total, stage: 'verified' });
          resolve(null);
        };
        step();
      }),
    install_product_update: () => Promise.reject(window.__product.install),
    submit_feedback: () => {
      const next = window.__product.feedback.shift();
      return typeof next === 'string' ? Promise.reject(next) : next;
    },
  };
  window.vornu = {
    ...base,
    Channel,
    invoke: (command, args = {}) => {
      if (!commands[command]) return base.invoke(command, args);
      window.__vornuCalls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return new Promise((resolve, reject) => setTimeout(() => Promise.resolve().then(() => commands[command](JSON.parse(JSON.stringify(args)))).then((v) => resolve(v ?? null), reject), 5));
    },
  };
}


async function open(lang = 'en', { clock = false, platform = 'Win32' } = {}) {
  const page = await session.browser.newPage({ viewport: { width: 1400, height: 860 } });
  // A test that waits out a countdown moves the page's clock on instead of waiting.
  if (clock) await page.clock.install();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // The offered installers are Windows ones: the install steps run where they install.
  await page.addInitScript((p) => Object.defineProperty(Navigator.prototype, 'platform', { get: () => p }), platform);
  await page.addInitScript((l) => (window.__vornuSettings = { pelmarinthLanguage: l }), lang);
  await page.addInitScript({ path: fakeCore });
  await page.addInitScript(productCore);
  await page.goto(`${session.server.url}/`);
  await page.locator('.merl-sidebar').waitFor();
  return { page, problems };
}

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);

async function shot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

async function openFromSettings(page, testId) {
  await page.click('.merl-topbar-actions button:nth-child(2)');
  await page.click(`[data-testid=${testId}]`);
}

describe('product dialog and feedback form', { skip }, () => {
  it('checks, downloads with a rising bar, explains each refusal of the installation and offers the download page', async () => {
    const { page, problems } = await open('en');
    await openFromSettings(page, 'settings-product');
    const dialog = page.locator('[data-testid=product-dialog]');
    await dialog.locator('[data-testid=product-version]', { hasText: '0.1.48' }).waitFor();
    await dialog.locator('[data-testid=product-check]').click();
    await dialog.locator('[data-testid=product-release]').waitFor();
    // Release notes are text: the angle brackets show as typed.
    assert.match(await dialog.locator('.merl-update-notes').innerText(), /<b>not markup<\/b>/);
    assert.equal(await dialog.locator('.merl-update-notes b').count(), 0);

    await page.evaluate(() => {
      window.__seen = [];
      new MutationObserver(() => {
        const bar = document.querySelector('[data-testid=product-progress]');
        if (bar) window.__seen.push(Number(bar.getAttribute('aria-valuenow')));
      }).observe(document.body, { subtree: true, attributes: true, childList: true });
    });
    await dialog.locator('[data-testid=product-download]').click();
    await dialog.locator('[data-testid=product-progress-text]', { hasText: 'verified' }).waitFor();
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(seen.some((p) => p > 0 && p < 100), `intermediate values: ${seen}`);
    assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'the bar only rises');
    assert.equal(seen[seen.length - 1], 100);
    assert.equal(await dialog.locator('.merl-product-progress > div').evaluate((el) => el.style.width), '100%');
    await shot(page, 'product-downloaded-light-en');

    const explained = [
      ['SAVE_DRAFT', /quick-add window holds a draft/],
      ['SYNC_PENDING', /waiting to reach Google/],
      ['INSTALL_FAILED', /download page/],
    ];
    for (const [code, words] of explained) {
      await page.evaluate((c) => (window.__product.install = c), code);
      await dialog.locator('[data-testid=product-install]').click();
      await dialog.locator(`[data-testid=product-error][data-code=${code}]`).waitFor();
      assert.match(await dialog.locator('[data-testid=product-error]').innerText(), words, code);
    }
    await shot(page, 'product-install-failed-light-en');
    await dialog.locator('[data-testid=product-download-page]').click();
    assert.deepEqual((await calls(page, 'open_product_page')).at(-1), { page: 'download' });
    const events = (await calls(page, 'analytics_track')).map((a) => `${a.name}:${a.params.stage ?? ''}:${a.params.result ?? ''}`);
    // The main window's own events (views, workspace) are not the dialog's.
    assert.deepEqual(events.filter((e) => e.startsWith('vrn_update_') && !e.startsWith('vrn_update_check')), [
      'vrn_update_started::',
      'vrn_update_stage:download:started',
      'vrn_update_stage:download:completed',
      'vrn_update_stage:install:started',
      'vrn_update_stage:install:cancelled',
      'vrn_update_stage:install:started',
      'vrn_update_stage:install:cancelled',
      'vrn_update_stage:install:started',
      'vrn_update_stage:install:failure',
      'vrn_update_failed:install:',
    ]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('refuses faulty fields beside them, counts down a rate limit\'s wait, keeps the draft and its id, and shows the accepted id', async () => {
    const { page, problems } = await open('zh', { clock: true });
    await openFromSettings(page, 'settings-feedback');
    const form = page.locator('[data-testid=feedback-dialog]');
    await form.locator('[data-field=title]').fill(' ab ');
    await form.locator('[data-field=message]').fill('太短了');
    await form.locator('[data-field=email]').fill('no-at-sign');
    await form.locator('[data-testid=feedback-send]').click();
    for (const field of ['title', 'message', 'email']) await form.locator(`[data-testid=feedback-error-${field}]`).waitFor();
    assert.match(await form.locator('[data-testid=feedback-error-title]').innerText(), /至少需要 3 个字符（当前 2）/);
    assert.equal((await calls(page, 'submit_feedback')).length, 0, 'nothing is sent while a field is refused');
    await shot(page, 'feedback-refused-light-zh');

    await form.locator('[data-field=title]').fill('同步偶尔停止');
    await form.locator('[data-field=message]').fill('离线一段时间后再联网，同步有时不会自动恢复。');
    await form.locator('[data-field=email]').fill('ada@example.com');
    await form.locator('[data-field=consent]').check();
    // Closing and reopening keeps the draft.
    await page.keyboard.press('Escape');
    await openFromSettings(page, 'settings-feedback');
    assert.equal(await form.locator('[data-field=title]').inputValue(), '同步偶尔停止');

    await page.evaluate(() => window.__product.feedback.push({ success: false, duplicate: false, id: null, code: 'RATE_LIMITED', requestId: null, retryAfter: 42, retryable: true }));
    // The page's clock stands still while the countdown is read: only the test moves
    // it on, so a slow machine's real seconds never show in the figures.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await form.locator('[data-testid=feedback-send]').click();
    await page.clock.runFor(100); // the core's answer and the countdown's start
    await form.locator('[data-testid=feedback-form-error]', { hasText: '42 秒' }).waitFor();
    // Sending waits for the server's wait, counting it down on the button.
    const send = form.locator('[data-testid=feedback-send]');
    assert.equal(await send.isDisabled(), true);
    assert.equal(await send.innerText(), '42 秒后可发送');
    await shot(page, 'feedback-rate-limited-light-zh');
    await page.clock.fastForward(30_000);
    await page.waitForFunction(() => document.querySelector('[data-testid=feedback-send]').textContent === '12 秒后可发送');
    assert.equal(await send.isDisabled(), true);
    // Editing meanwhile keeps the wait.
    await form.locator('[data-field=title]').fill('同步偶尔停止了');
    await page.clock.runFor(100);
    assert.equal(await send.isDisabled(), true);
    assert.equal(await send.innerText(), '12 秒后可发送');
    await page.clock.fastForward(13_000);
    await page.waitForFunction(() => !document.querySelector('[data-testid=feedback-send]').disabled);
    assert.equal(await send.innerText(), '发送');
    assert.equal(await form.locator('[data-testid=feedback-form-error]').count(), 0, 'the wait is over, and so is its message');
    await page.clock.resume();
    await page.evaluate(() => window.__product.feedback.push({ success: true, duplicate: false, id: 'fb_20261216_001', code: null, requestId: 'req-7', retryAfter: null, retryable: false }));
    await form.locator('[data-testid=feedback-send]').click();
    await form.locator('[data-testid=feedback-success]').waitFor();
    assert.equal(await form.locator('[data-testid=feedback-id]').innerText(), 'fb_20261216_001');
    await shot(page, 'feedback-sent-light-zh');

    const sent = (await calls(page, 'submit_feedback')).map((a) => JSON.parse(a.body));
    assert.equal(sent.length, 2);
    assert.equal(sent[0].clientRequestId, sent[1].clientRequestId, 'one draft keeps its request id across retries');
    assert.match(sent[0].clientRequestId, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepEqual(sent[1].app, { version: '0.1.48', platform: 'windows', arch: 'x64', locale: 'zh-CN' });
    assert.deepEqual([sent[1].schemaVersion, sent[1].contact], [1, { canContact: true, email: 'ada@example.com' }]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
