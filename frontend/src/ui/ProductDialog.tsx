// The product dialog: the version, the update check, the offered release with
// its notes, the download with its progress, the installation, and links.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Lang } from '../lib/i18n';
import { installsHere, type ProductUpdater, type UpdateState } from '../lib/productUpdate';
import { st, stCode, type SurfaceKey } from '../lib/surfaceTexts';
import { AppMark, IconAlert, IconCheck, IconClose, IconSync } from './icons';
import { useFocusTrap } from './Modal';

export interface ProductDialogProps {
  lang: Lang;
  updater: ProductUpdater;
  onClose: () => void;
  onFeedback?: () => void;
}

function formatSize(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

/** Release notes as plain text paragraphs, never as markup. */
function notesParagraphs(text: string): string[] {
  return text
    .split(/\n\s*\n/)
    .map((p) => p.replace(/^\n+|\n+$/g, ''))
    .filter((p) => p.trim() !== '');
}

export function ProductDialog({ lang, updater, onClose, onFeedback }: ProductDialogProps) {
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  const [state, setState] = useState<UpdateState>(updater.state);
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, onClose);
  useEffect(() => {
    const off = updater.subscribe(() => setState(updater.state));
    setState(updater.state);
    void updater.loadVersion();
    return off;
  }, [updater]);

  const release = state.release;
  const notes = release ? (lang === 'en' ? release.notesEn || release.notesZh : release.notesZh || release.notesEn) : '';
  const busy = state.phase === 'checking' || state.phase === 'downloading' || state.phase === 'installing';
  // An installer for another platform: no download is offered, the download page is.
  const elsewhere = release !== null && !installsHere(release);
  const manualInstall = !elsewhere && (state.error === 'INSTALL_FAILED' || state.error === 'MANUAL_INSTALL' || state.error === 'UNSUPPORTED_TARGET');
  const button = 'h-8 px-sm rounded text-caption disabled:opacity-50';
  const secondary = `${button} border border-hairline dark:border-surface-tint hover:bg-surface-strong dark:hover:bg-surface-dark-elevated`;
  const primary = `${button} bg-primary hover:bg-primary-active text-white`;

  return (
    <div class="app-modal-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel shadow-panel w-full max-w-lg overflow-hidden outline-none" role="dialog" aria-modal="true" aria-label={t('productTitle')} data-testid="product-dialog">
        <div class="flex items-center justify-between px-lg py-sm border-b border-hairline dark:border-surface-tint">
          <h2 class="text-title-md">{t('productTitle')}</h2>
          <button type="button" class="merl-icon-action" aria-label={t('feedbackClose')} onClick={onClose}>
            <IconClose size={16} />
          </button>
        </div>
        <div class="merl-product-dialog app-scrollbar">
          <section class="merl-product-section">
            <div class="merl-product-inline">
              <AppMark size={36} />
              <div class="min-w-0 flex-1">
                <div class="merl-update-version">
                  <span data-testid="product-version">{state.version ?? '—'}</span>
                  <small>{t('productVersion')}</small>
                </div>
              </div>
            </div>
            <div class="merl-product-actions">
              <button type="button" class={secondary} disabled={busy} onClick={() => void updater.check(false)} data-testid="product-check">
                <span class="inline-flex items-center gap-xs">
                  <IconSync size={14} class={state.phase === 'checking' ? 'animate-spin' : ''} />
                  {state.phase === 'checking' ? t('productChecking') : t('productCheck')}
                </span>
              </button>
            </div>
            {state.phase === 'upToDate' && (
              <p class="merl-product-inline merl-product-muted" role="status" data-testid="product-uptodate">
                <IconCheck size={14} />
                {t('productUpToDate')}
              </p>
            )}
          </section>
          {release && (
            <>
              <div class="merl-product-divider" />
              <section class="merl-product-section" data-testid="product-release">
                <div class="merl-update-version">
                  <span>{release.version}</span>
                  <small>
                    {t('productAvailable')}
                    {release.isPrerelease ? ` · ${t('productPrerelease')}` : ''} · {formatSize(release.fileSize)}
                  </small>
                </div>
                {notes.trim() !== '' && (
                  <div class="merl-update-notes">
                    <h3>{t('productNotes')}</h3>
                    {notesParagraphs(notes).map((p, i) => (
                      <p key={i}>{p}</p>
                    ))}
                  </div>
                )}
                {(state.phase === 'downloading' || state.phase === 'downloaded' || state.phase === 'installing') && (
                  <div>
                    <div class="merl-product-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={state.percent} data-testid="product-progress">
                      <div style={{ width: `${state.percent}%` }} />
                    </div>
                    <p class="merl-product-muted" role="status" data-testid="product-progress-text">
                      {state.phase === 'downloading' ? t('productDownloading', { percent: state.percent }) : state.phase === 'installing' ? t('productInstalling') : t('productVerified')}
                    </p>
                  </div>
                )}
                {elsewhere && (
                  <>
                    <p class="merl-product-inline merl-product-muted" role="status" data-testid="product-installs-elsewhere">
                      <IconAlert size={14} />
                      <span>{t('productInstallsElsewhere')}</span>
                    </p>
                    <div class="merl-product-actions">
                      <button type="button" class={primary} onClick={() => void updater.openPage('download')} data-testid="product-download-page">
                        {t('productDownloadPage')}
                      </button>
                    </div>
                  </>
                )}
                <div class="merl-product-actions">
                  {!elsewhere && (state.phase === 'available' || state.phase === 'downloading') && (
                    <button type="button" class={primary} disabled={busy} onClick={() => void updater.download()} data-testid="product-download">
                      {t('productDownload')}
                    </button>
                  )}
                  {(state.phase === 'downloaded' || state.phase === 'installing') && (
                    <button type="button" class={primary} disabled={busy} onClick={() => void updater.install()} data-testid="product-install">
                      {t('productInstall')}
                    </button>
                  )}
                </div>
              </section>
            </>
          )}
          {state.error && (
            <div class="merl-product-inline merl-product-error" role="alert" data-testid="product-error" data-code={state.error}>
              <IconAlert size={14} />
              <span>{stCode(lang, 'code_', state.error)}</span>
            </div>
          )}
          {manualInstall && (
            <div class="merl-product-actions">
              <button type="button" class={primary} onClick={() => void updater.openPage('download')} data-testid="product-download-page">
                {t('productDownloadPage')}
              </button>
            </div>
          )}
          <div class="merl-product-divider" />
          <section class="merl-product-section">
            <span class="merl-product-muted">{t('productLinks')}</span>
            <button type="button" class="merl-product-link" onClick={() => void updater.openPage('download')}>
              {t('productDownloadPage')}
            </button>
            <button type="button" class="merl-product-link" onClick={() => void updater.openPage(lang === 'en' ? 'privacy-en' : 'privacy-zh')}>
              {t('productPrivacy')}
            </button>
            {onFeedback && (
              <button type="button" class="merl-product-link" onClick={onFeedback} data-testid="product-feedback">
                {t('productFeedback')}
              </button>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}
