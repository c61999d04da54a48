// What the user reads when the core reports a failure: a short message in the
// interface language for each kind of failure the core can report, with the
// core's own text kept as the details. The core's texts are Chinese and
// technical (operation labels, HTTP bodies, libcurl's words); they are matched
// here, in one place, and never shown as the message itself.

import { translate, type Lang, type TextKey } from './i18n';

export interface UserMessage {
  text: string;
  /** What went wrong in more detail, in the interface language; null when it adds nothing. */
  details: string | null;
  /** The core's own text, unchanged, for "copy technical details"; null when there is none. */
  raw: string | null;
}

// The core's fixed words and the labels of its Google operations, in English. Longer
// texts come first, so that a sentence is replaced before the words inside it.
const CORE_WORDS_EN: Array<[string, string]> = [
  ['当前网络不可用，已进入离线模式。详情：', 'The network is unavailable; working offline. Details: '],
  ['登录已失效，请重新登录。详情：', 'The sign-in has expired; sign in again. Details: '],
  ['Google Tasks 权限不足，请检查 OAuth scope 和授权账号。详情：', 'Google Tasks permission is missing; check the OAuth scope and the account. Details: '],
  ['Google 上的任务或列表不存在，已保留本地缓存。详情：', 'The task or list does not exist on Google; the local copy is kept. Details: '],
  ['无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。', 'The system credential store could not be reached; no credentials were written to a plain file. Try again later.'],
  ['Windows 凭据保存校验失败；未使用明文文件保存凭据。', 'The stored credential did not read back; no credentials were written to a plain file.'],
  ['未找到已保存的 Google refresh token，请重新登录。', 'No saved Google refresh token; sign in again.'],
  ['Client ID 格式看起来不正确，请确认复制的是 Desktop App Client ID', 'The client ID does not look right; copy the ID of a desktop-app client'],
  ['等待 Google 登录超时，请重新登录', 'Waiting for the Google sign-in timed out; sign in again'],
  ['应用正在退出，Google 登录已取消', 'The app is closing; the Google sign-in was cancelled'],
  ['Google 登录被取消或失败：', 'The Google sign-in was cancelled or failed: '],
  ['OAuth state 校验失败，请重新登录', 'The OAuth state check failed; sign in again'],
  ['OAuth 回调缺少授权 code', 'The OAuth redirect carried no authorization code'],
  ['请先配置 Google OAuth Client ID', 'Set up the Google OAuth client ID first'],
  ['请先配置 Google OAuth Client Secret', 'Set up the Google OAuth client secret first'],
  ['Client ID 不能为空', 'The client ID is empty'],
  ['Client Secret 不能为空', 'The client secret is empty'],
  ['本地缓存中没有找到要更新的任务', 'The task to update is not in the local cache'],
  ['：Google 返回了重复的分页标记，已停止读取', ': Google repeated a page token; reading stopped'],
  ['：无法连接 Google 服务：', ': cannot connect to Google: '],
  ['：无法读取 Google 响应：', ': cannot read Google’s answer: '],
  ['：响应解析失败：', ': the answer did not parse: '],
  ['：收到的回复不是 Google 的：', ': the answer is not Google’s: '],
  ['创建网络客户端失败：', 'Creating the network client failed: '],
  ['获取 Google Calendar 列表失败', 'Reading the calendar list failed'],
  ['获取 Google Calendar 日程失败', 'Reading the calendar events failed'],
  ['读取 Google Calendar 日程失败', 'Reading the calendar event failed'],
  ['更新 Google Calendar 日程失败', 'Updating the calendar event failed'],
  ['删除 Google Calendar 日程失败', 'Deleting the calendar event failed'],
  ['获取 Google 任务列表失败', 'Reading the Google task lists failed'],
  ['读取 Google 任务详情失败', 'Reading the Google task failed'],
  ['获取 Google 任务失败', 'Reading the Google tasks failed'],
  ['新增 Google 任务失败', 'Creating the Google task failed'],
  ['更新 Google 任务失败', 'Updating the Google task failed'],
  ['删除 Google 任务失败', 'Deleting the Google task failed'],
  ['移动 Google 任务失败', 'Moving the Google task failed'],
  ['刷新 Google token 失败', 'Refreshing the Google token failed'],
  ['换取 Google token 失败', 'Exchanging the Google sign-in code failed'],
  ['读取 Google 账户信息失败', 'Reading the Google account failed'],
  ['无法打开系统浏览器', 'The system browser could not be opened'],
  ['Google 服务不可用', 'Google service unavailable'],
  ['同步失败：', 'Sync failed: '],
  ['同步完成', 'Sync complete'],
  ['超时', 'timed out'],
  ['：', ': '],
  ['，', ', '],
  ['；', '; '],
  ['。', '. '],
];

const CJK = /[\u3400-\u9fff]/;

/** Google's JSON error body as its message and status: {"error":{"message","status"}} or OAuth's {"error","error_description"}. */
function googleBody(body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: unknown; error_description?: unknown };
    const error = parsed?.error;
    if (error && typeof error === 'object') {
      const { message, status } = error as { message?: unknown; status?: unknown };
      const parts = [typeof message === 'string' ? message.trim() : '', typeof status === 'string' ? `(${status})` : ''].filter(Boolean);
      return parts.join(' ');
    }
    if (typeof error === 'string') return typeof parsed.error_description === 'string' ? `${parsed.error_description} (${error})` : error;
    return '';
  } catch {
    const text = body.trim();
    return text.length > 160 ? `${text.slice(0, 160)}…` : text;
  }
}

/**
 * The core's failure text as details in the interface language: Google's reply body
 * reduced to its message and status, and in English the core's known words
 * translated. Null when nothing readable is left (a text this table does not know).
 */
export function technicalDetails(coreText: string, lang: Lang): string | null {
  let text = coreText.trim();
  if (!text) return null;
  // "…：HTTP 503 Service Unavailable，{…}": the status line stays, the body is reduced.
  text = text.replace(/(HTTP \d{3}[^，{]*?)\s*，\s*([\s\S]*)$/, (_whole, status: string, body: string) => {
    const reduced = googleBody(body);
    return reduced ? `${status.trim()} — ${reduced}` : status.trim();
  });
  if (lang === 'en') {
    for (const [zh, en] of CORE_WORDS_EN) text = text.split(zh).join(en);
    text = text.replace(/：分页超过 (\d+) 页，已停止读取/, ': more than $1 pages; reading stopped').replace(/\s+/g, ' ').trim();
    if (CJK.test(text)) return null;
  }
  return text || null;
}

/** A message with the core's text behind it: the readable details and the raw text. */
function withCore(text: string, coreText: string, lang: Lang): UserMessage {
  const raw = coreText.trim() || null;
  return { text, details: raw ? technicalDetails(raw, lang) : null, raw };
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
  // The data folder's own refusals (a change or a pass), before the storage words below.
  [has('数据文件夹只读'), 'msgReadOnly'],
  [has('本机缓存由更新版本的应用写入'), 'msgCacheNewer'],
  [has('另一个程序正在使用同一个数据文件夹'), 'msgFolderInUse'],
  [has('无法锁定数据文件夹'), 'msgFolderLock'],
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
  if (key === 'msgSyncDone') return { text: translate(lang, key), details: null, raw: null };
  return withCore(translate(lang, key ?? 'msgUnknown'), coreText, lang);
}

/** How a failed pass's cause, as the core names it, reads: what happened and what fixes it. */
const CAUSES: Record<string, TextKey> = {
  offline: 'msgOffline',
  no_answer: 'cause_no_answer',
  bad_answer: 'msgBadAnswer',
  not_google: 'cause_not_google',
  signed_out: 'msgSignedOut',
  scope_missing: 'cause_scope_missing',
  api_disabled: 'cause_api_disabled',
  project_unavailable: 'cause_project_unavailable',
  server: 'msgBusy',
  local: 'msgStorage',
};

/** When the page tries again after a failed pass, for a cause that waiting lifts. */
export interface RetryMoment {
  at: number | null;
  clock: (ms: number) => string;
}

/**
 * A pass's answer as the user reads it: the cause the core names, when it names one
 * this page knows; else its category ("ok", "offline", "auth_required", "forbidden",
 * "not_found", "error") decides, and for "error" the HTTP status that the text carries.
 */
export function describeSync(status: string, coreText: string, lang: Lang, cause: string | null = null, retry: RetryMoment | null = null): UserMessage {
  const with_ = (key: TextKey): UserMessage => withCore(translate(lang, key), coreText, lang);
  if (status !== 'ok' && cause === 'limit') {
    const text = retry?.at != null ? translate(lang, 'cause_limit', { time: retry.clock(retry.at) }) : translate(lang, 'cause_limit_later');
    return withCore(text, coreText, lang);
  }
  // A revoked grant says more than "signed out": the text tells it.
  if (status !== 'ok' && cause && CAUSES[cause] && !(cause === 'signed_out' && coreText.toLowerCase().includes('invalid_grant'))) return with_(CAUSES[cause]);
  switch (status) {
    case 'ok':
      return { text: translate(lang, 'msgSyncDone'), details: null, raw: null };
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

/**
 * Why Google did not take a change, in the interface language: Google's own message
 * (its reply reduced to the message), or the core's known words in the user's terms.
 */
export function rejectionReason(reason: string, lang: Lang): string {
  const text = reason.trim();
  if (!text) return translate(lang, 'msgGoogleRefused');
  const readable = technicalDetails(text, lang);
  return readable ?? describeError(text, lang).text;
}
