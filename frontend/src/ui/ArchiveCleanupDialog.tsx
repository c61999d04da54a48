// The archive cleanup dialog: removes completed tasks older than 7 or 30 days
// from the cache, then says how many went.
import { useRef, useState } from 'preact/hooks';
import type { Lang } from '../lib/i18n';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import { IconClose, IconTrash } from './icons';
import { useFocusTrap } from './Modal';

export interface ArchiveCleanupProps {
  lang: Lang;
  completedCount: number;
  /** The number removed, or the failure's text. */
  onPurge: (days: 7 | 30) => Promise<number | string>;
  onClose: () => void;
}

export function ArchiveCleanupDialog({ lang, completedCount, onPurge, onClose }: ArchiveCleanupProps) {
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  const [days, setDays] = useState<7 | 30>(30);
  const [working, setWorking] = useState(false);
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, onClose);

  const confirm = async () => {
    setWorking(true);
    setResult(null);
    const answer = await onPurge(days);
    setWorking(false);
    if (typeof answer === 'string') setResult({ text: t('archiveFailed', { error: answer }), error: true });
    else setResult({ text: answer === 0 ? t('archiveNone') : t('archiveDone', { count: answer }), error: false });
  };

  return (
    <div class="merl-archive-cleanup-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel merl-archive-cleanup-dialog shadow-panel w-full max-w-md outline-none" style={{ maxHeight: "90vh" }} role="dialog" aria-modal="true" aria-label={t('archiveTitle')} data-testid="archive-dialog">
        <div class="flex items-center justify-between">
          <h2>{t('archiveTitle')}</h2>
          <button type="button" class="flex items-center justify-center text-muted hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" aria-label={t('archiveClose')} onClick={onClose}>
            <IconClose size={16} />
          </button>
        </div>
        <div class="px-lg pt-sm pb-lg space-y-md text-body-sm">
          <p class="text-muted">{t('archiveText')}</p>
          <p class="text-caption text-muted">{t('archiveCount', { count: completedCount })}</p>
          <fieldset class="space-y-xs" disabled={working}>
            {([7, 30] as const).map((d) => (
              <label key={d} class="flex items-center gap-xs">
                <input type="radio" name="archive-days" value={String(d)} checked={days === d} onChange={() => setDays(d)} data-testid={`archive-${d}`} />
                {d === 7 ? t('archive7') : t('archive30')}
              </label>
            ))}
          </fieldset>
          {result && (
            <p role={result.error ? 'alert' : 'status'} class={`text-caption break-words ${result.error ? 'text-error' : 'text-success'}`} data-testid="archive-result">
              {result.text}
            </p>
          )}
          <div class="flex justify-end gap-xs">
            <button type="button" class="h-8 px-sm rounded text-caption hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={onClose}>
              {t('archiveClose')}
            </button>
            <button type="button" class="merl-archive-confirm flex items-center gap-xs h-8 px-sm rounded text-caption text-error disabled:opacity-50" disabled={working} onClick={() => void confirm()}>
              <IconTrash size={14} />
              {working ? t('archiveWorking') : t('archiveConfirm')}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
