import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { texts, translate } from '../../src/lib/i18n';
import { parseSettings, storedValue } from '../../src/lib/settings';

describe('text tables', () => {
  it('give every text in both languages with the same placeholders', () => {
    const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    assert.deepEqual(Object.keys(texts.en).sort(), Object.keys(texts.zh).sort());
    for (const key of Object.keys(texts.zh) as Array<keyof typeof texts.zh>) {
      assert.ok(texts.zh[key].trim() && texts.en[key].trim(), key);
      assert.deepEqual(placeholders(texts.en[key]), placeholders(texts.zh[key]), key);
    }
    assert.equal(translate('en', 'syncPending', { count: 3 }), '3 changes waiting to sync');
  });
});

describe('stored settings', () => {
  it('reads the stored values exactly and falls back on anything else', () => {
    const s = parseSettings({
      pelmarinthLanguage: 'en',
      pelmarinthTheme: 'dark',
      pelmarinthShowTaskCount: 'false',
      pelmarinthShowCompletedTasks: 'true',
      pelmarinthLaunchMinimizedOnStart: 'true',
      pelmarinthCloseButtonBehavior: 'exit',
    });
    assert.deepEqual(s, { language: 'en', theme: 'dark', showTaskCount: false, showCompletedTasks: true, launchMinimized: true, closeBehavior: 'exit' });
    const odd = parseSettings({ pelmarinthLanguage: 'EN', pelmarinthTheme: 'Dark', pelmarinthShowTaskCount: 'yes', pelmarinthCloseButtonBehavior: 'Exit' });
    assert.deepEqual(odd, { language: 'zh', theme: 'system', showTaskCount: true, showCompletedTasks: false, launchMinimized: false, closeBehavior: 'minimizeToTray' });
    assert.equal(storedValue('showTaskCount', false), 'false');
    assert.equal(storedValue('closeBehavior', 'minimizeToTray'), 'minimizeToTray');
  });
});
