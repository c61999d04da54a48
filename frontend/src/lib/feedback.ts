// The feedback form's document and its own checks. The form checks every field
// by the same rules the core applies before anything is sent, so that a fault
// is shown beside its field; only a document that passes is sent.

export type FeedbackCategory = 'suggestion' | 'bug' | 'other';

export interface FeedbackDraft {
  category: FeedbackCategory;
  title: string;
  message: string;
  steps: string;
  expected: string;
  actual: string;
  canContact: boolean;
  email: string;
  /** Kept for every retry of one draft, so the server can tell a repeat. */
  clientRequestId: string;
}

export type FeedbackField = 'title' | 'message' | 'steps' | 'expected' | 'actual' | 'email';

export type FieldFault = 'tooShort' | 'tooLong' | 'control' | 'emailRequired' | 'emailInvalid' | 'emailTooLong';

/** Lengths in UTF-16 units of the trimmed text, as the core counts them. */
export const FIELD_LIMITS: Record<'title' | 'message' | 'steps' | 'expected' | 'actual', { min: number; max: number }> = {
  title: { min: 3, max: 120 },
  message: { min: 10, max: 8000 },
  steps: { min: 0, max: 2000 },
  expected: { min: 0, max: 1000 },
  actual: { min: 0, max: 1000 },
};

export const EMAIL_MAX_BYTES = 254;

// Unicode White_Space.
const WHITE_SPACE = '\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const LEADING = new RegExp(`^[${WHITE_SPACE}]+`);
const TRAILING = new RegExp(`[${WHITE_SPACE}]+$`);
const ANY_WHITE = new RegExp(`[${WHITE_SPACE}]`);
// C0 and C1 controls other than tab, line feed and carriage return.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;

export function trimWhiteSpace(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '');
}

/** UTF-16 code units: a JavaScript string's own length. */
export function units(text: string): number {
  return text.length;
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** A random UUID (version 4) in its 8-4-4-4-12 form. */
export function newRequestId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function emptyDraft(requestId = newRequestId()): FeedbackDraft {
  return { category: 'suggestion', title: '', message: '', steps: '', expected: '', actual: '', canContact: false, email: '', clientRequestId: requestId };
}

function textFault(text: string, limits: { min: number; max: number }): FieldFault | null {
  const trimmed = trimWhiteSpace(text);
  const n = units(trimmed);
  if (n < limits.min) return 'tooShort';
  if (n > limits.max) return 'tooLong';
  if (CONTROL.test(trimmed)) return 'control';
  return null;
}

/** Every field's fault; an empty object when the draft may be sent. */
export function checkDraft(draft: FeedbackDraft): Partial<Record<FeedbackField, FieldFault>> {
  const faults: Partial<Record<FeedbackField, FieldFault>> = {};
  for (const field of ['title', 'message', 'steps', 'expected', 'actual'] as const) {
    const fault = textFault(draft[field], FIELD_LIMITS[field]);
    if (fault) faults[field] = fault;
  }
  const email = draft.email;
  if (email !== '') {
    // The address is sent as typed; only the rules the core applies are checked.
    if (utf8Bytes(email) > EMAIL_MAX_BYTES) faults.email = 'emailTooLong';
    else if (!email.includes('@') || ANY_WHITE.test(email)) faults.email = 'emailInvalid';
  } else if (draft.canContact) {
    faults.email = 'emailRequired';
  }
  return faults;
}

export interface AppInfo {
  version: string;
  locale: string;
}

/**
 * The document as sent. The texts go as typed (the core judges the trimmed
 * text but sends the body unchanged); empty optional texts are left out.
 */
export function feedbackDocument(draft: FeedbackDraft, app: AppInfo): Record<string, unknown> {
  const doc: Record<string, unknown> = {
    schemaVersion: 1,
    clientRequestId: draft.clientRequestId,
    category: draft.category,
    title: draft.title,
    message: draft.message,
  };
  if (trimWhiteSpace(draft.steps)) doc.stepsToReproduce = draft.steps;
  if (trimWhiteSpace(draft.expected)) doc.expectedBehavior = draft.expected;
  if (trimWhiteSpace(draft.actual)) doc.actualBehavior = draft.actual;
  if (draft.canContact || draft.email !== '') {
    const contact: Record<string, unknown> = { canContact: draft.canContact };
    if (draft.email !== '') contact.email = draft.email;
    doc.contact = contact;
  }
  // The wire value of the platform is fixed; the server knows no other.
  doc.app = { version: app.version, platform: 'windows', arch: 'x64', locale: app.locale };
  return doc;
}

export interface FeedbackResult {
  success: boolean;
  duplicate: boolean;
  id: string | null;
  code: string | null;
  requestId: string | null;
  retryAfter: number | null;
  retryable: boolean;
}

/** What the form shows for an answer: the success view, or one message for the whole form. */
export type FeedbackOutcome =
  | { kind: 'sent'; id: string; duplicate: boolean }
  | { kind: 'rateLimited'; seconds: number; requestId: string | null }
  | { kind: 'failed'; code: string; requestId: string | null; retryable: boolean };

export function feedbackOutcome(answer: FeedbackResult | string): FeedbackOutcome {
  if (typeof answer === 'string') return { kind: 'failed', code: answer, requestId: null, retryable: answer === 'NETWORK_ERROR' };
  if (answer.success && answer.id) return { kind: 'sent', id: answer.id, duplicate: answer.duplicate };
  if (answer.retryAfter !== null && answer.retryAfter !== undefined) return { kind: 'rateLimited', seconds: answer.retryAfter, requestId: answer.requestId ?? null };
  return { kind: 'failed', code: answer.code ?? 'HTTP_ERROR', requestId: answer.requestId ?? null, retryable: answer.retryable };
}

// The draft lives beside the dialog, so that closing and reopening it keeps it.
let keptDraft: FeedbackDraft | null = null;

export function keptFeedbackDraft(): FeedbackDraft {
  if (!keptDraft) keptDraft = emptyDraft();
  return keptDraft;
}

export function keepFeedbackDraft(draft: FeedbackDraft | null): void {
  keptDraft = draft;
}
