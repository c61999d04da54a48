// The welcome surface shown while no account is signed in.
import { useEffect, useState } from 'preact/hooks';
import { describeError } from '../lib/messages';
import type { AppModel } from '../lib/model';
import { AppMark, IconExternal, IconSync } from './icons';
import { ErrorDetails } from './ErrorDetails';

export function SignIn({ model }: { model: AppModel }) {
  const { auth, signingIn, signinError } = model.state;
  const configured = auth?.configured ?? true;
  return (
    <div class="merl-app flex h-full">
      <main class="merl-main flex flex-1 flex-col min-w-0">
        <LanguageSwitch model={model} />
        <div class="merl-signin-welcome">
          {configured ? (
            <div class="merl-signin-content">
              <AppMark size={72} />
              <div class="merl-signin-eyebrow">{model.t('signinEyebrow')}</div>
              <h1>{model.t('signinTitle')}</h1>
              <p class="merl-signin-description">{model.t('signinDescription')}</p>
              <button
                type="button"
                class="inline-flex items-center gap-xs bg-primary hover:bg-primary-active text-white font-semibold disabled:opacity-60"
                disabled={signingIn}
                aria-busy={signingIn ? 'true' : 'false'}
                onClick={() => void model.signIn()}
                data-testid="signin-button"
              >
                {signingIn && <IconSync size={14} class="animate-spin" />}
                {signingIn ? model.t('signinWaiting') : model.t('signinButton')}
              </button>
              {signingIn ? <SignInWait model={model} /> : <p class="merl-signin-hint">{model.t('signinHint')}</p>}
              {signinError && <SignInError model={model} error={signinError} />}
            </div>
          ) : (
            <ClientForm model={model} />
          )}
        </div>
      </main>
    </div>
  );
}

/** The interface language, offered before the account is set up; each name in its own language. */
function LanguageSwitch({ model }: { model: AppModel }) {
  return (
    <div class="merl-signin-language">
      <label for="merl-signin-language">{model.t('languageSwitch')}</label>
      <select
        id="merl-signin-language"
        value={model.lang}
        onChange={(e) => void model.setSetting('language', (e.target as HTMLSelectElement).value === 'en' ? 'en' : 'zh')}
        data-testid="signin-language"
      >
        <option value="zh" lang="zh-CN">
          中文
        </option>
        <option value="en" lang="en">
          English
        </option>
      </select>
    </div>
  );
}

/** While the browser is out: how long the page still waits, and a way to start over. */
function SignInWait({ model }: { model: AppModel }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  // Starting again resets the wait.
  const begun = model.state.signinStartedAt ?? now;
  const left = Math.max(0, SIGN_IN_WAIT_MS - (now - begun));
  const minutes = Math.floor(left / 60_000);
  const seconds = Math.floor((left % 60_000) / 1000);
  return (
    <div class="merl-signin-hint" data-testid="signin-wait">
      <p>{model.t('signinWaitLeft', { left: `${minutes}:${String(seconds).padStart(2, '0')}` })}</p>
      <button type="button" class="mt-xs underline" onClick={() => void model.signIn()} data-testid="signin-restart">
        {model.t('signinRestart')}
      </button>
    </div>
  );
}

// The core waits this long for the browser's answer.
const SIGN_IN_WAIT_MS = 5 * 60_000;

function SignInError({ model, error }: { model: AppModel; error: string }) {
  const message = describeError(error, model.lang);
  return (
    <div role="alert" class="mt-sm text-caption text-error break-words" data-testid="signin-error">
      <p>{model.t('signinFailed', { error: message.text })}</p>
      <ErrorDetails details={message.details} raw={message.raw} lang={model.lang} />
    </div>
  );
}

/** Google Cloud's page of OAuth clients, where a desktop client is created. */
export const GOOGLE_CREDENTIALS_PAGE = 'https://console.cloud.google.com/apis/credentials';

/** The client ID of a Google OAuth client: its own text, then Google's domain. */
export function clientIdLooksRight(clientId: string): boolean {
  return /^[^\s]+\.apps\.googleusercontent\.com$/.test(clientId.trim());
}

function ClientForm({ model }: { model: AppModel }) {
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [touched, setTouched] = useState(false);
  const idWrong = clientId.trim() !== '' && !clientIdLooksRight(clientId);
  const field = 'h-9 w-full px-xs rounded border border-hairline bg-surface-card dark:bg-surface-dark dark:border-surface-tint text-body-sm';
  const submit = async (e: Event) => {
    e.preventDefault();
    setTouched(true);
    if (!clientIdLooksRight(clientId)) return;
    setSaving(true);
    const failure = await model.saveClientCredentials(clientId, clientSecret);
    setSaving(false);
    setError(failure);
  };
  return (
    <form class="merl-account-connect w-full max-w-md" onSubmit={submit} noValidate>
      <AppMark size={48} />
      <h4>{model.t('clientTitle')}</h4>
      <p>{model.t('clientDescription')}</p>
      <ol class="merl-client-steps" data-testid="client-steps">
        <li>{model.t('clientStepProject')}</li>
        <li>{model.t('clientStepApis')}</li>
        <li>{model.t('clientStepClient')}</li>
        <li>{model.t('clientStepPaste')}</li>
      </ol>
      {/* A clicked outside address opens in the system browser, never in this window. */}
      <a class="merl-product-link inline-flex items-center gap-xxs" href={GOOGLE_CREDENTIALS_PAGE} target="_blank" rel="noopener noreferrer" data-testid="client-console-link">
        {model.t('clientOpenConsole')}
        <IconExternal size={12} />
      </a>
      <div class="space-y-xs mt-md">
        <input
          class={field}
          placeholder={model.t('clientId')}
          aria-label={model.t('clientId')}
          aria-invalid={touched && idWrong ? 'true' : 'false'}
          value={clientId}
          onInput={(e) => setClientId((e.target as HTMLInputElement).value)}
          onBlur={() => setTouched(true)}
          data-testid="client-id"
        />
        {touched && idWrong && (
          <small role="alert" class="text-error" data-testid="client-id-error">
            {model.t('clientIdInvalid')}
          </small>
        )}
        <input
          class={field}
          type="password"
          autoComplete="off"
          placeholder={model.t('clientSecret')}
          aria-label={model.t('clientSecret')}
          value={clientSecret}
          onInput={(e) => setClientSecret((e.target as HTMLInputElement).value)}
        />
      </div>
      <button type="submit" class="mt-md px-md bg-primary hover:bg-primary-active text-white disabled:opacity-50" disabled={saving || !clientId.trim() || !clientSecret.trim()}>
        {model.t('clientSave')}
      </button>
      <small>{model.t('clientKeyring')}</small>
      {error && (
        <small role="alert" class="text-error break-words">
          {model.t('saveFailed', { error: describeError(error, model.lang).text })}
        </small>
      )}
    </form>
  );
}
