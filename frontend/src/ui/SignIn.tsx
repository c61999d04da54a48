// The welcome surface shown while no account is signed in.
import { useState } from 'preact/hooks';
import type { AppModel } from '../lib/model';
import { AppMark, IconSync } from './icons';

export function SignIn({ model }: { model: AppModel }) {
  const { auth, signingIn, signinError } = model.state;
  const configured = auth?.configured ?? true;
  return (
    <div class="merl-app flex h-full">
      <main class="merl-main flex flex-1 flex-col min-w-0">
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
              <p class="merl-signin-hint">{model.t('signinHint')}</p>
              {signinError && (
                <p role="alert" class="mt-sm text-caption text-error break-words">
                  {model.t('signinFailed', { error: signinError })}
                </p>
              )}
            </div>
          ) : (
            <ClientForm model={model} />
          )}
        </div>
      </main>
    </div>
  );
}

function ClientForm({ model }: { model: AppModel }) {
  const [clientId, setClientId] = useState('');
  const [clientSecret, setClientSecret] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const field = 'h-9 w-full px-xs rounded border border-hairline bg-surface-card dark:bg-surface-dark dark:border-surface-tint text-body-sm';
  const submit = async (e: Event) => {
    e.preventDefault();
    setSaving(true);
    const failure = await model.saveClientCredentials(clientId, clientSecret);
    setSaving(false);
    setError(failure);
  };
  return (
    <form class="merl-account-connect w-full max-w-md" onSubmit={submit}>
      <AppMark size={48} />
      <h4>{model.t('clientTitle')}</h4>
      <p>{model.t('clientDescription')}</p>
      <div class="space-y-xs">
        <input class={field} placeholder={model.t('clientId')} aria-label={model.t('clientId')} value={clientId} onInput={(e) => setClientId((e.target as HTMLInputElement).value)} />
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
      {error && (
        <small role="alert" class="text-error break-words">
          {model.t('saveFailed', { error })}
        </small>
      )}
    </form>
  );
}
