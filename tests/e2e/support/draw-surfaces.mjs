// Every new surface drawn and checked for serious accessibility faults in the
// given languages and themes. Each file that calls this runs its combinations
// against an environment of its own, so that they draw side by side.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { seriousViolations } from '../../../frontend/test/support/axe.mjs';
import { chromiumAvailable } from '../../../frontend/test/support/browser.mjs';
import { missing } from './environment.mjs';
import { monthDay, openQuickAdd, shot, startSurfaces } from './surfaces.mjs';

// The settings' buttons, the dialogs they open and the screenshots' names.
const dialogs = [
  ['settings-manage', 'manage-dialog', 'manage-lists'],
  ['settings-archive', 'archive-dialog', 'archive'],
  ['settings-product', 'product-dialog', 'product'],
  ['settings-feedback', 'feedback-dialog', 'feedback'],
];

export function drawSurfaces(title, combos) {
  const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
  if (skip) {
    it(title, () => assert.fail(skip));
    return;
  }
  const pageErrors = [];
  let env;
  let browser;
  let page;
  let quick;

  describe(title, { concurrency: false }, () => {
    before(async () => {
      let context;
      ({ env, browser, context, page } = await startSurfaces(pageErrors));
      await env.control({ control: 'tray', item: 'tray-new-task' });
      quick = await openQuickAdd(env, context, pageErrors);
      await quick.keyboard.press('Escape');
    });

    after(async () => {
      await browser?.close();
      if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
      await env?.stop();
    });

    for (const [lang, theme] of combos) {
      it(`draws every new surface in ${theme}, ${lang}`, async () => {
        await page.click('.merl-topbar-actions button:nth-child(2)');
        await page.selectOption('#setting-language', lang);
        await page.selectOption('#setting-theme', theme);
        await page.locator('[data-testid=shortcut-setting]').scrollIntoViewIfNeeded();
        await shot(page, `settings-surfaces-${theme}-${lang}`);
        // Each dialog opened from the settings, which are open already for the first.
        for (const [i, [button, dialog, name]] of dialogs.entries()) {
          if (i > 0) await page.click('.merl-topbar-actions button:nth-child(2)');
          await page.click(`[data-testid=${button}]`);
          await page.locator(`[data-testid=${dialog}]`).waitFor();
          await shot(page, `${name}-${theme}-${lang}`);
          await page.keyboard.press('Escape');
        }
        await page.locator('.merl-view-tab').nth(2).click();
        await page.locator(`.merl-calendar-day[data-date="${monthDay(18)}"] [data-event-id=evt-review]`).waitFor({ timeout: 30_000 });
        await shot(page, `calendar-events-${theme}-${lang}`);
        // The seeded calendars' own colours, the month's days and the side column all read.
        assert.deepEqual(await seriousViolations(page), [], `calendar, ${theme} ${lang}`);
        await page.locator(`[data-event-id=evt-review]`).first().click();
        await page.locator('[data-testid=event-editor]').waitFor();
        await shot(page, `event-editor-${theme}-${lang}`);
        assert.deepEqual(await seriousViolations(page, { include: '[data-testid=event-editor]' }), [], `event editor, ${theme} ${lang}`);
        await page.keyboard.press('Escape');
        await page.locator('.merl-view-tab').nth(3).click();
        await shot(page, `sync-queue-${theme}-${lang}`);
        await page.locator('.merl-view-tab').nth(0).click();
        await env.control({ control: 'shortcut', accelerator: 'Ctrl+Alt+N' });
        await quick.reload();
        await quick.locator('[data-testid=quick-title]').fill(lang === 'en' ? 'Buy oat milk' : '买燕麦奶');
        await shot(quick, `quick-add-${theme}-${lang}`);
        await quick.locator('[data-testid=quick-title]').fill('');
        await quick.keyboard.press('Escape');
      });
    }

    it('raised no script error', () => {
      assert.deepEqual(pageErrors, []);
    });
  });
}
