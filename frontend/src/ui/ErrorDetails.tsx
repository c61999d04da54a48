// "Details" under a failure in the user's words: the readable details in the
// interface language, and the core's own text only through "copy technical details".
import { useState } from 'preact/hooks';
import { translate, type Lang } from '../lib/i18n';

/** Copies a text to the clipboard; older web views without the clipboard API copy through a selection. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused (no permission or no secure context): the selection below.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand('copy');
  } catch {
    done = false;
  }
  area.remove();
  return done;
}

export function ErrorDetails({ details, raw, lang }: { details: string | null; raw: string | null; lang: Lang }) {
  const [copied, setCopied] = useState(false);
  if (!details && !raw) return null;
  return (
    <details class="merl-banner-details" data-testid="error-details">
      <summary>{translate(lang, 'details')}</summary>
      {details && <p>{details}</p>}
      {raw && (
        <button type="button" class="merl-copy-details" data-testid="copy-details" onClick={() => void copyText(raw).then(setCopied)}>
          {translate(lang, copied ? 'copiedDetails' : 'copyDetails')}
        </button>
      )}
    </details>
  );
}
