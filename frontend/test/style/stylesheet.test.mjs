// The stylesheet in Chromium, on a test-only page of static markup for every
// surface. Computed styles are checked, not pictures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { cannotRun, dist, frontendRoot, servedBuild } from '../support/served-build.mjs';

const session = servedBuild({
  routes: () => {
    const index = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
    const stylesheet = /<link rel="stylesheet" crossorigin href="([^"]+)">/.exec(index)[1];
    const fixture = fs.readFileSync(path.join(frontendRoot, 'test/style/fixture.html'), 'utf8').replace('{{STYLESHEET}}', stylesheet);
    // The dark page carries `dark` from the start, so no transition is caught midway.
    return {
      '/__fixture': { body: fixture.replace('{{HTML_CLASS}}', ''), type: 'text/html' },
      '/__fixture-dark': { body: fixture.replace('{{HTML_CLASS}}', ' class="dark"'), type: 'text/html' },
    };
  },
});
const skip = cannotRun;

/**
 * A fixture page at the given size, in the light or dark theme. Reduced motion
 * is on unless asked otherwise, so that hover colours are read at rest rather
 * than part-way through a transition.
 */
async function open({ width = 1400, height = 900, dark = false, scheme = 'light', reducedMotion = 'reduce' } = {}) {
  const page = await session.browser.newPage({ viewport: { width, height } });
  await page.emulateMedia({ colorScheme: scheme, reducedMotion });
  await page.goto(`${session.server.url}/${dark ? '__fixture-dark' : '__fixture'}`);
  await page.bringToFront();
  await page.waitForFunction(() => getComputedStyle(document.body).overflow === 'hidden', null, { timeout: 10_000 });
  // Each read waits two frames, so that a change just made (class, hover,
  // focus) has finished even the 0.01 ms transition of reduced motion.
  const css = (selector, prop, pseudo = null) =>
    page.evaluate(async ([s, p, ps]) => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const el = document.querySelector(s);
      if (!el) throw new Error(`no element ${s}`);
      return getComputedStyle(el, ps).getPropertyValue(p);
    }, [selector, prop, pseudo]);
  return { page, css };
}

/**
 * Hovers an element and waits until the page itself counts it as hovered:
 * Chromium may apply the hover state a few frames after the pointer moved.
 */
async function hover(page, selector, options) {
  await page.hover(selector, options);
  await page.waitForFunction((s) => document.querySelector(s)?.matches(':hover'), selector, { timeout: 10_000 });
}

/** The computed form of a CSS colour, as Chromium writes it. */
async function colour(page, value) {
  return page.evaluate((v) => {
    const probe = document.createElement('i');
    probe.style.color = v;
    document.body.append(probe);
    const out = getComputedStyle(probe).color;
    probe.remove();
    return out;
  }, value);
}

describe('stylesheet', { skip }, () => {
  it('renders the light palette without `dark`, whatever the system theme', async () => {
    const { page, css } = await open({ scheme: 'dark' });
    assert.equal(await css('body', 'background-color'), 'rgb(233, 237, 243)');
    assert.equal(await css('#row-plain', 'background-color'), 'rgb(255, 255, 255)');
    assert.equal(await css('#title', 'color'), 'rgb(48, 50, 56)');
    assert.equal(await css('#muted-in-app', 'color'), 'rgb(104, 113, 126)');
    assert.equal(await css('#date-popover', 'background-color'), 'rgb(252, 252, 253)');
    assert.equal(await css('#settings-nav', 'background-color'), 'rgb(243, 245, 248)');
    assert.equal(await css('html', 'color-scheme'), 'normal');
    await page.close();
  });

  it('switches every surface to the dark palette under `dark`', async () => {
    const { page, css } = await open({ dark: true });
    assert.equal(await css('html', 'background-color'), 'rgb(32, 34, 39)');
    assert.equal(await css('html', 'color-scheme'), 'dark');
    assert.equal(await css('#muted-in-app', 'color'), 'rgb(174, 179, 191)', 'text-muted inside .merl-app is redefined');
    assert.equal(await css('#muted-outside', 'color'), 'rgb(104, 113, 126)', 'outside .merl-app the utility keeps its token');
    assert.equal(await css('#row-plain', 'background-color'), 'rgb(48, 50, 59)');
    assert.equal(await css('#date-popover', 'background-color'), 'rgb(42, 44, 51)');
    assert.equal(await css('#modal-panel', 'background-color'), 'rgb(42, 44, 51)');
    assert.equal(await css('#detail-notes', 'background-color'), 'rgb(52, 53, 47)');
    assert.equal(await css('#account-tile', 'background-color'), 'rgb(55, 62, 80)');
    await page.close();
  });

  it('applies both the 900 px and the 1250 px rules at exactly 900 px', async () => {
    const at900 = await open({ width: 900 });
    assert.equal(await at900.css('#app', 'padding-top'), '8px');
    assert.equal(await at900.css('#app', 'column-gap'), '8px');
    assert.equal(await at900.css('#sidebar', 'width'), '210px');
    assert.equal(await at900.css('#wordmark-text', 'display'), 'none');
    assert.equal(await at900.css('#preview-label', 'display'), 'none');
    assert.equal(await at900.css('#arrow-plain', 'display'), 'none');
    assert.equal(await at900.css('#detail', 'position'), 'absolute');
    assert.equal(await at900.css('#calendar-layout', 'grid-template-columns').then((v) => v.split(' ').length), 1);
    await at900.page.close();
    const at901 = await open({ width: 901 });
    assert.equal(await at901.css('#app', 'padding-top'), '12px');
    assert.equal(await at901.css('#wordmark-text', 'display'), 'block');
    assert.equal(await at901.css('#detail', 'position'), 'absolute');
    await at901.page.close();
  });

  it('makes the detail panel an overlay at 1250 px and keeps it beside the workspace above', async () => {
    const at1250 = await open({ width: 1250 });
    const expected = { position: 'absolute', right: '0px', top: '58px', bottom: '0px', 'z-index': '20', width: '400px', 'margin-top': '8px', 'box-shadow': 'rgba(24, 39, 64, 0.145) 0px 10px 60px 0px' };
    for (const [prop, value] of Object.entries(expected)) assert.equal(await at1250.css('#detail', prop), value, prop);
    assert.equal(await at1250.css('#calendar-aside', 'display'), 'grid');
    assert.equal(await at1250.css('#calendar-aside-h2', 'font-size'), '14px');
    await at1250.page.close();
    const at1251 = await open({ width: 1251 });
    assert.equal(await at1251.css('#detail', 'position'), 'relative');
    assert.equal(await at1251.css('#detail', 'margin-top'), '14px');
    await at1251.page.close();
  });

  it('narrows the sidebar to 64 px at 600 px only without is-collapsed, and hides labels either way', async () => {
    const { page, css } = await open({ width: 600 });
    assert.equal(await css('#sidebar', 'width'), '64px');
    assert.equal(await css('#sidebar', 'padding-left'), '7px');
    for (const hidden of ['#search', '#create-list', '#caption', '#nav-active-label', '#nav-count', '#footer-label', '#account-text', '#account-icon', '#wordmark']) {
      assert.equal(await css(hidden, 'display'), 'none', hidden);
    }
    assert.equal(await css('#dot-plain', 'display'), 'block', 'list dots stay');
    assert.equal(await css('#tab-icon', 'display'), 'none');
    assert.equal(await css('#tab-active', 'padding-left'), '8px');
    assert.equal(await css('#view-tabs', 'margin-left'), '0px');
    assert.notEqual(await css('#actions', 'margin-left'), '0px', 'the actions take the automatic margin');
    assert.equal(await css('#note-mark', 'display'), 'none');
    assert.equal(await css('#settings-current-label', 'display'), 'none');
    assert.equal(await css('#settings-nav', 'width'), '56px');
    await page.evaluate(() => document.querySelector('#sidebar').classList.add('is-collapsed'));
    assert.equal(await css('#sidebar', 'width'), '256px', 'a collapsed sidebar keeps the width its markup sets');
    assert.equal(await css('#search', 'display'), 'none');
    await page.close();
  });

  it('drops motion when reduced motion is asked for', async () => {
    const { page, css } = await open({ reducedMotion: 'reduce' });
    assert.equal(await css('#modal-panel', 'animation-name'), 'none');
    assert.equal(await css('#backdrop', 'animation-name'), 'none');
    assert.equal(await css('#toast', 'animation-name'), 'none');
    assert.equal(await css('#modal-panel', 'opacity'), '1');
    assert.equal(await css('#modal-panel', 'transform'), 'none');
    assert.equal(await css('#product-spinner', 'animation-name'), 'none');
    assert.equal(await css('#sync-spinner', 'animation-name'), 'none');
    assert.equal(await css('#tab-other', 'transition-duration'), '1e-05s');
    await page.close();
    const moving = await open({ reducedMotion: 'no-preference' });
    assert.equal(await moving.css('#modal-panel', 'animation-name'), 'app-modal-in');
    assert.equal(await moving.css('#sync-spinner', 'animation-name'), 'spin');
    assert.equal(await moving.css('#toast', 'animation-name'), 'app-toast-fade, app-toast-rise');
    await moving.page.close();
  });

  it('shows the selected border and the hover background on a selected, hovered row', async () => {
    const { page, css } = await open();
    await hover(page, '#open-plain');
    const hoverBackground = await css('#row-plain', 'background-color');
    assert.notEqual(hoverBackground, 'rgb(255, 255, 255)');
    assert.equal(await css('#arrow-plain', 'opacity'), '1', 'the arrow shows over the open button');
    await hover(page, '#row-selected', { position: { x: 4, y: 4 } });
    assert.equal(await css('#row-selected', 'border-top-color'), await colour(page, '#1688ed88'));
    assert.equal(await css('#row-selected', 'background-color'), hoverBackground);
    assert.equal(await css('#arrow-selected', 'opacity'), '0', 'the arrow stays hidden while only the row is hovered');
    assert.equal(await css('#completion-filled', 'background-color'), 'rgb(143, 156, 174)');
    assert.equal(await css('#title-completed', 'color'), 'rgb(104, 113, 126)');
    await page.close();
  });

  it('keeps the hover fill over the current navigation entry with its weight', async () => {
    const { page, css } = await open();
    assert.equal(await css('#nav-active', 'background-color'), 'rgb(233, 237, 244)');
    await hover(page, '#nav-active');
    assert.equal(await css('#nav-active', 'background-color'), 'rgb(240, 243, 248)');
    assert.equal(await css('#nav-active', 'font-weight'), '600');
    assert.equal(await css('#nav-card', 'background-color'), 'rgba(0, 0, 0, 0)');
    assert.equal(await css('#dot-plain', 'background-color'), await css('#nav-active', 'color'), 'a dot takes its text colour');
    assert.equal(await css('#dot-coloured', 'background-color'), 'rgb(224, 121, 95)');
    await page.close();
  });

  it('sizes the date and time triggers alike everywhere and gives them each palette', async () => {
    const light = await open();
    assert.equal(await light.css('#detail-date-trigger', 'height'), '30px', 'a trigger in the properties block');
    assert.equal(await light.css('#properties-button', 'height'), '28px', 'the block\'s other buttons');
    assert.equal(await light.css('#quick-date-trigger', 'height'), '30px');
    assert.equal(await light.css('#detail-date-trigger', 'padding-left'), '9px');
    assert.equal(await light.css('#detail-date-trigger', 'background-color'), 'rgb(252, 252, 253)', 'main palette panel');
    assert.equal(await light.css('#quick-date-trigger', 'background-color'), 'rgb(243, 245, 248)', 'quick-add soft fill');
    assert.equal(await light.css('#bare-trigger', 'background-color'), 'rgb(243, 245, 248)', 'outside both palettes');
    assert.equal(await light.css('#bare-trigger', 'color'), 'rgb(48, 50, 56)');
    assert.equal(await light.css('#date-trigger-last', 'opacity'), '0.55');
    await hover(light.page, '#detail-date-trigger');
    assert.equal(await light.css('#detail-date-trigger', 'border-top-color'), await colour(light.page, '#1688ed55'));
    await light.page.close();
    const dark = await open({ dark: true });
    assert.equal(await dark.css('#detail-date-trigger', 'background-color'), 'rgb(42, 44, 51)');
    assert.equal(await dark.css('#quick-date-trigger', 'background-color'), 'rgb(51, 54, 64)');
    assert.equal(await dark.css('#bare-trigger', 'background-color'), 'rgb(243, 245, 248)');
    await dark.page.close();
  });

  it('lets the chosen day win over today and over the outside-month colour', async () => {
    const { page, css } = await open();
    assert.equal(await css('#day-today-chosen', 'background-color'), 'rgb(8, 117, 213)');
    assert.equal(await css('#day-today-chosen', 'border-top-color'), 'rgb(8, 117, 213)');
    assert.equal(await css('#day-outside-chosen', 'color'), 'rgb(255, 255, 255)');
    // The outside-month grey-blue darkened until it reads on the popover (4.5:1).
    assert.equal(await css('#day-outside', 'color'), 'rgb(100, 111, 129)');
    assert.equal(await css('#day-today', 'border-top-color'), await colour(page, '#1688ed77'));
    assert.equal(await css('#date-clear', 'opacity'), '0.45');
    assert.equal(await css('#month-chosen', 'background-color'), 'rgb(233, 241, 252)');
    assert.equal(await css('#year-prev', 'opacity'), '0.35');
    await page.close();
  });

  it('keeps an invalid time\'s border while focused in light; dark keeps its own border', async () => {
    const light = await open();
    await light.page.focus('#time-invalid');
    assert.equal(await light.css('#time-invalid', 'border-top-color'), 'rgb(207, 71, 91)');
    await light.page.focus('#time-valid');
    assert.equal(await light.css('#time-valid', 'border-top-color'), 'rgb(22, 136, 237)');
    assert.equal(await light.css('#time-error', 'color'), 'rgb(190, 51, 73)');
    await light.page.close();
    const dark = await open({ dark: true });
    assert.equal(await dark.css('#time-invalid', 'border-top-color'), 'rgb(61, 64, 74)');
    assert.equal(await dark.css('#time-error', 'color'), 'rgb(255, 158, 171)');
    await dark.page.close();
  });

  it('styles the settings dialog: current entry over hover, spacing of visible blocks only', async () => {
    const { page, css } = await open();
    await hover(page, '#settings-current');
    assert.equal(await css('#settings-current', 'background-color'), 'rgb(228, 233, 241)');
    await hover(page, '#settings-other');
    assert.equal(await css('#settings-other', 'background-color'), 'rgb(233, 237, 244)');
    assert.equal(await css('#block-first', 'margin-top'), '0px');
    assert.equal(await css('#block-second', 'margin-top'), '28px');
    assert.equal(await css('#section-2', 'margin-top'), '32px');
    assert.equal(await css('#settings-h3', 'font-size'), '15px');
    await page.close();
  });

  it('clips the progress fill to its track', async () => {
    const { page, css } = await open();
    assert.equal(await css('#progress', 'overflow-x'), 'hidden');
    assert.equal(await css('#progress', 'height'), '6px');
    assert.equal(await css('#progress-fill', 'border-top-left-radius'), '6px');
    const [track, fill] = await page.evaluate(() => ['#progress', '#progress-fill'].map((s) => document.querySelector(s).getBoundingClientRect().width));
    assert.ok(fill > track, 'the fill itself is wider');
    await page.close();
  });

  it('puts the sync counters into two rows at 760 px, the third without its rule', async () => {
    const narrow = await open({ width: 760 });
    assert.equal(await narrow.css('#sync-counts', 'grid-template-columns').then((v) => v.split(' ').length), 2);
    assert.equal(await narrow.css('#count-3', 'border-left-width'), '0px');
    assert.equal(await narrow.css('#count-2', 'border-left-width'), '1px');
    assert.equal(await narrow.css('#sync-summary', 'padding-top'), '22px');
    await narrow.page.close();
    const wide = await open({ width: 761 });
    assert.equal(await wide.css('#count-3', 'border-left-width'), '1px');
    assert.equal(await wide.css('#sync-symbol', 'color'), 'rgb(40, 128, 100)');
    await wide.page.close();
  });

  it('colours board column dots by priority and styles only real columns', async () => {
    const { css } = await open();
    assert.equal(await css('#col-high-h2', 'background-color', '::before'), 'rgb(203, 104, 119)');
    assert.equal(await css('#col-medium-h2', 'background-color', '::before'), 'rgb(191, 154, 84)');
    assert.equal(await css('#col-other-h2', 'background-color', '::before'), 'rgb(138, 163, 193)');
    assert.equal(await css('#col-none-h2', 'content', '::before'), 'none');
    assert.equal(await css('#card-title', 'font-weight'), '400');
    // One step darker than the accent, so that the white number reads (4.5:1).
    assert.equal(await css('#today-number', 'background-color'), 'rgb(8, 117, 213)');
  });

  it('lets empty states outside the main window fall back to the light values', async () => {
    const { css } = await open({ dark: true });
    assert.equal(await css('#empty-in-app-h3', 'color'), 'rgb(241, 242, 245)');
    assert.equal(await css('#empty-outside-h3', 'color'), 'rgb(48, 50, 56)');
    assert.equal(await css('#empty-outside-button', 'border-top-color'), 'rgb(227, 230, 237)');
  });

  it('shrinks the welcome and the quick-add window on low windows', async () => {
    const low = await open({ height: 360 });
    assert.equal(await low.css('#signin', 'padding-bottom'), '24px');
    assert.equal(await low.css('#signin-image', 'margin-bottom'), '16px');
    assert.equal(await low.css('#quick-body', 'padding-top'), '12px');
    assert.equal(await low.css('#quick-footer', 'padding-top'), '10px');
    await low.page.close();
    const tall = await open({ height: 541 });
    assert.equal(await tall.css('#signin', 'padding-bottom'), '72px');
    assert.equal(await tall.css('#quick-body', 'padding-top'), '18px');
    assert.equal(await tall.css('#quick-button', 'height'), '30px');
    assert.equal(await tall.css('#quick-card', 'border-top-left-radius'), '16px');
    await tall.page.close();
  });

  it('draws the window background as gradients ending at 58 %, 60 % and 65 % of their ellipses', async () => {
    // The stylesheet writes each gradient as a smaller ellipse whose stops sit at its ends;
    // its pixels must be those of the farthest-corner ellipses with their stops inside.
    const reference = {
      light: 'radial-gradient(ellipse at 64% 0%, #e3e6f6, transparent 58%), radial-gradient(ellipse at 95% 95%, #dfebf4, transparent 60%), #edf0f4',
      dark: 'radial-gradient(ellipse at 60% 0%, #272c3b, transparent 65%), #202227',
    };
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'merl-gradient-'));
    try {
      for (const [width, height] of [[1440, 900], [800, 600]]) {
        for (const theme of ['light', 'dark']) {
          const { page } = await open({ width, height, dark: theme === 'dark' });
          const shot = async (background) => {
            await page.evaluate((bg) => {
              document.body.innerHTML = `<div class="merl-app" style="position:fixed;inset:0;padding:0${bg ? `;background:${bg}` : ''}"></div>`;
            }, background);
            const file = path.join(dir, `${theme}-${width}-${background ? 'reference' : 'sheet'}.png`);
            await page.screenshot({ path: file });
            return file;
          };
          const sheet = await shot(null);
          const wanted = await shot(reference[theme]);
          // ImageMagick prints the largest difference of any channel, as a fraction in parentheses.
          let out;
          try {
            out = execFileSync('compare', ['-metric', 'PAE', sheet, wanted, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
          } catch (error) {
            out = `${error.stdout ?? ''}${error.stderr ?? ''}`;
          }
          const peak = Number(/\(([\d.e-]+)\)/.exec(out)?.[1]);
          assert.ok(Number.isFinite(peak), `compare printed ${out}`);
          assert.ok(peak <= 1.5 / 255, `${theme} at ${width}×${height}: a channel differs by ${(peak * 255).toFixed(1)} levels`);
          await page.close();
        }
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
