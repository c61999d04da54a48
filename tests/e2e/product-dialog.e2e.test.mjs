// The product dialog on this platform, against the harness and the stand-in product
// server: the release on offer is a Windows installer, which this build never
// installs, so the dialog says so at once and offers the download page, not a
// download that could only end in INSTALL_FAILED. Also the page scheme's headers on
// an asset that is not HTML.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { missing, openSignedIn, startEnvironment, startProductServer } from './support/environment.mjs';

// A run that cannot happen here fails: it never passes by skipping.
const unavailable = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();

describe('product dialog against the stand-in product server', { concurrency: false }, () => {
  let product;
  let env;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    if (unavailable) return;
    product = await startProductServer();
    process.env.VORNU_HARNESS_ARGS = `${process.env.VORNU_HARNESS_ARGS ?? ''} ${product.args.join(' ')}`;
    env = await startEnvironment();
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 }, locale: 'zh-CN' });
    page = await openSignedIn(env, context, pageErrors);
  });

  after(async () => {
    await browser?.close();
    if (env) await env.stop();
    if (product) await product.stop();
  });

  it('offers the download page at once for an installer of another platform', async () => {
    assert.equal(unavailable, false, unavailable || '');
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.click('[data-testid=settings-product]');
    const dialog = page.locator('[data-testid=product-dialog]');
    await dialog.waitFor();
    await dialog.locator('[data-testid=product-check]').click();
    // The release may be on offer already from the quiet start-up check: the click's own
    // check (or the one it joined) must end before its answer is read. The button is
    // disabled while a check runs.
    await dialog.locator('[data-testid=product-check]:enabled').waitFor({ timeout: 30_000 });
    await dialog.locator('[data-testid=product-release]', { hasText: '9.0.0' }).waitFor({ timeout: 30_000 });
    await dialog.locator('[data-testid=product-installs-elsewhere]').waitFor();
    assert.match(await dialog.locator('[data-testid=product-installs-elsewhere]').innerText(), /download page|下载页面/);
    assert.equal(await dialog.locator('[data-testid=product-download]').count(), 0, 'no download that cannot be installed');
    assert.equal(await dialog.locator('[data-testid=product-download-page]').count(), 1);
    assert.equal(await dialog.locator('[data-testid=product-error]').count(), 0);
    // The check answers the release unchanged; only the dialog decides.
    const offered = await page.evaluate(() => window.vornu.invoke('check_product_update', { startup: false }));
    assert.equal(offered.platform, 'windows');
    assert.equal(offered.version, '9.0.0');
    assert.deepEqual(pageErrors, []);
  });

  it('answers an SVG with a policy that runs nothing and with no-store', async () => {
    assert.equal(unavailable, false, unavailable || '');
    const svg = await page.request.get(`${env.url}/app-mark.svg`);
    assert.equal(svg.status(), 200);
    assert.match(svg.headers()['content-type'], /^image\/svg\+xml/);
    assert.match(svg.headers()['content-security-policy'], /default-src 'none'/);
    assert.doesNotMatch(svg.headers()['content-security-policy'], /script-src/);
    assert.equal(svg.headers()['cache-control'], 'no-store');
    const html = await page.request.get(`${env.url}/`);
    assert.match(html.headers()['content-security-policy'], /script-src 'self'/);
    assert.equal(html.headers()['cache-control'], 'no-store');
  });
});
