// The settings dialog: general, account, network and diagnostics.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { describeError } from '../lib/messages';
import type { AppModel } from '../lib/model';
import type { CloseBehavior, Theme } from '../lib/settings';
import type { GoogleProxyConfig } from '../lib/types';
import { ShortcutSetting, SurfaceSettingsLinks } from './SurfaceSettings';
import { IconClose, IconGlobe, IconSliders, IconTool, IconUser } from './icons';
import { Modal, useFocusTrap } from './Modal';

type Section = 'general' | 'account' | 'network' | 'diagnostics';

const fieldClass = 'h-9 px-xs border border-hairline bg-surface-card dark:bg-surface-dark dark:border-surface-tint text-body-sm min-w-0';
const buttonClass = 'h-8 px-sm rounded border border-hairline dark:border-surface-tint text-caption hover:bg-surface-strong dark:hover:bg-surface-dark-elevated disabled:opacity-50';
const primaryClass = 'h-8 px-sm rounded bg-primary hover:bg-primary-active text-white text-caption disabled:opacity-50';

function Row({ label, children, htmlFor }: { label: string; children: ComponentChildren; htmlFor?: string }) {
  return (
    <div class="flex items-center justify-between gap-md">
      <label for={htmlFor} class="text-body-sm">
        {label}
      </label>
      {children}
    </div>
  );
}

export function SettingsDialog({ model }: { model: AppModel }) {
  const [section, setSection] = useState<Section>('general');
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, () => model.openSettings(false));
  const sections: Array<{ id: Section; label: string; Icon: typeof IconUser }> = [
    { id: 'general', label: model.t('settingsGeneral'), Icon: IconSliders },
    { id: 'account', label: model.t('settingsAccount'), Icon: IconUser },
    { id: 'network', label: model.t('settingsNetwork'), Icon: IconGlobe },
    { id: 'diagnostics', label: model.t('settingsDiagnostics'), Icon: IconTool },
  ];
  return (
    <div class="app-modal-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && model.openSettings(false)}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel shadow-panel w-full max-w-3xl overflow-hidden outline-none" role="dialog" aria-modal="true" aria-label={model.t('settingsTitle')}>
        <div class="flex items-center justify-between px-lg py-sm border-b border-hairline dark:border-surface-tint">
          <h2 class="text-title-md">{model.t('settingsTitle')}</h2>
          <button type="button" class="merl-icon-action" aria-label={model.t('settingsClose')} onClick={() => model.openSettings(false)}>
            <IconClose size={16} />
          </button>
        </div>
        <div class="merl-settings-shell">
          <nav class="merl-settings-nav">
            {sections.map(({ id, label, Icon }) => (
              <button type="button" key={id} aria-current={section === id ? 'page' : undefined} onClick={() => setSection(id)} title={label}>
                <Icon size={16} />
                <span>{label}</span>
              </button>
            ))}
          </nav>
          <div class="merl-settings-content app-scrollbar">
            {section === 'general' && <GeneralSection model={model} />}
            {section === 'account' && <AccountSection model={model} />}
            {section === 'network' && <NetworkSection model={model} />}
            {section === 'diagnostics' && <DiagnosticsSection model={model} />}
          </div>
        </div>
      </div>
    </div>
  );
}

function GeneralSection({ model }: { model: AppModel }) {
  const s = model.state.settings;
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void model.autostartEnabled().then((v) => setAutostart(v.ok ? v.value : null));
    void model.refreshAnalytics();
  }, []);
  const analytics = model.state.analytics;
  const toggleAnalytics = async (on: boolean) => {
    const failure = await model.setAnalyticsEnabled(on);
    setError(failure ? model.t('saveFailed', { error: describeError(failure, model.lang).text }) : null);
  };
  const store = async <K extends keyof typeof s>(key: K, value: (typeof s)[K]) => {
    const failure = await model.setSetting(key, value);
    setError(failure ? model.t('saveFailed', { error: describeError(failure, model.lang).text }) : null);
  };
  const toggleAutostart = async (on: boolean) => {
    const result = await model.setAutostart(on);
    if (result.ok) setAutostart(result.value);
    setError(result.ok ? null : model.t('saveFailed', { error: describeError(result.error, model.lang).text }));
  };
  const check = (id: string, checked: boolean, onChange: (v: boolean) => void, disabled = false) => (
    <input id={id} type="checkbox" role="switch" class="merl-switch" checked={checked} disabled={disabled} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
  );
  return (
    <section>
      <h3>{model.t('settingsGeneral')}</h3>
      <div class="space-y-sm mt-sm">
        <Row label={model.t('language')} htmlFor="setting-language">
          <select id="setting-language" class={fieldClass} value={s.language} onChange={(e) => void store('language', (e.target as HTMLSelectElement).value === 'en' ? 'en' : 'zh')}>
            <option value="zh">{model.t('languageZh')}</option>
            <option value="en">{model.t('languageEn')}</option>
          </select>
        </Row>
        <Row label={model.t('theme')} htmlFor="setting-theme">
          <select id="setting-theme" class={fieldClass} value={s.theme} onChange={(e) => void store('theme', (e.target as HTMLSelectElement).value as Theme)}>
            <option value="light">{model.t('themeLight')}</option>
            <option value="dark">{model.t('themeDark')}</option>
            <option value="system">{model.t('themeSystem')}</option>
          </select>
        </Row>
        <Row label={model.t('showTaskCount')} htmlFor="setting-count">
          {check('setting-count', s.showTaskCount, (v) => void store('showTaskCount', v))}
        </Row>
        <Row label={model.t('showCompletedTasks')} htmlFor="setting-completed">
          {check('setting-completed', s.showCompletedTasks, (v) => void store('showCompletedTasks', v))}
        </Row>
        <Row label={model.t('launchMinimized')} htmlFor="setting-minimized">
          {check('setting-minimized', s.launchMinimized, (v) => void store('launchMinimized', v))}
        </Row>
        <Row label={model.t('autostart')} htmlFor="setting-autostart">
          {check('setting-autostart', autostart === true, (v) => void toggleAutostart(v), autostart === null)}
        </Row>
        <Row label={model.t('analytics')} htmlFor="setting-analytics">
          {check('setting-analytics', analytics.enabled === true, (v) => void toggleAnalytics(v), analytics.enabled === null || analytics.switching)}
        </Row>
        <p class="text-caption text-muted">{model.t('analyticsText')}</p>
        <Row label={model.t('closeBehavior')} htmlFor="setting-close">
          <select id="setting-close" class={fieldClass} value={s.closeBehavior} onChange={(e) => void store('closeBehavior', (e.target as HTMLSelectElement).value as CloseBehavior)}>
            <option value="minimizeToTray">{model.t('closeMinimize')}</option>
            <option value="exit">{model.t('closeExit')}</option>
          </select>
        </Row>
        {error && (
          <p role="alert" class="text-caption text-error break-words">
            {error}
          </p>
        )}
        <ShortcutSetting model={model} />
        <SurfaceSettingsLinks model={model} />
      </div>
    </section>
  );
}

function AccountSection({ model }: { model: AppModel }) {
  const auth = model.state.auth;
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // One save at a time: a second would only queue behind the first in the keyring.
  const [saving, setSaving] = useState(false);
  const save = async (e: Event) => {
    e.preventDefault();
    if (saving) return;
    setSaving(true);
    const failure = await model.saveClientCredentials(clientId, clientSecret).finally(() => setSaving(false));
    setMessage(failure ? model.t('saveFailed', { error: describeError(failure, model.lang).text }) : model.t('clientSaved'));
    if (!failure) setClientSecret('');
  };
  return (
    <>
      <section>
        <h3>{model.t('accountStatus')}</h3>
        <div class="space-y-sm mt-sm">
          <p class="text-body-sm" data-testid="settings-account">
            {auth?.signed_in ? `${model.t('accountSignedIn')} · ${auth.user_email ?? auth.user_name ?? ''}` : model.t('accountNotSignedIn')}
          </p>
          {auth?.signed_in ? (
            <button type="button" class={buttonClass} onClick={() => setConfirming(true)} data-testid="sign-out">
              {model.t('signOut')}
            </button>
          ) : (
            <button type="button" class={primaryClass} disabled={model.state.signingIn} onClick={() => void model.signIn(true)}>
              {model.t('signIn')}
            </button>
          )}
        </div>
      </section>
      {confirming && (
        <Modal label={model.t('signOutConfirmTitle')} onClose={() => setConfirming(false)} class="max-w-sm p-lg" testId="sign-out-confirm">
          <h3 class="text-title-md">{model.t('signOutConfirmTitle')}</h3>
          <p class="text-body-sm text-muted mt-xs">{model.t('signOutConfirmText')}</p>
          <div class="flex justify-end gap-xs mt-md">
            <button type="button" class={buttonClass} onClick={() => setConfirming(false)}>
              {model.t('cancel')}
            </button>
            <button
              type="button"
              class={primaryClass}
              onClick={() => {
                setConfirming(false);
                void model.signOut();
              }}
            >
              {model.t('signOut')}
            </button>
          </div>
        </Modal>
      )}
      <section>
        <h3>{model.t('oauthClient')}</h3>
        <form class="space-y-sm mt-sm" onSubmit={save}>
          <p class="text-caption text-muted">{auth?.configured ? model.t('oauthConfigured') : model.t('oauthNotConfigured')}</p>
          <input class={`${fieldClass} w-full rounded`} placeholder={model.t('clientId')} aria-label={model.t('clientId')} value={clientId} onInput={(e) => setClientId((e.target as HTMLInputElement).value)} />
          <input
            class={`${fieldClass} w-full rounded`}
            type="password"
            autoComplete="off"
            placeholder={model.t('clientSecret')}
            aria-label={model.t('clientSecret')}
            value={clientSecret}
            onInput={(e) => setClientSecret((e.target as HTMLInputElement).value)}
          />
          <button type="submit" class={primaryClass} disabled={saving || !clientId.trim() || !clientSecret.trim()}>
            {model.t('clientSave')}
          </button>
          {message && <p class="text-caption text-muted break-words">{message}</p>}
        </form>
      </section>
    </>
  );
}

function NetworkSection({ model }: { model: AppModel }) {
  const [config, setConfig] = useState<GoogleProxyConfig>({ mode: 'system', url: '' });
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  useEffect(() => {
    void model.proxyConfig().then((read) => read.ok && setConfig(read.value));
  }, []);
  const [saving, setSaving] = useState(false);
  const save = async (e: Event) => {
    e.preventDefault();
    if (saving) return;
    setSaving(true);
    const saved = await model.saveProxyConfig(config).finally(() => setSaving(false));
    if (saved.ok) setConfig(saved.value);
    setMessage(saved.ok ? { text: model.t('proxySaved'), error: false } : { text: describeError(saved.error, model.lang).text, error: true });
  };
  return (
    <section>
      <h3>{model.t('proxy')}</h3>
      <form class="space-y-sm mt-sm" onSubmit={save}>
        {(['system', 'none', 'custom'] as const).map((mode) => (
          <label key={mode} class="flex items-center gap-xs text-body-sm">
            <input type="radio" name="proxy-mode" value={mode} checked={config.mode === mode} onChange={() => setConfig({ ...config, mode })} />
            {mode === 'system' ? model.t('proxySystem') : mode === 'none' ? model.t('proxyNone') : model.t('proxyCustom')}
          </label>
        ))}
        {config.mode === 'custom' && (
          <input
            class={`${fieldClass} w-full rounded`}
            placeholder="http://127.0.0.1:7890"
            aria-label={model.t('proxyUrl')}
            value={config.url}
            onInput={(e) => setConfig({ ...config, url: (e.target as HTMLInputElement).value })}
          />
        )}
        <button type="submit" class={primaryClass} disabled={saving} data-testid="proxy-save">
          {model.t('proxySave')}
        </button>
        {message && (
          <p role={message.error ? 'alert' : 'status'} class={`text-caption break-words ${message.error ? 'text-error' : 'text-muted'}`}>
            {message.text}
          </p>
        )}
      </form>
    </section>
  );
}

function DiagnosticsSection({ model }: { model: AppModel }) {
  const [message, setMessage] = useState<string | null>(null);
  const open = async () => {
    const opened = await model.openLogFolder();
    setMessage(opened.ok ? model.t('logFolderOpened', { path: opened.value }) : model.t('actionFailed', { error: describeError(opened.error, model.lang).text }));
  };
  return (
    <section>
      <h3>{model.t('settingsDiagnostics')}</h3>
      <div class="space-y-sm mt-sm">
        <p class="text-body-sm text-muted">{model.t('diagnosticsText')}</p>
        <button type="button" class={buttonClass} onClick={() => void open()}>
          {model.t('openLogFolder')}
        </button>
        {message && <p class="text-caption text-muted break-words">{message}</p>}
      </div>
    </section>
  );
}
