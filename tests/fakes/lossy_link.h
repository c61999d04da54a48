#pragma once
// A loopback front for a stand-in server that passes each request through on a
// connection of its own, except those a test scripts to lose: such a request is
// delivered and answered behind the link (the server acts on it), and then the
// client's connection is closed without a reply, reset, or given half of the reply,
// the ways an answer is lost on Wi-Fi, behind a NAT or a proxy.
//
//   LossyLink link(google.port());
//   ctx.endpoints.google = link.endpoints();
//   link.lose(LossyLink::inserts_into("L"), LossyLink::Loss::kReset);
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/endpoints.h"
#include "fakes/loopback_listener.h"

namespace vornu::testing {

class LossyLink {
 public:
  enum class Loss {
    kClose,       // the connection closed without a byte of the answer
    kReset,       // the connection reset (RST) without a byte of the answer
    kHalfAnswer,  // the answer's head and half of its body, then closed
    kInterimThenClose,  // "102 Processing", then closed without the final answer
  };
  using Test = std::function<bool(const std::string& method, const std::string& path)>;

  explicit LossyLink(int upstream_port);
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;

  int port() const { return listener_.port(); }
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  // The stand-in's endpoints, reached through the link.
  GoogleEndpoints endpoints() const;

  // The next `count` requests for which `test` holds (method, path without the query)
  // are performed and their answers lost so. With `only_on_a_kept_connection`, only
  // requests that are not the first on their connection count: a kept connection that
  // dies under a request is what makes an HTTP client send it again on its own.
  void lose(Test test, Loss loss, int count = 1, bool only_on_a_kept_connection = false);
  // Whether the client's connection stays open for its next request (as Google's do)
  // rather than being closed after each answer ("Connection: close"). Off by default.
  void set_keep_alive(bool keep);
  // Forgets every rule not used up.
  void clear();
  // How many answers were lost so far.
  int lost() const;

  // POST /tasks/v1/lists/<list>/tasks: a task insert into the list.
  static Test inserts_into(std::string list);
  // Any request under /tasks/v1/.
  static Test any_tasks_request();

 private:
  struct Rule {
    Test test;
    Loss loss;
    int count;
    bool only_on_a_kept_connection = false;
  };
  void serve(int client);
  // Serves one request of `client` (`nth` on its connection, from 0), read from
  // `pending` and the socket; false when the connection is to end.
  bool serve_one(int client, std::string& pending, int nth);
  bool take_loss(const std::string& method, const std::string& path, bool kept, Loss& loss);

  int upstream_port_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  int lost_ = 0;
  bool keep_alive_ = false;
  LoopbackListener listener_;  // last: its threads stop before the rest goes
};

}  // namespace vornu::testing
