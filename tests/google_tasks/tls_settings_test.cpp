// TLS verification stays on: a stand-in HTTPS server (openssl s_server with a
// throwaway certificate for Google's token host) is refused until the endpoints'
// test-only CA file names its certificate, and only under the right host name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/loopback_socket.h"
#include "google_tasks/google_request.h"
#include "support/google_failure_testing.h"
#include "support/temp_dir.h"

namespace vornu::google_tasks {
namespace {

// Runs an HTTPS server as a child process on a free loopback port and sends it requests through
// the real HTTP client. The probe here opens and drops a connection; TlsServer uses it to wait for
// the child and to tell whether it still listens. fetch() keeps the real host name in the URL
// while the connection goes to loopback, so the certificate is checked against that name.
bool accepts_connections(int port) {
  const int fd = testing::connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

class TlsServer {
 public:
  explicit TlsServer(const testing::TempDir& dir) : port_(testing::unused_loopback_port()) {
    cert_ = (dir / "cert.pem").string();
    key_ = (dir / "key.pem").string();
    // The certificate is self-signed, so the same file can later serve as the CA file. -nodes
    // leaves the key without a passphrase, which the server would otherwise ask for.
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=oauth2.googleapis.com "
                                  "-addext subjectAltName=DNS:oauth2.googleapis.com -keyout '" +
                                  key_ + "' -out '" + cert_ + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) return;
    pid_ = ::fork();
    // execlp returns only on failure. _exit then ends the child without running the exit handlers
    // and stdio flushes it inherited from the test process.
    if (pid_ == 0) {
      const std::string port = std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", port.c_str(), "-cert", cert_.c_str(), "-key",
               key_.c_str(), "-www", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 200 waits of 25 ms, about 5 seconds, for the child to listen.
    for (int i = 0; i < 200 && !accepts_connections(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TlsServer() {
    // Without this check a pid of -1 would make kill signal every process it may reach. waitpid
    // reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && accepts_connections(port_); }
  int port() const { return port_; }
  const std::string& cert() const { return cert_; }

 private:
  int port_;
  pid_t pid_ = -1;
  std::string cert_, key_;
};

Status fetch(const std::string& host, const std::string& ca_file, int port) {
  HttpClient::Settings settings;
  settings.proxy.kind = ProxyRoute::Kind::kDirect;
  settings.ca_file = ca_file;
  settings.connect_to = host + ":443:127.0.0.1:" + std::to_string(port);
  auto client = HttpClient::create(settings);
  if (!client) return fail(client.error());
  PreparedRequest request;
  request.method = "GET";
  request.url = "https://" + host + "/";
  return text_only(send_google_request(**client, request, label::kRefreshToken));
}

TEST(TlsSettings, VerificationStaysOn) {
  // The test command installs openssl; without it this check cannot run and must fail.
  ASSERT_EQ(std::system("command -v openssl >/dev/null 2>&1"), 0) << "openssl is not installed";
  testing::TempDir dir;
  TlsServer server(dir);
  ASSERT_TRUE(server.running()) << "openssl s_server did not start";

  auto untrusted = fetch("oauth2.googleapis.com", "", server.port());
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("刷新 Google token 失败：无法连接 Google 服务：")) << untrusted.error();

  EXPECT_TRUE(fetch("oauth2.googleapis.com", server.cert(), server.port()).has_value());

  // The CA file is the one that just worked, so the host name alone causes this refusal.
  auto wrong_host = fetch("www.googleapis.com", server.cert(), server.port());
  ASSERT_FALSE(wrong_host.has_value()) << "the certificate names another host";
  EXPECT_TRUE(wrong_host.error().starts_with("刷新 Google token 失败：无法连接 Google 服务：")) << wrong_host.error();
}

}  // namespace
}  // namespace vornu::google_tasks
