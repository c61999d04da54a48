// After a whole run against the stand-in Google (sign-in, a change reaching Google,
// the status reads, sign-out), under the umask many desktops use: every file the
// run left is the user's own, and no secret the stand-in issued, nor the client
// secret, appears in the data folder (cache, queue, log, analytics state), in
// standard error or in any answer or event sent to the page.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/json.h"
#include "common/sqlite.h"
#include "fakes/fake_google_oauth.h"
#include "fakes/fake_google_server.h"
#include "fakes/fake_google_tasks_api.h"
#include "support/temp_dir.h"
#include "twins/platform_twins.h"

namespace vornu::harness {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClientSecret = "test-secret-7f3b";
// Google's refresh tokens begin "1//0": slashes that JSON may escape.
constexpr const char* kRefreshToken = "1//0g-refresh-from-sign-in";

// `text` escaped for JSON `depth` times, slashes included.
std::string escaped(std::string text, int depth) {
  for (int i = 0; i < depth; ++i) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '"' || c == '/') out.push_back('\\');
      out.push_back(c);
    }
    text = std::move(out);
  }
  return text;
}

// The shapes in which Google's error texts have been seen to quote a secret: five
// levels of escaping, the \u0022 and \u003d escapes of Java front ends, escaped
// slashes, single quotes, no quotes, upper-case keys, Bearer with a tab or two blanks.
std::string quoted_in_every_shape(const std::string& access, const std::string& refresh) {
  const std::string q5 = std::string(31, '\\') + "\"";
  return q5 + "access_token" + q5 + ":" + q5 + access + q5 + " \\u0022access_token\\u0022:\\u0022" + access +
         "\\u0022 refresh_token\\u003d" + refresh + "\\u0026x \\\"refresh_token\\\": \\\"" + escaped(refresh, 2) +
         "\\\" 'access_token': '" + access + "' access_token: " + access + " REFRESH_TOKEN=" + refresh +
         " Bearer\t" + access + " Bearer  " + access;
}

TEST(HarnessSecrets, ARunLeavesPrivateFilesAndNoSecretAnywhere) {
  vornu::testing::TempDir dir;
  vornu::testing::FakeGoogleServer server;
  vornu::testing::FakeGoogleOAuth oauth{server};
  vornu::testing::FakeTasksApi tasks{server};
  tasks.add_list("L1", "Inbox");
  oauth.set_refresh_token(kRefreshToken);
  const fs::path data = dir / "data";
  const fs::path errors = dir / "stderr.txt";

  const mode_t old_mask = ::umask(022);
  std::vector<std::string> transcript;  // every line the page would receive
  {
    // Standard error goes to a file through a shell that then becomes the harness.
    testing::ChildProcess child(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH, "--data-dir", data.string(),
         "--google-base", server.base_url(), "--stdio"},
        {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
         "GOOGLE_TASKS_CLIENT_ID=test-client.apps.googleusercontent.com",
         std::string("GOOGLE_TASKS_CLIENT_SECRET=") + kClientSecret, "VORNU_TEST_STDERR=" + errors.string(),
         "http_proxy=", "https_proxy=", "no_proxy=127.0.0.1"});
    ::umask(old_mask);
    ASSERT_TRUE(child.running());
    auto until = [&](const std::function<bool(const json::Json&)>& match) {
      while (auto line = child.read_line()) {
        transcript.push_back(*line);
        auto parsed = json::parse(*line);
        if (parsed && match(*parsed)) return *parsed;
      }
      ADD_FAILURE() << "no matching line came";
      return json::Json(nullptr);
    };
    auto call = [&](const std::string& id, const std::string& cmd, json::Json args = json::Json::object()) {
      child.write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}));
      return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
    };

    child.write_line(json::write(json::Json{{"id", "login"}, {"window", "main"}, {"cmd", "google_oauth_login"}, {"args", json::Json::object()}}));
    const auto open = until([](const json::Json& j) { return j.contains("open"); });
    RecordingOpener opener;
    vornu::testing::FakeBrowser browser(opener);
    ASSERT_TRUE(opener.open_url(open["open"].get<std::string>()));
    const auto login = until([](const json::Json& j) { return j.contains("id") && j["id"] == "login"; });
    ASSERT_TRUE(login.contains("ok")) << json::write(login);

    ASSERT_TRUE(call("c", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Buy milk"}}}}).contains("ok"));
    EXPECT_EQ(call("sync", "sync_google_now", {{"trigger", "manual"}})["ok"]["status"], "ok");
    // Google's error text quoting the token inside a JSON string, escaped quotes and
    // all: the pass's message, the queue's last error and the log carry it redacted.
    const auto issued = oauth.issued_access_tokens();
    ASSERT_FALSE(issued.empty());
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400,
                         R"({"error":{"code":400,"message":"rejected {\"access_token\": \")" + issued.back() +
                             R"(\", \"token_type\": \"Bearer\"}"}})");
    ASSERT_TRUE(call("c2", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Refused"}}}}).contains("ok"));
    EXPECT_EQ(call("sync2", "sync_google_now", {{"trigger", "manual"}})["ok"]["status"], "error");
    // The same in every shape Google has been seen to quote a secret in, as the
    // message of a JSON body and as a body that is no JSON at all.
    const std::string shapes = quoted_in_every_shape(oauth.issued_access_tokens().back(), kRefreshToken);
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400,
                         json::write(json::Json{{"error", {{"code", 400}, {"message", shapes}}}}));
    ASSERT_TRUE(call("c3", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "Shapes"}}}}).contains("ok"));
    EXPECT_TRUE(call("sync3", "sync_google_now", {{"trigger", "manual"}}).contains("ok"));
    tasks.failures().add([](const httplib::Request& r) { return r.method == "POST"; }, 400, shapes);
    ASSERT_TRUE(call("c4", "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", "No JSON"}}}}).contains("ok"));
    EXPECT_TRUE(call("sync4", "sync_google_now", {{"trigger", "manual"}}).contains("ok"));
    for (const char* read : {"google_auth_status", "sync_queue_status", "sync_cached_snapshot", "google_task_lists"}) {
      EXPECT_TRUE(call(read, read).contains("ok")) << read;
    }
    EXPECT_TRUE(call("out", "google_sign_out").contains("ok"));
    child.close_stdin();
    while (auto line = child.read_line(std::chrono::seconds(5))) transcript.push_back(*line);
    EXPECT_EQ(child.wait(), 0);
  }

  // The refresh token's tail: in it, escaped at any depth or not.
  std::vector<std::string> secrets = {kClientSecret, "0g-refresh-from-sign-in"};
  for (const auto& token : oauth.issued_access_tokens()) secrets.push_back(token);
  for (const auto& exchange : oauth.exchanges()) {
    for (const auto& [name, value] : exchange.form) {
      if (name == "code" || name == "code_verifier") secrets.push_back(value);
    }
  }
  ASSERT_GE(secrets.size(), 5u) << "the sign-in issued no token, code or verifier";

  std::vector<std::pair<std::string, std::string>> places;  // (where, bytes)
  std::string page;
  for (const auto& line : transcript) page += line + "\n";
  places.emplace_back("the lines sent to the page", page);
  places.emplace_back("standard error", vornu::testing::read_file(errors));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (entry.is_directory()) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << entry.path();
      continue;
    }
    ++files;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    places.emplace_back(entry.path().string(), vornu::testing::read_file(entry.path()));
  }
  struct stat top {};
  ASSERT_EQ(::stat(data.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0700u);
  EXPECT_GE(files, 2u) << "the run left no cache or log to check";

  for (const auto& secret : secrets) {
    for (const auto& [where, bytes] : places) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << "\"" << secret << "\" appears in " << where;
    }
  }
}

// ---- Every encoding of every secret the run holds ----

std::string base64(std::string_view bytes, bool url) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out.push_back(j <= n ? alphabet[group >> (18 - 6 * j) & 63] : url ? '\0' : '=');
  }
  std::erase(out, '\0');
  return out;
}

// The first, second or last third of a text.
std::string third(const std::string& text, std::size_t which) {
  const std::size_t size = text.size() / 3;
  return which < 2 ? text.substr(which * size, size) : text.substr(2 * size);
}

// What a reader recovers from a text: line breaks (raw, or JSON's \n and \r at any depth)
// and the blanks after them taken out, %xx, \uXXXX and \/ undone.
std::string as_read(std::string_view text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  bool joined = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t slashes = 0;
    while (i + slashes < text.size() && text[i + slashes] == '\\') ++slashes;
    const char next = i + slashes < text.size() ? text[i + slashes] : '\0';
    if (text[i] == '\n' || text[i] == '\r' || (slashes > 0 && (next == 'n' || next == 'r'))) {
      i += slashes > 0 ? slashes + 1 : 1;
      joined = true;
      continue;
    }
    if (joined && (text[i] == ' ' || text[i] == '\t' || (slashes > 0 && next == 't'))) {
      i += slashes > 0 ? slashes + 1 : 1;
      continue;
    }
    joined = false;
    if (slashes > 0 && next == '/') {
      out.push_back('/');
      i += slashes + 1;
    } else if (slashes > 0 && next == 'u' && i + slashes + 5 <= text.size() && hex(text[i + slashes + 1]) == 0 &&
               hex(text[i + slashes + 2]) == 0 && hex(text[i + slashes + 3]) >= 0 && hex(text[i + slashes + 4]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + slashes + 3]) * 16 + hex(text[i + slashes + 4])));
      i += slashes + 5;
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 3;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Every run of base64 in a text decoded (either alphabet, from each of its first four
// characters, since a run may start inside a group): a secret encoded anywhere in it
// comes out whole in one of them.
std::vector<std::string> base64_decodings(std::string_view text) {
  auto value = [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && value(text[end]) >= 0) ++end;
    if (end - i >= 12) {
      for (std::size_t shift = 0; shift < 4; ++shift) {
        std::string bytes;
        std::uint32_t bits = 0;
        int held = 0;
        for (std::size_t k = i + shift; k < end; ++k) {
          bits = bits << 6 | static_cast<std::uint32_t>(value(text[k]));
          held += 6;
          if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>(bits >> held & 0xFF));
          }
        }
        out.push_back(std::move(bytes));
      }
    }
    i = end + 1;
  }
  return out;
}

// Where `secret` can be read in `bytes`, or "".
std::string leak_of(const std::string& secret, const std::string& bytes) {
  const std::string read = as_read(bytes);
  if (read.find(secret) != std::string::npos) return "as it is";
  for (const std::string& decoded : base64_decodings(read)) {
    if (decoded.find(secret) != std::string::npos) return "in base64";
  }
  return "";
}

// A harness run driven over its standard input and output, every line it sends kept.
class HarnessRun {
 public:
  HarnessRun(const fs::path& home, const fs::path& data, const std::string& base_url)
      : errors_(home / "stderr.txt"),
        child_({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$VORNU_TEST_STDERR\"", VORNU_HARNESS_PATH, "--data-dir",
                data.string(), "--google-base", base_url, "--stdio"},
               {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                std::string("GOOGLE_TASKS_CLIENT_ID=") + kClientId, std::string("GOOGLE_TASKS_CLIENT_SECRET=") + kClientSecret,
                "VORNU_TEST_STDERR=" + errors_.string(), "http_proxy=", "https_proxy=", "no_proxy=127.0.0.1"}) {}

  static constexpr const char* kClientId = "test-client.apps.googleusercontent.com";

  json::Json until(const std::function<bool(const json::Json&)>& match) {
    while (auto line = child_.read_line()) {
      transcript_ += *line + "\n";
      auto parsed = json::parse(*line);
      if (parsed && match(*parsed)) return *parsed;
    }
    ADD_FAILURE() << "no matching line came";
    return json::Json(nullptr);
  }
  json::Json call(const std::string& id, const std::string& cmd, json::Json args = json::Json::object()) {
    child_.write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", cmd}, {"args", args}}));
    return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
  }
  // A sign-in through the stand-in's consent page: its answer line.
  json::Json sign_in(const std::string& id) {
    child_.write_line(json::write(json::Json{{"id", id}, {"window", "main"}, {"cmd", "google_oauth_login"},
                                             {"args", json::Json::object()}}));
    const auto open = until([](const json::Json& j) { return j.contains("open"); });
    RecordingOpener opener;
    vornu::testing::FakeBrowser browser(opener);
    EXPECT_TRUE(opener.open_url(open["open"].get<std::string>()));
    return until([&](const json::Json& j) { return j.contains("id") && j["id"] == id; });
  }
  void quit() {
    child_.close_stdin();
    while (auto line = child_.read_line(std::chrono::seconds(5))) transcript_ += *line + "\n";
    EXPECT_EQ(child_.wait(), 0);
  }
  const std::string& transcript() const { return transcript_; }
  std::string errors() const { return vornu::testing::read_file(errors_); }

 private:
  fs::path errors_;
  testing::ChildProcess child_;
  std::string transcript_;
};

// Google's answers echo every secret the run holds (the tokens, the client secret, the
// sign-in's code and PKCE verifier) in every encoding below; a refused sign-in's answer
// echoes its code and verifier. None can be read back from the pass's answers, the
// refused sign-in's answer, the queue's last_error in the cache file, the diagnostic
// log or anything else the run leaves, decoded as a reader would.
TEST(HarnessSecrets, EverySecretInEveryEncodingStaysOutOfEveryOutput) {
  vornu::testing::TempDir dir;
  vornu::testing::FakeGoogleServer server;
  vornu::testing::FakeGoogleOAuth oauth{server};
  vornu::testing::FakeTasksApi tasks{server};
  tasks.add_list("L1", "Inbox");
  oauth.set_refresh_token(kRefreshToken);
  const fs::path data = dir / "data";

  auto json_body = [](const std::string& message) {
    return json::write(json::Json{{"error", {{"code", 400}, {"message", message}}}});
  };
  auto raw_json_body = [](const std::string& message) { return R"({"error":{"code":400,"message":")" + message + "\"}}"; };
  auto each_char = [](const std::string& secret, const std::function<std::string(char)>& as) {
    std::string out;
    for (char c : secret) out += as(c);
    return out;
  };
  auto hex = [](char c, const char* format) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(static_cast<unsigned char>(c)));
    return std::string(buffer);
  };
  struct Shape {
    const char* name;
    std::function<std::string(const std::string& secret)> echo;  // one secret as the shape writes it
    std::function<std::string(const std::string& echoes)> body;  // Google's answer around the echoes
  };
  const Shape shapes[] = {
      {"split over lines in JSON text (\\n)",
       [](const std::string& s) { return third(s, 0) + "\n" + third(s, 1) + "\n" + third(s, 2) + " "; }, json_body},
      {"header folding",
       [](const std::string& s) { return "X-Echo: " + third(s, 0) + "\r\n " + third(s, 1) + "\r\n\t" + third(s, 2) + "\r\n"; },
       [](const std::string& e) { return e; }},
      {"lines of an HTML <pre>",
       [](const std::string& s) {
         std::string out;
         for (std::size_t i = 0; i < s.size(); i += 4) out += s.substr(i, 4) + "\n";
         return out;
       },
       [](const std::string& e) { return "<html><body><pre>\n" + e + "</pre></body></html>"; }},
      {"base64, at each place in a group",
       [](const std::string& s) { return base64(s, false) + " " + base64("x" + s, false) + " " + base64("xy" + s, false) + " "; },
       json_body},
      {"base64url, at each place in a group",
       [](const std::string& s) { return base64(s, true) + " " + base64("x" + s, true) + " " + base64("xy" + s, true) + " "; },
       json_body},
      {"an Authorization: Basic echo",
       [](const std::string& s) { return "Authorization: Basic " + base64(std::string(HarnessRun::kClientId) + ":" + s, false) + "\n"; },
       [](const std::string& e) { return e; }},
      {"URL-encoded in lower case",
       [&](const std::string& s) {
         return "form=" + each_char(s, [&](char c) { return std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : hex(c, "%%%02x"); }) + "&";
       },
       json_body},
      {"written with \\u002F",
       [&](const std::string& s) { return each_char(s, [](char c) { return c == '/' ? std::string("\\u002F") : std::string(1, c); }) + " "; },
       raw_json_body},
      {"every character as \\uXXXX",
       [&](const std::string& s) { return each_char(s, [&](char c) { return hex(c, "\\u%04X"); }) + " "; }, raw_json_body},
  };

  std::vector<std::string> secrets = {kClientSecret, kRefreshToken};
  std::string transcript, errors;
  std::vector<std::pair<std::string, std::string>> places;  // (where, bytes)
  auto last_error_of = [&](const std::string& title) -> std::string {
    auto cache = sqlite::Database::open(data / "google_tasks_cache.sqlite3", 0, 0x00000001 /* SQLITE_OPEN_READONLY */);
    if (!cache) return "open: " + cache.error();
    auto stmt = cache->prepare("SELECT last_error FROM pending_queue WHERE task_title = ?1");
    if (!stmt || !stmt->bind_all(title) || !stmt->step().value_or(false)) return "no row";
    return stmt->optional_text(0).value_or(std::nullopt).value_or("NULL");
  };
  {
    HarnessRun run(dir.path(), data, server.base_url());
    const auto login = run.sign_in("login");
    ASSERT_TRUE(login.contains("ok")) << json::write(login);
    for (const auto& token : oauth.issued_access_tokens()) secrets.push_back(token);
    for (const auto& exchange : oauth.exchanges()) {
      for (const auto& [name, value] : exchange.form) {
        if (name == "code" || name == "code_verifier") secrets.push_back(value);
      }
    }
    ASSERT_EQ(secrets.size(), 5u) << "the sign-in issued no token, code or verifier";

    int n = 0;
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.name);
      std::string echoes;
      for (const auto& secret : secrets) echoes += shape.echo(secret);
      // The row's first send refused (the next pass's goes through, before the next shape's row).
      const std::string id = std::to_string(n++);
      const std::string title = "shape-" + id + "-";
      tasks.failures().add(
          [title](const httplib::Request& r) { return r.method == "POST" && r.body.find(title) != std::string::npos; },
          400, shape.body(echoes));
      ASSERT_TRUE(run.call("c" + id, "sync_create_task", {{"input", {{"task_list_id", "L1"}, {"title", title}}}})
                      .contains("ok"));
      const auto pass = run.call("s" + id, "sync_google_now", {{"trigger", "manual"}});
      ASSERT_TRUE(pass.contains("ok"));
      EXPECT_EQ(pass["ok"]["status"], "error");
      EXPECT_NE(pass["ok"]["message"].get<std::string>().find("[redacted]"), std::string::npos)
          << "Google's answer reached the pass's message: " << pass["ok"]["message"];
      // The row keeps it, redacted, as its last error; the files as they are now are read too.
      EXPECT_NE(last_error_of(title).find("[redacted]"), std::string::npos) << last_error_of(title);
      for (const char* file : {"google_tasks_cache.sqlite3", "google_tasks_cache.sqlite3-wal", "pelmarinth-diagnostic.jsonl"}) {
        if (fs::exists(data / file)) places.emplace_back(std::string(file) + " after " + shape.name, vornu::testing::read_file(data / file));
      }
    }
    EXPECT_TRUE(run.call("q", "sync_queue_status").contains("ok"));

    // A sign-in Google refuses, its answer quoting the code and the verifier it was sent.
    std::mutex mutex;
    std::vector<std::string> sent;
    server.set_grant_handler("authorization_code", [&](const vornu::testing::FakeGoogleServer::Call& call) {
      std::string echoes;
      for (const auto& [name, value] : vornu::testing::ordered_form_pairs(call.req.body)) {
        if (name != "code" && name != "code_verifier") continue;
        {
          std::lock_guard lock(mutex);
          sent.push_back(value);
        }
        echoes += name + "=" + value + " ";
        for (const Shape& shape : shapes) echoes += shape.echo(value);
      }
      call.res.status = 400;
      call.res.set_content(json::write(json::Json{{"error", "invalid_grant"}, {"error_description", echoes}}),
                           "application/json");
    });
    const auto refused = run.sign_in("login-2");
    ASSERT_TRUE(refused.contains("err")) << json::write(refused).substr(0, 400);
    EXPECT_NE(json::write(refused).find("[redacted]"), std::string::npos) << json::write(refused);
    {
      std::lock_guard lock(mutex);
      ASSERT_EQ(sent.size(), 2u);
      secrets.insert(secrets.end(), sent.begin(), sent.end());
    }
    run.quit();
    transcript = run.transcript();
    errors = run.errors();
  }

  places.emplace_back("the lines sent to the page", transcript);
  places.emplace_back("standard error", errors);
  bool log_seen = false;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    log_seen = log_seen || entry.path().filename() == "pelmarinth-diagnostic.jsonl";
    places.emplace_back(entry.path().string(), vornu::testing::read_file(entry.path()));
  }
  EXPECT_TRUE(log_seen) << "the run left no diagnostic log to read";
  for (const auto& secret : secrets) {
    for (const auto& [where, bytes] : places) {
      const std::string leak = leak_of(secret, bytes);
      EXPECT_EQ(leak, "") << "\"" << secret << "\" can be read " << leak << " in " << where;
    }
  }
}

}  // namespace
}  // namespace vornu::harness
