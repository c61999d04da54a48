// The feedback form. Each field is checked here by the rules the core applies,
// with the message beside the field; only a document that passes is sent. The
// draft, with its request id, outlives the dialog until it has been sent.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  FIELD_LIMITS,
  checkDraft,
  emptyDraft,
  keepFeedbackDraft,
  keptFeedbackDraft,
  trimWhiteSpace,
  units,
  type FeedbackDraft,
  type FeedbackField,
  type FeedbackOutcome,
  type FieldFault,
} from '../lib/feedback';
import type { Lang } from '../lib/i18n';
import type { Surfaces } from '../lib/surfaces';
import { st, stCode, type SurfaceKey } from '../lib/surfaceTexts';
import { IconCheck, IconClose } from './icons';
import { useFocusTrap } from './Modal';

export interface FeedbackDialogProps {
  lang: Lang;
  surfaces: Surfaces;
  onClose: () => void;
}

const FAULT_TEXT: Record<FieldFault, SurfaceKey> = {
  tooShort: 'feedbackTooShort',
  tooLong: 'feedbackTooLong',
  control: 'feedbackControl',
  emailRequired: 'feedbackEmailRequired',
  emailInvalid: 'feedbackEmailInvalid',
  emailTooLong: 'feedbackEmailTooLong',
};

export function FeedbackDialog({ lang, surfaces, onClose }: FeedbackDialogProps) {
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  const [draft, setDraftState] = useState<FeedbackDraft>(keptFeedbackDraft);
  const [shown, setShown] = useState<Set<FeedbackField>>(new Set());
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<FeedbackOutcome | null>(null);
  const [detailsOpen, setDetailsOpen] = useState(() => Boolean(draft.steps || draft.expected || draft.actual));
  // After a rate limit the server's wait counts down, and sending waits with it.
  const [retryAt, setRetryAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (retryAt === null) return;
    const timer = setInterval(() => {
      const at = Date.now();
      setNow(at);
      if (at >= retryAt) {
        clearInterval(timer);
        setRetryAt(null);
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [retryAt]);
  const waitLeft = retryAt === null ? 0 : Math.max(0, Math.ceil((retryAt - now) / 1000));
  const waiting = waitLeft > 0;
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, onClose);

  const setDraft = (patch: Partial<FeedbackDraft>) => {
    const next = { ...draft, ...patch };
    keepFeedbackDraft(next);
    setDraftState(next);
    // A rate limit's wait stays until it has run out; other failures give way to the edit.
    if (outcome && outcome.kind !== 'sent' && !(outcome.kind === 'rateLimited' && waiting)) setOutcome(null);
  };
  const faults = checkDraft(draft);
  const touch = (field: FeedbackField) => setShown(new Set([...shown, field]));

  const send = async (e: Event) => {
    if (waiting) {
      e.preventDefault();
      return;
    }
    e.preventDefault();
    const all = new Set<FeedbackField>(['title', 'message', 'steps', 'expected', 'actual', 'email']);
    setShown(all);
    if (Object.keys(faults).length > 0) {
      const first = (['title', 'message', 'steps', 'expected', 'actual', 'email'] as const).find((f) => faults[f]);
      if (first === 'steps' || first === 'expected' || first === 'actual') setDetailsOpen(true);
      setTimeout(() => panelRef.current?.querySelector<HTMLElement>(`[data-field="${first}"]`)?.focus());
      return;
    }
    setSending(true);
    setOutcome(null);
    const result = await surfaces.sendFeedback(draft);
    setSending(false);
    setOutcome(result);
    if (result.kind === 'rateLimited' && result.seconds > 0) {
      const at = Date.now();
      setNow(at);
      setRetryAt(at + result.seconds * 1000);
    }
    // A new draft gets a new request id; the sent one is done.
    if (result.kind === 'sent') keepFeedbackDraft(null);
  };

  const counter = (field: keyof typeof FIELD_LIMITS) => `${units(trimWhiteSpace(draft[field]))} / ${FIELD_LIMITS[field].max}`;
  const fieldError = (field: FeedbackField) => {
    const fault = shown.has(field) ? faults[field] : undefined;
    if (!fault) return null;
    const limits = field === 'email' ? { min: 0, max: 254 } : FIELD_LIMITS[field];
    const count = field === 'email' ? 0 : units(trimWhiteSpace(draft[field]));
    return (
      <span class="text-error font-normal" role="alert" id={`feedback-error-${field}`} data-testid={`feedback-error-${field}`}>
        {t(FAULT_TEXT[fault], { min: limits.min, max: limits.max, count })}
      </span>
    );
  };
  const textField = (field: 'title' | 'message' | 'steps' | 'expected' | 'actual', label: SurfaceKey, multiline: boolean) => (
    <label>
      <span class="flex items-baseline justify-between gap-sm">
        <span>{t(label)}</span>
        <span class="merl-feedback-count tabular-nums">{counter(field)}</span>
      </span>
      {multiline ? (
        <textarea
          data-field={field}
          value={draft[field]}
          aria-invalid={shown.has(field) && faults[field] ? 'true' : 'false'}
          aria-describedby={`feedback-error-${field}`}
          onInput={(e) => setDraft({ [field]: (e.target as HTMLTextAreaElement).value })}
          onBlur={() => touch(field)}
          disabled={sending}
        />
      ) : (
        <input
          data-field={field}
          value={draft[field]}
          aria-invalid={shown.has(field) && faults[field] ? 'true' : 'false'}
          aria-describedby={`feedback-error-${field}`}
          onInput={(e) => setDraft({ [field]: (e.target as HTMLInputElement).value })}
          onBlur={() => touch(field)}
          disabled={sending}
        />
      )}
      {fieldError(field)}
    </label>
  );

  const formMessage = outcome && outcome.kind !== 'sent' && !(outcome.kind === 'rateLimited' && !waiting) ? (
    <div role="alert" class="text-caption text-error break-words" data-testid="feedback-form-error">
      {outcome.kind === 'rateLimited' ? t('feedbackRateLimited', { seconds: outcome.seconds }) : t('feedbackFailed', { reason: stCode(lang, 'fbcode_', outcome.code) })}
      {outcome.requestId !== null && <div class="text-muted">{t('feedbackRequestId', { id: outcome.requestId })}</div>}
    </div>
  ) : null;

  return (
    <div class="app-modal-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel shadow-panel w-full max-w-lg overflow-hidden outline-none" role="dialog" aria-modal="true" aria-label={t('feedbackTitle')} data-testid="feedback-dialog">
        <div class="flex items-center justify-between px-lg py-sm border-b border-hairline dark:border-surface-tint">
          <h2 class="text-title-md">{t('feedbackTitle')}</h2>
          <button type="button" class="merl-icon-action" aria-label={t('feedbackClose')} onClick={onClose}>
            <IconClose size={16} />
          </button>
        </div>
        <div class="overflow-y-auto app-scrollbar px-lg py-md" style={{ maxHeight: 'calc(88vh - 76px)' }}>
          {outcome?.kind === 'sent' ? (
            <div class="merl-feedback-success" data-testid="feedback-success">
              <IconCheck size={28} />
              <h3>{t('feedbackSentTitle')}</h3>
              <p>{outcome.duplicate ? t('feedbackSentDuplicate') : t('feedbackSentText')}</p>
              <small>{t('feedbackSentId')}</small>
              <code data-testid="feedback-id">{outcome.id}</code>
              <div class="flex gap-xs">
                <button
                  type="button"
                  class="h-8 px-sm rounded border border-hairline dark:border-surface-tint text-caption hover:bg-surface-strong"
                  onClick={() => {
                    const fresh = emptyDraft();
                    keepFeedbackDraft(fresh);
                    setDraftState(fresh);
                    setShown(new Set());
                    setOutcome(null);
                  }}
                >
                  {t('feedbackNew')}
                </button>
                <button type="button" class="h-8 px-sm rounded bg-primary hover:bg-primary-active text-white text-caption" onClick={onClose}>
                  {t('feedbackClose')}
                </button>
              </div>
            </div>
          ) : (
            <form class="merl-feedback-form" onSubmit={send} noValidate>
              <fieldset disabled={sending}>
                <label>
                  {t('feedbackCategory')}
                  <select value={draft.category} onChange={(e) => setDraft({ category: (e.target as HTMLSelectElement).value as FeedbackDraft['category'] })} data-field="category">
                    <option value="suggestion">{t('feedbackSuggestion')}</option>
                    <option value="bug">{t('feedbackBug')}</option>
                    <option value="other">{t('feedbackOther')}</option>
                  </select>
                </label>
                {textField('title', 'feedbackFieldTitle', false)}
                {textField('message', 'feedbackFieldMessage', true)}
              </fieldset>
              <details open={detailsOpen} onToggle={(e) => setDetailsOpen((e.currentTarget as HTMLDetailsElement).open)}>
                <summary>{t('feedbackDetails')}</summary>
                {textField('steps', 'feedbackSteps', true)}
                {textField('expected', 'feedbackExpected', true)}
                {textField('actual', 'feedbackActual', true)}
              </details>
              <fieldset disabled={sending}>
                <label>
                  {t('feedbackEmail')}
                  <input
                    type="email"
                    data-field="email"
                    value={draft.email}
                    aria-invalid={shown.has('email') && faults.email ? 'true' : 'false'}
                    onInput={(e) => setDraft({ email: (e.target as HTMLInputElement).value })}
                    onBlur={() => touch('email')}
                  />
                  {fieldError('email')}
                </label>
                <label class="merl-feedback-consent">
                  <input type="checkbox" checked={draft.canContact} onChange={(e) => setDraft({ canContact: (e.target as HTMLInputElement).checked })} data-field="consent" />
                  <span>{t('feedbackConsent')}</span>
                </label>
              </fieldset>
              <div class="merl-feedback-privacy">
                {t('feedbackPrivacy')}
                <div>
                  <button type="button" class="merl-product-link" onClick={() => void surfaces.openPrivacy()}>
                    {t('feedbackPrivacyLink')}
                  </button>
                </div>
              </div>
              {formMessage}
              <div class="flex justify-end gap-xs">
                <button type="button" class="h-8 px-sm rounded text-caption hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" onClick={onClose}>
                  {t('feedbackClose')}
                </button>
                <button type="submit" class="h-8 px-sm rounded bg-primary hover:bg-primary-active text-white text-caption disabled:opacity-50" disabled={sending || waiting} data-testid="feedback-send">
                  {sending ? t('feedbackSending') : waiting ? t('feedbackSendIn', { seconds: waitLeft }) : t('feedbackSend')}
                </button>
              </div>
            </form>
          )}
        </div>
      </div>
    </div>
  );
}
