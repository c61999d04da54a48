// Drives the harness's HTTP door in Debian's Chromium: loads the front end in "main" and
// "quick-add", calls a command through the bridge, routes a tray event to "main" only,
// and reports content-security-policy violations. Prints one JSON result line.
// usage: node http_check.mjs ORIGIN PLAYWRIGHT_CORE_DIR
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [origin, playwrightDir] = process.argv.slice(2);
const require = createRequire(join(playwrightDir, 'package.json'));
const { chromium } = require('playwright-core');

const profile = mkdtempSync(join(tmpdir(), 'vornu-chromium-'));
const result = {};
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const consoleErrors = [];
  const open = async (label) => {
    const page = await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${label}: ${m.text()}`); });
    await page.goto(`${origin}/?window=${label}`, { waitUntil: 'load' });
    await page.waitForFunction(() => typeof window.vornu === 'object');
    return page;
  };
  const main = await open('main');
  const quick = await open('quick-add');

  result.bridgeFirstInHead = await main.evaluate(() => {
    const first = document.head.firstElementChild;
    return !!first && first.tagName === 'SCRIPT' && first.textContent.includes('__VORNU_BRIDGE__');
  });
  result.label = await quick.evaluate(() => window.vornu.label);
  result.proxyConfig = await main.evaluate(() => window.vornu.invoke('google_proxy_config'));
  result.aclRefusal = await quick.evaluate(() =>
    window.vornu.invoke('check_product_update', { startup: false }).then(() => 'answered', (e) => e));

  for (const page of [main, quick]) {
    await page.evaluate(() => {
      window.__events = [];
      return window.vornu.listen('pelmarinth://tray-new-task', (e) => window.__events.push(e));
    });
  }
  // Wait until both pages hold their event streams, then press the tray item.
  for (const label of ['main', 'quick-add']) {
    for (let i = 0; i < 100; i++) {
      const n = await (await fetch(`${origin}/__harness/streams?window=${label}`)).json();
      if (n > 0) break;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  await fetch(`${origin}/__harness/control`, {
    method: 'POST',
    body: JSON.stringify({ control: 'tray', item: 'tray-new-task' }),
  });
  await main.waitForFunction(() => window.__events.length > 0, null, { timeout: 10000 });
  await quick.waitForTimeout(300);
  result.mainEvents = await main.evaluate(() => window.__events);
  result.quickEvents = await quick.evaluate(() => window.__events);

  // A channel the shell releases is dropped by the page's bridge on the end notice.
  result.channelEnded = await main.evaluate(async () => {
    const open = window.vornu.__openChannels();
    const channel = new window.vornu.Channel(() => {});
    if (window.vornu.__openChannels() !== open + 1) return 'not opened';
    await window.vornu.invoke('plugin:global-shortcut|register', { shortcuts: [], handler: channel });
    for (let i = 0; i < 100 && window.vornu.__openChannels() !== open; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return window.vornu.__openChannels() === open;
  });

  // A page loaded again takes no channel id of the page before it: the end notice of
  // that page's channel, released when the new page replaces its handler, would close
  // the new page's channel of the same id.
  const before = await main.evaluate(async () => {
    const channel = new window.vornu.Channel(() => {});
    await window.vornu.invoke('plugin:global-shortcut|register', { shortcut: 'Ctrl+Alt+K', handler: channel });
    return channel.id;
  });
  await main.reload({ waitUntil: 'load' });
  await main.waitForFunction(() => typeof window.vornu === 'object');
  for (let i = 0; i < 100; i++) {
    if ((await (await fetch(`${origin}/__harness/streams?window=main`)).json()) > 0) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await main.waitForTimeout(300);
  result.reloadKeepsChannels = await main.evaluate(async (id) => {
    const made = [];
    do made.push(new window.vornu.Channel(() => {})); while (made.length < 64 && made[made.length - 1].id < id);
    const open = window.vornu.__openChannels();
    await window.vornu.invoke('plugin:global-shortcut|unregister', { shortcut: 'Ctrl+Alt+K' });
    await new Promise((r) => setTimeout(r, 800));
    return window.vornu.__openChannels() === open && open === made.length;
  }, before);

  result.cspViolations = [
    ...(await main.evaluate(() => window.__cspViolations)),
    ...(await quick.evaluate(() => window.__cspViolations)),
  ];
  result.consoleErrors = consoleErrors;
} catch (e) {
  result.error = String(e && e.stack || e);
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
