// The settings this front end stores with sync_set_app_setting, with the
// values exactly as the engine knows them.

import { parseLang, type Lang } from './i18n';

export const SETTING_KEYS = {
  language: 'pelmarinthLanguage',
  theme: 'pelmarinthTheme',
  showTaskCount: 'pelmarinthShowTaskCount',
  showCompletedTasks: 'pelmarinthShowCompletedTasks',
  launchMinimized: 'pelmarinthLaunchMinimizedOnStart',
  closeBehavior: 'pelmarinthCloseButtonBehavior',
} as const;

export type Theme = 'light' | 'dark' | 'system';
export type CloseBehavior = 'minimizeToTray' | 'exit';

export interface Settings {
  language: Lang;
  theme: Theme;
  showTaskCount: boolean;
  showCompletedTasks: boolean;
  launchMinimized: boolean;
  closeBehavior: CloseBehavior;
}

export const defaultSettings: Settings = {
  language: 'zh',
  theme: 'system',
  showTaskCount: true,
  showCompletedTasks: false,
  launchMinimized: false,
  closeBehavior: 'minimizeToTray',
};

function flag(value: string | undefined, fallback: boolean): boolean {
  if (value === 'true') return true;
  if (value === 'false') return false;
  return fallback;
}

export function parseSettings(stored: Record<string, string | null | undefined>): Settings {
  const get = (key: string) => stored[key] ?? undefined;
  const theme = get(SETTING_KEYS.theme);
  return {
    language: parseLang(get(SETTING_KEYS.language)),
    theme: theme === 'light' || theme === 'dark' || theme === 'system' ? theme : defaultSettings.theme,
    showTaskCount: flag(get(SETTING_KEYS.showTaskCount), defaultSettings.showTaskCount),
    showCompletedTasks: flag(get(SETTING_KEYS.showCompletedTasks), defaultSettings.showCompletedTasks),
    launchMinimized: flag(get(SETTING_KEYS.launchMinimized), defaultSettings.launchMinimized),
    closeBehavior: get(SETTING_KEYS.closeBehavior) === 'exit' ? 'exit' : 'minimizeToTray',
  };
}

/** The stored text of one setting. */
export function storedValue<K extends keyof Settings>(_key: K, value: Settings[K]): string {
  return typeof value === 'boolean' ? (value ? 'true' : 'false') : String(value);
}

export function isDark(theme: Theme, systemPrefersDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemPrefersDark);
}
