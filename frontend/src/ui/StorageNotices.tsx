// The data folder's and the keyring's notices, above whatever the window shows.
import type { AppModel } from '../lib/model';
import { storageNoticeClose, storageNoticeText } from '../lib/storageNotices';
import { IconAlert, IconClose } from './icons';

export function StorageNotices({ model }: { model: AppModel }) {
  const notices = model.state.storageNotices;
  if (notices.length === 0) return null;
  return (
    <div class="fixed top-xs left-0 right-0 z-60 flex flex-col items-center gap-xs px-md pointer-events-none">
      {notices.map((notice) => (
        <div
          key={notice.kind}
          role="alert"
          class="pointer-events-auto max-w-xl flex items-start gap-xs rounded px-sm py-xs text-caption bg-amber-50 text-amber-700 shadow-panel dark:bg-amber-400/10 dark:text-amber-200"
          data-testid="storage-notice"
          data-kind={notice.kind}
        >
          <IconAlert size={14} class="shrink-0 mt-xxs" />
          <span class="min-w-0 flex-1 break-words" data-testid="storage-notice-text">
            {storageNoticeText(model.lang, notice)}
          </span>
          <button type="button" class="shrink-0" aria-label={storageNoticeClose(model.lang)} title={storageNoticeClose(model.lang)} onClick={() => model.closeStorageNotice(notice.kind)}>
            <IconClose size={12} />
          </button>
        </div>
      ))}
    </div>
  );
}
