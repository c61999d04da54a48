// A change Google did not take, in the interface language: what happened to which
// task, and what the user can do about it. The core names the kind of refusal
// ("read_only", "invalid", "not_found", "list_deleted", "other"); Google's own text
// stays behind "Details".

import { translate, type Lang, type TextKey } from './i18n';

export type Refusal = 'read_only' | 'invalid' | 'not_found' | 'list_deleted' | 'other';

const REFUSALS: readonly Refusal[] = ['read_only', 'invalid', 'not_found', 'list_deleted', 'other'];

/**
 * The refusal a row or a rejected change carries; a core that does not name one yet
 * is read from its failure ("list_deleted", else "other"). Null for a change not refused.
 */
export function refusalOf(refusal: unknown, failure: unknown): Refusal | null {
  if (typeof refusal === 'string' && (REFUSALS as readonly string[]).includes(refusal)) return refusal as Refusal;
  if (failure === 'list_deleted') return 'list_deleted';
  if (failure === 'refused' || typeof refusal === 'string') return 'other';
  return null;
}

export type ChangeKind = 'create' | 'update' | 'delete' | 'move' | 'other';

const KINDS: Record<string, ChangeKind> = { create_task: 'create', update_task: 'update', delete_task: 'delete', move_task: 'move' };

export function changeKind(operation: unknown): ChangeKind {
  return KINDS[String(operation ?? '')] ?? 'other';
}

/** What typed a create that ended unsent held, as the core keeps it until dismissed. */
export interface UnsentPayload {
  title: string;
  notes: string;
  due: string | null;
}

export function unsentPayload(value: unknown): UnsentPayload | null {
  if (!value || typeof value !== 'object') return null;
  const { title, notes, due } = value as Record<string, unknown>;
  if (typeof title !== 'string') return null;
  return { title, notes: typeof notes === 'string' ? notes : '', due: typeof due === 'string' && due ? due : null };
}

/** "This list is read-only for you: the change to “X” was not kept." */
export function refusalSentence(lang: Lang, refusal: Refusal, operation: ChangeKind, title: string): string {
  const change = translate(lang, `refusedChange_${operation}` as TextKey, { title });
  return translate(lang, `refusal_${refusal}` as TextKey, { change, title });
}

/** What the user can do; a create or an edit whose typing is kept is told where to find it. */
export function refusalHint(lang: Lang, refusal: Refusal, operation: ChangeKind, kept: boolean): string | null {
  if ((operation === 'create' || operation === 'update') && kept) return translate(lang, 'refusalHintKept');
  const key = `refusalHint_${refusal}` as TextKey;
  return translate(lang, key);
}

/** The sentence and the hint as one text, for a toast or a banner. */
export function refusalMessage(lang: Lang, refusal: Refusal, operation: ChangeKind, title: string, kept: boolean): string {
  const hint = refusalHint(lang, refusal, operation, kept);
  return hint ? `${refusalSentence(lang, refusal, operation, title)} ${hint}` : refusalSentence(lang, refusal, operation, title);
}

/** The detail panel's status line for its task's refused change. */
export function refusalShort(lang: Lang, refusal: Refusal): string {
  return translate(lang, `refusalShort_${refusal}` as TextKey);
}
