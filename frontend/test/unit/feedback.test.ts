import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { checkDraft, emptyDraft, feedbackDocument, feedbackOutcome, newRequestId, type FeedbackDraft } from '../../src/lib/feedback';

const valid = (patch: Partial<FeedbackDraft> = {}): FeedbackDraft => ({ ...emptyDraft('0f8fad5b-d9cb-469f-a165-70867728950e'), title: 'Sync stops', message: 'The sync stops after a while.', ...patch });
const astral = '😀';

describe('feedback field checks', () => {
  it('judges each field as the core does: trimmed UTF-16 lengths, controls, e-mail rules', () => {
    const cases: Array<[string, Partial<FeedbackDraft>, Record<string, string>]> = [
      ['a valid draft', {}, {}],
      ['two letters with spaces around', { title: '  ab  ' }, { title: 'tooShort' }],
      ['60 astral characters are 120 units', { title: astral.repeat(60) }, {}],
      ['61 astral characters are 122 units', { title: astral.repeat(61) }, { title: 'tooLong' }],
      ['three letters inside ideographic spaces', { title: '\u3000abc\u3000' }, {}],
      ['a NUL between words', { message: 'The sync\u0000stops for good.' }, { message: 'control' }],
      ['U+0085 between words', { message: 'The sync\u0085stops for good.' }, { message: 'control' }],
      ['tabs, line breaks, trailing line feeds', { message: 'Line\tone\r\nline two\n\n' }, {}],
      ['a control that trimming removes', { message: 'Long enough message\u000b' }, {}],
      ['steps of 2001 units', { steps: 'x'.repeat(2001) }, { steps: 'tooLong' }],
      ['expected of 1000 units', { expected: 'x'.repeat(1000) }, {}],
      ['consent without an address', { canContact: true }, { email: 'emailRequired' }],
      ['a lone @', { email: '@' }, {}],
      ['an address with a leading space', { email: ' a@b.c' }, { email: 'emailInvalid' }],
      ['an address without @', { email: 'ab.c' }, { email: 'emailInvalid' }],
      ['254 bytes', { email: 'a'.repeat(252) + '@b' }, {}],
      ['255 bytes', { email: 'a'.repeat(253) + '@b' }, { email: 'emailTooLong' }],
      ['254 bytes counted in UTF-8', { email: 'é'.repeat(126) + '@b' }, {}],
      ['256 bytes counted in UTF-8', { email: 'é'.repeat(127) + '@b' }, { email: 'emailTooLong' }],
    ];
    for (const [what, patch, faults] of cases) assert.deepEqual(checkDraft(valid(patch)), faults, what);
  });
});

describe('feedback document', () => {
  it('sends the texts as typed, leaves empty optional parts out and names the platform by its wire value', () => {
    const doc = feedbackDocument(valid({ title: ' Sync stops ', steps: '   ', email: 'me@example.com', canContact: true }), { version: '0.1.48', locale: 'en' });
    assert.deepEqual(doc, {
      schemaVersion: 1,
      clientRequestId: '0f8fad5b-d9cb-469f-a165-70867728950e',
      category: 'suggestion',
      title: ' Sync stops ',
      message: 'The sync stops after a while.',
      contact: { canContact: true, email: 'me@example.com' },
      app: { version: '0.1.48', platform: 'windows', arch: 'x64', locale: 'en' },
    });
    assert.equal(feedbackDocument(valid(), { version: '1.0.0', locale: 'zh-CN' }).contact, undefined);
  });

  it('makes request ids of the UUID form', () => {
    const ids = new Set(Array.from({ length: 20 }, () => newRequestId()));
    assert.equal(ids.size, 20);
    for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('reads the answers: accepted, rate limited with its wait, refused with its request id, not sent', () => {
    const base = { success: false, duplicate: false, id: null, code: null, requestId: null, retryAfter: null, retryable: false };
    assert.deepEqual(feedbackOutcome({ ...base, success: true, id: 'fb_1', requestId: 'req-9' }), { kind: 'sent', id: 'fb_1', duplicate: false });
    assert.deepEqual(feedbackOutcome({ ...base, code: 'RATE_LIMITED', retryAfter: 42, retryable: true }), { kind: 'rateLimited', seconds: 42, requestId: null });
    assert.deepEqual(feedbackOutcome({ ...base, code: '', requestId: 'req-1', retryable: true }), { kind: 'failed', code: '', requestId: 'req-1', retryable: true });
    assert.deepEqual(feedbackOutcome('NETWORK_ERROR'), { kind: 'failed', code: 'NETWORK_ERROR', requestId: null, retryable: true });
  });
});
