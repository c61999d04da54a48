// The sender page over plain HTTP on 127.0.0.1, for the browser test of its script:
// every request goes through serve_sender_page as the vrnmetrics address of its
// path, with analytics on. Arguments: the tag library's origin (also the collection
// source). Prints "PORT <n>" and serves until killed.
#include <httplib.h>

#include <cstdio>
#include <string>

#include "analytics/analytics_service.h"
#include "analytics/sender_page.h"
#include "analytics/sender_settings.h"

int main(int argc, char** argv) {
  using namespace vornu;
  if (argc != 2) {
    std::fprintf(stderr, "usage: vornu_sender_page_server TAG_ORIGIN\n");
    return 2;
  }
  analytics::AnalyticsHost host;
  host.sender = analytics::make_sender_settings("G-PAGETEST01", argv[1], argv[1], "https://vornu.app/desktop");
  auto service = analytics::new_analytics_service(host);
  {
    auto guard = service->state_lock.lock();
    service->state.persisted.enabled = true;
    service->state.persisted.epoch = std::string(32, 'P');
  }
  httplib::Server server;
  auto serve = [service](const httplib::Request& req, httplib::Response& res) {
    shell::SchemeRequest request;
    request.method = req.method;
    request.uri = "vrnmetrics://localhost" + req.target;
    const auto answer = analytics::serve_sender_page(*service, request);
    res.status = answer.status;
    std::string type = "text/plain";
    for (const auto& [name, value] : answer.headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(answer.body, type);
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
