#pragma once
// Declarations over recording bodies: every body records the values it was handed
// and answers {"ok": NAME}; records decode to their JSON value.
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/app_handle.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "shell/headless_shell.h"

namespace vornu::lib::testing {

// A record argument: any JSON object; other values fail with "not a TestRecord".
struct TestRecord {
  json::Json value;
};
// A value the shell manages, for the declarations that take managed state.
struct TestState {
  int id = 1;
};

}  // namespace vornu::lib::testing

template <>
struct vornu::lib::ArgumentDecoder<vornu::lib::testing::TestRecord> {
  static Result<testing::TestRecord> decode(const json::Json& value) {
    if (!value.is_object()) return fail("not a TestRecord");
    return testing::TestRecord{value};
  }
};

namespace vornu::lib::testing {

struct Recorded {
  std::string command;
  std::string window;
  std::vector<std::string> values;  // the JSON arguments, rendered
  bool had_state = false;
  std::thread::id thread;
};

struct Answer {
  bool ok = false;
  std::string text;
};

// How a value reaches a recording body, as Recorded keeps it.
struct Rendered {
  Recorded& r;
  void operator()(AppHandle&) const {}
  void operator()(shell::Shell&) const {}
  void operator()(const CallingWindow& w) const { r.window = w.label; }
  void operator()(TestState&) const { r.had_state = true; }
  void operator()(const std::string& s) const { r.values.push_back(json::write(json::Json(s))); }
  void operator()(bool b) const { r.values.push_back(b ? "true" : "false"); }
  void operator()(std::uint32_t n) const { r.values.push_back(std::to_string(n)); }
  void operator()(const json::Json& j) const { r.values.push_back("any:" + json::write(j)); }
  void operator()(const std::vector<std::string>& v) const { r.values.push_back(json::write(json::Json(v))); }
  void operator()(const std::shared_ptr<shell::Channel>& c) const {
    r.values.push_back("channel:" + std::to_string(c->id()));
  }
  void operator()(const TestRecord& t) const { r.values.push_back("record:" + json::write(t.value)); }
  template <class T>
  void operator()(const std::optional<T>& o) const {
    if (o) {
      (*this)(*o);
    } else {
      r.values.push_back("none");
    }
  }
};

// Declarations whose bodies record the values they were handed and answer {"ok": NAME}.
class RecordingBodies {
 public:
  // A declaration of `name` over the recording body.
  template <class... Sources>
  Command declare(std::string_view name, Mode mode, Sources... sources) {
    auto shared = shared_;
    std::string command_name(name);
    auto body = [shared, command_name](auto&&... values) -> Result<json::OrderedJson> {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(shared->mutex);
        hook = shared->hook;
      }
      if (hook) hook(command_name);
      Recorded r;
      r.command = command_name;
      (Rendered{r}(values), ...);
      r.thread = std::this_thread::get_id();
      {
        std::lock_guard lock(shared->mutex);
        shared->records.push_back(std::move(r));
      }
      json::OrderedJson answer = json::OrderedJson::object();
      answer["ok"] = command_name;
      return answer;
    };
    return command(name, mode, body, sources...);
  }

  // Runs inside every body before it records (tests hold a body here).
  void set_hook(std::function<void(const std::string& command)> hook) {
    std::lock_guard lock(shared_->mutex);
    shared_->hook = std::move(hook);
  }
  std::vector<Recorded> records() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->records;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::vector<Recorded> records;
    std::function<void(const std::string&)> hook;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Makes a call straight to the dispatcher (as the shell would after its check) and
// collects the answer.
class PendingAnswer {
 public:
  shell::Reply::Deliver deliver() {
    auto shared = shared_;
    return [shared](bool ok, std::string text) {
      {
        std::lock_guard lock(shared->mutex);
        shared->answers.push_back(Answer{ok, std::move(text)});
        shared->threads.push_back(std::this_thread::get_id());
      }
      shared->cv.notify_all();
    };
  }
  // Waits for the first answer.
  Answer get() {
    std::unique_lock lock(shared_->mutex);
    shared_->cv.wait(lock, [&] { return !shared_->answers.empty(); });
    return shared_->answers.front();
  }
  std::thread::id thread() {
    get();
    std::lock_guard lock(shared_->mutex);
    return shared_->threads.front();
  }
  bool ready() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->answers.empty();
  }
  int deliveries() const {
    std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->answers.size());
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;
    std::vector<std::thread::id> threads;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

inline shell::InvokeRequest make_request(shell::Shell& shell, const std::string& window,
                                         const std::string& command, shell::Payload payload, PendingAnswer& answer) {
  shell::InvokeRequest request;
  request.command = command;
  request.window_label = window;
  request.webview_label = window;
  request.payload = std::move(payload);
  request.reply = std::make_shared<shell::Reply>(answer.deliver());
  request.shell = &shell;
  return request;
}

}  // namespace vornu::lib::testing
