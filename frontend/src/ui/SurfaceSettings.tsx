// The settings block of the quick-add shortcut, archive cleanup, the product
// dialog and feedback.
import { useEffect, useState } from 'preact/hooks';
import type { AppModel } from '../lib/model';
import { DEFAULT_SHORTCUT, SHORTCUT_OFF } from '../lib/prefs';
import { acceleratorKeys, acceleratorOf, isWaylandRefusal } from '../lib/quickAdd';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import { useSurfaceState } from './SurfaceDialogs';

const buttonClass = 'h-8 px-sm rounded border border-hairline dark:border-surface-tint text-caption hover:bg-surface-strong dark:hover:bg-surface-dark-elevated disabled:opacity-50';

function Keys({ accelerator }: { accelerator: string }) {
  return (
    <span class="inline-flex items-center gap-xxs">
      {acceleratorKeys(accelerator).map((k) => (
        <kbd key={k} class="px-xs rounded border border-hairline dark:border-surface-tint text-caption font-mono">
          {k}
        </kbd>
      ))}
    </span>
  );
}

export function ShortcutSetting({ model }: { model: AppModel }) {
  const surfaces = model.surfaces;
  const { prefs } = useSurfaceState(surfaces);
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(model.lang, key, vars);
  const [recording, setRecording] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const [status, setStatus] = useState(surfaces.quickAdd.shortcut);
  useEffect(() => surfaces.quickAdd.onShortcutStatus(() => setStatus(surfaces.quickAdd.shortcut)), []);
  const on = prefs.shortcut !== SHORTCUT_OFF;
  const current = on ? prefs.shortcut : DEFAULT_SHORTCUT;

  const apply = async (accelerator: string) => {
    setHint(null);
    const failure = await surfaces.setShortcut(accelerator);
    if (failure && !surfaces.quickAdd.shortcut.error) setHint(failure);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') {
      setRecording(false);
      return;
    }
    if (['Control', 'Alt', 'Shift', 'Meta'].includes(e.key)) return;
    const accelerator = acceleratorOf(e);
    if (!accelerator) {
      setHint(t('shortcutNeedsModifier'));
      return;
    }
    setRecording(false);
    void apply(accelerator);
  };

  return (
    <div class="space-y-xs" data-testid="shortcut-setting">
      <div class="flex items-center justify-between gap-md">
        <label for="setting-shortcut" class="text-body-sm">
          {t('shortcutEnabled')}
        </label>
        <input id="setting-shortcut" type="checkbox" role="switch" class="merl-switch" checked={on} onChange={(e) => void apply((e.target as HTMLInputElement).checked ? current : SHORTCUT_OFF)} />
      </div>
      <div class="flex items-center justify-between gap-md">
        <span class="text-body-sm">{t('shortcutLabel')}</span>
        <span class="flex items-center gap-xs">
          {recording ? <span class="text-caption text-primary">{t('shortcutRecording')}</span> : <Keys accelerator={current} />}
          <button type="button" class={buttonClass} disabled={!on} onClick={() => setRecording(!recording)} onKeyDown={onKeyDown} onBlur={() => setRecording(false)} data-testid="shortcut-change">
            {t('shortcutChange')}
          </button>
          <button type="button" class={buttonClass} disabled={!on || current === DEFAULT_SHORTCUT} onClick={() => void apply(DEFAULT_SHORTCUT)}>
            {t('shortcutReset')}
          </button>
        </span>
      </div>
      {hint && <p class="text-caption text-error break-words">{hint}</p>}
      {on && status.error && (
        <p role="alert" class="text-caption text-error break-words" data-testid="shortcut-error">
          {isWaylandRefusal(status.error) ? t('shortcutWayland') : t('shortcutFailed', { shortcut: current, error: status.error })}
        </p>
      )}
      {on && status.accelerator && <p class="text-caption text-muted">{t('shortcutActive', { shortcut: status.accelerator })}</p>}
    </div>
  );
}

/** Buttons that open the surfaces' dialogs from the settings. */
export function SurfaceSettingsLinks({ model }: { model: AppModel }) {
  const surfaces = model.surfaces;
  const t = (key: SurfaceKey) => st(model.lang, key);
  const go = (kind: 'archive' | 'product' | 'feedback' | 'manage') => {
    model.openSettings(false);
    surfaces.open(kind === 'manage' ? { kind, listId: null } : { kind });
  };
  return (
    <div class="flex flex-wrap gap-xs">
      <button type="button" class={buttonClass} onClick={() => go('manage')} data-testid="settings-manage">
        {t('manageOpen')}
      </button>
      <button type="button" class={buttonClass} onClick={() => go('archive')} data-testid="settings-archive">
        {t('archiveOpen')}
      </button>
      <button type="button" class={buttonClass} onClick={() => go('product')} data-testid="settings-product">
        {t('productOpen')}
      </button>
      <button type="button" class={buttonClass} onClick={() => go('feedback')} data-testid="settings-feedback">
        {t('productFeedback')}
      </button>
    </div>
  );
}
