#pragma once
// A dispatcher over recording bodies: every command's body records the values it was
// handed and answers {"ok": NAME}; records decode to their JSON value.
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
#include "lib/dispatcher.h"
#include "shell/headless_shell.h"

namespace vornu::lib::testing {

struct TestRecord {
  json::Json value;
};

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

inline std::string render(const ArgValue& value) {
  struct Renderer {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(const std::string& s) const { return json::write(json::Json(s)); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::uint32_t n) const { return std::to_string(n); }
    std::string operator()(const json::Json& j) const { return "any:" + json::write(j); }
    std::string operator()(const std::vector<std::string>& v) const { return json::write(json::Json(v)); }
    std::string operator()(const std::shared_ptr<shell::Channel>& c) const {
      return "channel:" + std::to_string(c->id());
    }
    std::string operator()(const std::shared_ptr<void>& r) const {
      if (!r) return "none";
      return "record:" + json::write(static_cast<TestRecord*>(r.get())->value);
    }
  };
  return std::visit(Renderer{}, value);
}

class RecordingBodies {
 public:
  RecordingBodies() : table(std::make_shared<CommandBodies>()) {
    auto shared = shared_;
    for (const auto& info : command_table()) {
      const std::string name(info.name);
      table->bodies[name] = [shared, name](Call& call) -> Result<json::OrderedJson> {
        std::function<void(const std::string&)> hook;
        {
          std::lock_guard lock(shared->mutex);
          hook = shared->hook;
        }
        if (hook) hook(name);
        Recorded r;
        r.command = call.command;
        r.window = call.window_label;
        for (const auto& v : call.args) r.values.push_back(render(v));
        r.had_state = call.google_state != nullptr;
        r.thread = std::this_thread::get_id();
        {
          std::lock_guard lock(shared->mutex);
          shared->records.push_back(std::move(r));
        }
        json::OrderedJson answer = json::OrderedJson::object();
        answer["ok"] = name;
        return answer;
      };
    }
    for (auto record : {kCreateTaskInput, kUpdateTaskInput, kMoveTaskInput, kMutationOptions,
                        kUpdateCalendarEventInput, kGoogleProxyConfig}) {
      table->decoders[std::string(record)] = [record](std::string_view command, std::string_view key,
                                                      const json::Json& args) -> Result<std::shared_ptr<void>> {
        const json::Json& value = args.at(std::string(key));
        if (!value.is_object()) {
          return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                      "`: not a " + std::string(record));
        }
        return std::shared_ptr<void>(std::make_shared<TestRecord>(TestRecord{value}));
      };
    }
    table->google_state = [](shell::Shell&) -> std::shared_ptr<void> { return std::make_shared<int>(1); };
  }
  std::shared_ptr<CommandBodies> table;
  // Runs inside a body before it records (tests hold a body here).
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
