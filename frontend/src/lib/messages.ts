// What the user reads when the core reports a failure: a short message in the
// interface language for each kind of failure the core can report, with the
// core's own text kept as the details. The core's texts are Chinese and
// technical (operation labels, HTTP bodies, libcurl's words); they are matched
// here, in one place, and never shown as the message itself.

import { translate, type Lang, type TextKey } from './i18n';

export interface UserMessage {
  text: string;
  /** The core's text, for a "details" disclosure; null when it adds nothing. */
  details: string | null;
}

/** The HTTP status a Google failure text carries ("…：HTTP 503 Service Unavailable，{…}"). */
export function httpStatusOf(text: string): number | null {
  const found = /HTTP (\d{3})\b/.exec(text);
  return found ? Number(found[1]) : null;
}

type Rule = [test: (text: string, lower: string) => boolean, key: TextKey];

const has = (...parts: string[]) => (text: string, lower: string) => parts.some((p) => text.includes(p) || lower.includes(p.toLowerCase()));

/** What a Google request's failure text means, from the shapes the core writes. */
function googleFailureKey(text: string, lower: string): TextKey | null {
  if (text.includes('无法连接 Google 服务') || text.includes('创建网络客户端失败')) return 'msgOffline';
  if (lower.includes('invalid_grant')) return 'msgRevoked';
  const status = httpStatusOf(text);
  if (status === 401) return 'msgSignedOut';
  if (status === 403) return 'msgForbidden';
  if (status === 404 || status === 410) return 'msgNotFound';
  if (status === 429 || (status !== null && status >= 500)) return 'msgBusy';
  if (text.includes('无法读取 Google 响应') || text.includes('响应解析失败')) return 'msgBadAnswer';
  if (status !== null) return 'msgGoogleRefused';
  return null;
}

// First match wins; the sign-in and account texts are the core's fixed words.
const RULES: Rule[] = [
  [has('同步完成'), 'msgSyncDone'],
  [has('等待 Google 登录超时'), 'msgSigninTimeout'],
  [has('应用正在退出，Google 登录已取消'), 'msgSigninAbandoned'],
  [has('Google 登录被取消或失败'), 'msgSigninCancelled'],
  [has('OAuth state 校验失败', 'OAuth 回调', '未收到 OAuth 回调请求'), 'msgSigninAnswer'],
  [has('无法打开系统浏览器'), 'msgBrowser'],
  [has('无法访问系统安全凭据存储', '凭据保存校验失败'), 'msgKeyring'],
  [has('未找到已保存的 Google refresh token'), 'msgSignedOut'],
  [has('请先配置 Google OAuth Client'), 'msgClientMissing'],
  [has('Client ID 不能为空', 'Client Secret 不能为空'), 'msgClientBlank'],
  [has('Client ID 格式看起来不正确'), 'msgClientIdShape'],
  [has('请填写 HTTP 代理地址'), 'msgProxyEmpty'],
  [has('代理地址格式不正确'), 'msgProxyInvalid'],
  [has('代理模式不正确'), 'msgProxyMode'],
  [has('旧版登录文件', '旧版账号资料'), 'msgLegacyFile'],
  [has('本地缓存中没有找到要更新的任务'), 'msgNotCached'],
  [has('只有主窗口可以关闭应用', 'WINDOW_FORBIDDEN', 'not allowed by ACL'), 'msgWindowForbidden'],
  [has('未找到 main 窗口'), 'msgMainMissing'],
  [(t) => /^Command \S+ not found$/.test(t.trim()), 'msgUnavailable'],
  [has('invalid args `', 'invalid argument "'), 'msgBadRequest'],
  [has('月份格式不正确', '月份必须在', '日程日期', '日程时间'), 'msgBadDate'],
  [has('Google 服务不可用'), 'msgOffline'],
  [has('sqlite', 'database', 'disk i/o', 'disk full'), 'msgStorage'],
];

function keyOf(text: string): TextKey | null {
  const lower = text.toLowerCase();
  for (const [test, key] of RULES) if (test(text, lower)) return key;
  return googleFailureKey(text, lower);
}

/** A command's failure text as the user reads it. */
export function describeError(coreText: string, lang: Lang): UserMessage {
  const key = keyOf(coreText);
  if (key === 'msgSyncDone') return { text: translate(lang, key), details: null };
  return { text: translate(lang, key ?? 'msgUnknown'), details: coreText.trim() || null };
}

/**
 * A pass's answer as the user reads it: its category ("ok", "offline",
 * "auth_required", "forbidden", "not_found", "error") decides, and for "error"
 * the HTTP status that the text carries.
 */
export function describeSync(status: string, coreText: string, lang: Lang): UserMessage {
  const details = coreText.trim() || null;
  const with_ = (key: TextKey): UserMessage => ({ text: translate(lang, key), details });
  switch (status) {
    case 'ok':
      return { text: translate(lang, 'msgSyncDone'), details: null };
    case 'offline':
      return with_('msgOffline');
    case 'auth_required':
      return with_(coreText.toLowerCase().includes('invalid_grant') ? 'msgRevoked' : 'msgSignedOut');
    case 'forbidden':
      return with_('msgForbidden');
    case 'not_found':
      return with_('msgNotFound');
    default: {
      const key = keyOf(coreText);
      return with_(key && key !== 'msgSyncDone' && key !== 'msgGoogleRefused' ? key : 'msgSyncFailed');
    }
  }
}
