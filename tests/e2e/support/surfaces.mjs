// What the surface tests share: the signed-in main page in Asia/Shanghai (eight
// hours ahead of UTC, so that events show by local time), the quick-add page and
// screenshots into the artifacts folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../../frontend/test/support/browser.mjs';
import { eventually, openSignedIn, startEnvironment } from './environment.mjs';

const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');

function pad(n) {
  return String(n).padStart(2, '0');
}

/** A day of the current month in the browser's zone (Asia/Shanghai). */
export function monthDay(day) {
  const now = new Date(Date.now() + 8 * 3600_000);
  return `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(day)}`;
}

export async function shot(target, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await target.screenshot({ path: path.join(artifacts, `${name}.png`) });
}

/**
 * The harness, Chromium and the main page signed in to the seeded account, its
 * first list drawn. Page errors go to `pageErrors`.
 */
export async function startSurfaces(pageErrors) {
  // The user's zone for the core as for the page: times typed in the page are its times.
  process.env.VORNU_HARNESS_TZ = 'Asia/Shanghai';
  const env = await startEnvironment();
  const browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 }, timezoneId: 'Asia/Shanghai', locale: 'zh-CN' });
  const page = await openSignedIn(env, context, pageErrors);
  await page.locator('.merl-task-row', { hasText: 'Water the plants' }).waitFor({ timeout: 60_000 });
  return { env, browser, context, page };
}

/** The quick-add window's page, once the core has made that window. */
export async function openQuickAdd(env, context, pageErrors) {
  await eventually(() => /"window":"quick-add","url":"\/quick-add"/.test(env.logs()), 'the quick-add window created at /quick-add');
  const quick = await context.newPage();
  quick.on('pageerror', (e) => pageErrors.push(`quick-add: ${e.message}`));
  await quick.setViewportSize({ width: 640, height: 440 });
  await quick.goto(`${env.url}/quick-add?window=quick-add`);
  await quick.locator('[data-testid=quick-title]').waitFor();
  return quick;
}
