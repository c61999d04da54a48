import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { plural, texts } from '../../src/lib/i18n';
import { describeError, describeSync, rejectionReason, technicalDetails } from '../../src/lib/messages';

const cjk = /[\u3400-\u9fff]/;

describe('what the user reads for a pass', () => {
  // category, the core's text → Chinese and English message
  const rows: Array<[string, string, string, string]> = [
    ['ok', '同步完成', '同步完成', 'Sync complete'],
    ['offline', '当前网络不可用，已进入离线模式。详情：获取 Google 任务列表失败：无法连接 Google 服务：Failed to connect to 127.0.0.1 port 4 after 0 ms', '无法连接 Google，正在使用本机缓存。', 'Can’t reach Google; working from the local copy.'],
    ['auth_required', '登录已失效，请重新登录。详情：获取 Google 任务失败：HTTP 401 Unauthorized，{}', '登录已失效，请重新登录。', 'Your sign-in has expired. Sign in again.'],
    ['auth_required', '登录已失效，请重新登录。详情：刷新 Google token 失败：HTTP 400，{"error":"invalid_grant"}', 'Google 已撤销访问权限，请重新登录。', 'Google access was revoked. Sign in again.'],
    ['forbidden', 'Google Tasks 权限不足，请检查 OAuth scope 和授权账号。详情：HTTP 403', 'Google 拒绝了访问：缺少所需的权限。请重新登录并允许访问。', 'Google refused access: a permission is missing. Sign in again and allow access.'],
    ['not_found', 'Google 上的任务或列表不存在，已保留本地缓存。详情：移动 Google 任务失败：HTTP 404', '这个任务或列表在 Google 上已不存在，本机副本已保留。', 'This task or list no longer exists on Google; the local copy is kept.'],
    ['error', '同步失败：新增 Google 任务失败：HTTP 503 Service Unavailable，{"error":{"code":503}}', 'Google 暂时繁忙或不可用，请稍后再试。', 'Google is busy or unavailable. Try again later.'],
    ['error', '同步失败：获取 Google 任务失败：HTTP 429 Too Many Requests，{}', 'Google 暂时繁忙或不可用，请稍后再试。', 'Google is busy or unavailable. Try again later.'],
    ['error', '同步失败：新增 Google 任务失败：HTTP 400 Bad Request，{"error":"invalid"}', '同步未完成，请稍后再试。', 'Sync did not finish. Try again later.'],
    ['error', '同步失败：database is locked', '无法读写本机缓存。', 'The local copy could not be read or written.'],
    ['error', 'Command sync_google_now not found', '此版本不提供这项功能。', 'This build does not offer that feature.'],
    // The data folder's own refusals of a pass.
    ['error', '数据文件夹只读：可以查看已缓存的任务，但更改无法保存，也不会同步。', '数据文件夹只读：更改无法保存，也不会同步。', 'The data folder is read-only: changes cannot be saved or synced.'],
    ['error', '另一个程序正在使用同一个数据文件夹，为避免重复发送更改，此窗口不会同步；请关闭另一个后重新打开。', '另一个程序正在使用同一个数据文件夹：此窗口不会同步。', 'Another program is using the same data folder: this window does not sync.'],
    ['error', '无法锁定数据文件夹，为避免重复发送更改，此窗口不会同步。', '无法锁定数据文件夹：此窗口不会同步。', 'The data folder could not be locked: this window does not sync.'],
  ];
  for (const [status, core, zh, en] of rows) {
    it(`${status}: ${core.slice(0, 40)}`, () => {
      assert.equal(describeSync(status, core, 'zh').text, zh);
      assert.equal(describeSync(status, core, 'en').text, en);
      // The core's text stays reachable for copying; the details shown speak the interface's language.
      const inEnglish = describeSync(status, core, 'en');
      assert.equal(inEnglish.raw, status === 'ok' ? null : core);
      if (inEnglish.details !== null) assert.doesNotMatch(inEnglish.details, cjk);
      assert.doesNotMatch(describeSync(status, core, 'zh').details ?? '', /\{"error"/);
    });
  }
});

describe('what the user reads for a command failure', () => {
  const rows: Array<[string, string, string]> = [
    ['等待 Google 登录超时，请重新登录', '等待登录超时，请重新登录。', 'The sign-in timed out. Sign in again.'],
    ['Google 登录被取消或失败：access_denied', 'Google 登录已取消或未完成。', 'The Google sign-in was cancelled or did not finish.'],
    ['OAuth state 校验失败，请重新登录', '无法确认 Google 的登录回复，请重新登录。', 'Google’s sign-in answer could not be confirmed. Sign in again.'],
    ['应用正在退出，Google 登录已取消', '应用正在退出，登录已取消。', 'The app is closing; the sign-in was cancelled.'],
    ['无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。', '无法访问系统密钥环，未保存任何凭据。请稍后再试。', 'The system keyring could not be reached; no credentials were saved. Try again later.'],
    ['未找到已保存的 Google refresh token，请重新登录。', '登录已失效，请重新登录。', 'Your sign-in has expired. Sign in again.'],
    ['Client ID 格式看起来不正确，请确认复制的是 Desktop App Client ID', '客户端 ID 应以 .apps.googleusercontent.com 结尾，请复制桌面应用类型的客户端 ID。', 'A client ID ends in .apps.googleusercontent.com; copy the ID of a desktop-app client.'],
    ['代理地址格式不正确，例如 http://127.0.0.1:7890', '代理地址格式不正确，例如 http://127.0.0.1:7890', 'The proxy address is not valid; use a form such as http://127.0.0.1:7890'],
    ['只有主窗口可以关闭应用', '这个窗口不能执行此操作。', 'This window cannot do that.'],
    ['Command plugin:autostart|enable not allowed by ACL', '这个窗口不能执行此操作。', 'This window cannot do that.'],
    ['invalid args `input` for command `sync_create_task`: missing', '应用发出的请求无法识别。', 'The app sent a request the core could not read.'],
    ['获取 Google Calendar 列表失败：无法连接 Google 服务：Could not resolve host', '无法连接 Google，正在使用本机缓存。', 'Can’t reach Google; working from the local copy.'],
    ['获取 Google Calendar 日程失败：HTTP 403 Forbidden，{"error":{"status":"PERMISSION_DENIED"}}', 'Google 拒绝了访问：缺少所需的权限。请重新登录并允许访问。', 'Google refused access: a permission is missing. Sign in again and allow access.'],
    ['本地缓存中没有找到要更新的任务', '本机缓存中已没有这个任务。', 'This task is no longer in the local copy.'],
    // A change refused by the data folder, in the interface's language.
    ['数据文件夹只读：可以查看已缓存的任务，但更改无法保存，也不会同步。', '数据文件夹只读：更改无法保存，也不会同步。', 'The data folder is read-only: changes cannot be saved or synced.'],
    ['本机缓存由更新版本的应用写入：可以查看已缓存的任务，但更改无法保存，也不会同步；请使用更新的版本。', '本机缓存由更新版本的应用写入：更改无法保存，也不会同步。', 'The local cache was written by a newer version of the app: changes cannot be saved or synced.'],
    ['something nobody expected', '出现了问题。', 'Something went wrong.'],
  ];
  for (const [core, zh, en] of rows) {
    it(core.slice(0, 50), () => {
      assert.deepEqual(describeError(core, 'zh'), { text: zh, details: technicalDetails(core, 'zh'), raw: core });
      assert.deepEqual(describeError(core, 'en'), { text: en, details: technicalDetails(core, 'en'), raw: core });
    });
  }

  it('writes no Chinese in any English message', () => {
    for (const [key, text] of Object.entries(texts.en)) if (key !== 'languageZh') assert.doesNotMatch(text, cjk, key);
  });
});

describe('plural forms', () => {
  it('uses the singular for one in English only', () => {
    const rows: Array<[number, string, string]> = [
      [0, '0 changes waiting to sync', '0 项更改等待同步'],
      [1, '1 change waiting to sync', '1 项更改等待同步'],
      [2, '2 changes waiting to sync', '2 项更改等待同步'],
    ];
    for (const [count, en, zh] of rows) {
      assert.equal(plural('en', count, 'syncPendingOne', 'syncPending'), en);
      assert.equal(plural('zh', count, 'syncPendingOne', 'syncPending'), zh);
    }
  });
});

describe('the details under a message', () => {
  const busy = '同步失败：新增 Google 任务失败：HTTP 503 Service Unavailable，{"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}}';
  // the core's text → the details in Chinese and in English (null: nothing readable to add)
  const rows: Array<[string, string | null, string | null]> = [
    [busy, '同步失败：新增 Google 任务失败：HTTP 503 Service Unavailable — The service is currently unavailable. (UNAVAILABLE)', 'Sync failed: Creating the Google task failed: HTTP 503 Service Unavailable — The service is currently unavailable. (UNAVAILABLE)'],
    ['刷新 Google token 失败：HTTP 400 Bad Request，{"error":"invalid_grant","error_description":"Token has been expired or revoked."}', '刷新 Google token 失败：HTTP 400 Bad Request — Token has been expired or revoked. (invalid_grant)', 'Refreshing the Google token failed: HTTP 400 Bad Request — Token has been expired or revoked. (invalid_grant)'],
    ['当前网络不可用，已进入离线模式。详情：获取 Google 任务列表失败：无法连接 Google 服务：Could not resolve host: tasks.googleapis.com', '当前网络不可用，已进入离线模式。详情：获取 Google 任务列表失败：无法连接 Google 服务：Could not resolve host: tasks.googleapis.com', 'The network is unavailable; working offline. Details: Reading the Google task lists failed: cannot connect to Google: Could not resolve host: tasks.googleapis.com'],
    ['等待 Google 登录超时，请重新登录', '等待 Google 登录超时，请重新登录', 'Waiting for the Google sign-in timed out; sign in again'],
    ['获取 Google 任务失败：HTTP 502 Bad Gateway，<html><body>upstream</body></html>', '获取 Google 任务失败：HTTP 502 Bad Gateway — <html><body>upstream</body></html>', 'Reading the Google tasks failed: HTTP 502 Bad Gateway — <html><body>upstream</body></html>'],
    ['获取 Google 任务失败：HTTP 500，{}', '获取 Google 任务失败：HTTP 500', 'Reading the Google tasks failed: HTTP 500'],
    ['某个未知的内部错误', '某个未知的内部错误', null],
    ['  ', null, null],
  ];
  for (const [core, zh, en] of rows) {
    it(core.slice(0, 50) || '(blank)', () => {
      assert.equal(technicalDetails(core, 'zh'), zh);
      assert.equal(technicalDetails(core, 'en'), en);
    });
  }

  it('keeps Google\'s raw body out of what is shown, and only in the text to copy', () => {
    for (const lang of ['zh', 'en'] as const) {
      const message = describeSync('error', busy, lang);
      assert.doesNotMatch(`${message.text} ${message.details}`, /\{"error"|"code"/);
      assert.equal(message.raw, busy);
    }
  });

  it('words why Google did not take a change in the interface language', () => {
    assert.equal(rejectionReason('Invalid task title.', 'en'), 'Invalid task title.');
    assert.equal(rejectionReason('更新 Google 任务失败：HTTP 400 Bad Request，{"error":{"message":"Invalid value","status":"INVALID_ARGUMENT"}}', 'en'), 'Updating the Google task failed: HTTP 400 Bad Request — Invalid value (INVALID_ARGUMENT)');
    // A core text the table does not know falls back to the message in the user's words.
    assert.equal(rejectionReason('某个未知的内部错误', 'en'), 'Something went wrong.');
    assert.equal(rejectionReason('', 'zh'), 'Google 拒绝了这次请求。');
  });
});
