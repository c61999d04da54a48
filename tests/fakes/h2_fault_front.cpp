/*
 * Ends TLS with a certificate made for the run and carries requests on to a plain HTTP port,
 * unless a scripted fault refuses them, drops their answer or sends a GOAWAY. serve() handles one
 * accepted socket: ALPN picks the protocol, and a Connection then runs a blocking HTTP/1.1 loop or
 * an nghttp2 session. In a session, relay threads carry finished requests on, queue the answers
 * under a mutex and wake the poll loop through an eventfd, so only the connection's own thread
 * touches nghttp2. Connections share the faults and the log under mutex_.
 */
#include "fakes/h2_fault_front.h"

#include <fcntl.h>
#include <httplib.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include "fakes/fake_product_server.h"

namespace vornu::testing {
// Named, not anonymous: the unity build joins this file to the other stand-ins.
namespace fault_front {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 502;
  Headers headers;
  std::string body;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// These headers describe one connection's framing. The body is read whole and framed anew on the
// other side, so an old length or transfer coding could contradict it, and HTTP/2 forbids the
// connection-specific ones.
bool hop_by_hop(const std::string& name) {
  const std::string n = lower(name);
  return n == "connection" || n == "keep-alive" || n == "transfer-encoding" || n == "content-length" ||
         n == "te" || n == "upgrade" || n == "proxy-connection";
}

// One request carried on to the stand-in's plain port as it came (the body still
// compressed, the path not re-encoded); a 502 when the stand-in does not answer.
Reply relay(int port, const std::string& method, const std::string& path, const Headers& headers,
            const std::string& body) {
  // Each call has a client and a connection of its own, so relays on several threads can run side
  // by side.
  httplib::Client client("127.0.0.1", port);
  client.set_decompress(false);
  client.set_url_encode(false);
  client.set_keep_alive(false);
  client.set_read_timeout(30, 0);
  httplib::Request request;
  request.method = method;
  request.path = path;
  bool asks_encoding = false;
  for (const auto& [name, value] : headers) {
    if (hop_by_hop(name)) continue;
    asks_encoding = asks_encoding || lower(name) == "accept-encoding";
    request.headers.emplace(name, value);
  }
  // cpp-httplib asks for compression itself otherwise.
  if (!asks_encoding) request.headers.emplace("Accept-Encoding", "identity");
  request.body = body;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  Reply reply;
  if (!client.send(request, response, error)) {
    reply.body = "the stand-in did not answer";
    return reply;
  }
  reply.status = response.status;
  for (const auto& [name, value] : response.headers) {
    // HTTP/2 does not allow upper case in header names, so they are lowered here for both
    // protocols.
    if (!hop_by_hop(name)) reply.headers.emplace_back(lower(name), value);
  }
  reply.body = std::move(response.body);
  return reply;
}

const char* action_name(H2FaultFront::Action action) {
  switch (action) {
    case H2FaultFront::Action::kRefuse: return "refused";
    case H2FaultFront::Action::kResetAfterForward: return "reset";
    case H2FaultFront::Action::kGoAwayBelow: return "goaway";
  }
  return "?";
}

// A peer that went away makes a write fail, not this process end.
void block_sigpipe() {
  // The mask belongs to the calling thread and passes to threads it starts later, so the relay
  // threads of a connection have it too.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The client's offer is a run of names, each after a length byte: with "h2" and "http/1.1" the
// lengths stand at offsets 0 and 3. The outer loop follows this side's preference, so h2 wins
// whatever the client's order. When only HTTP/1.1 is offered, the first wanted name is empty and
// skipped.
int select_protocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                    unsigned int inlen, void* arg) {
  const bool http2 = *static_cast<const H2FaultFront::Offers*>(arg) == H2FaultFront::Offers::kHttp2AndHttp1;
  for (const std::string_view want : {std::string_view(http2 ? "h2" : ""), std::string_view("http/1.1")}) {
    for (unsigned int i = 0; !want.empty() && i < inlen; i += 1 + in[i]) {
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), in[i]) == want) {
        *out = in + i + 1;
        *outlen = in[i];
        return SSL_TLSEXT_ERR_OK;
      }
    }
  }
  // No common name is not an error: the handshake goes on without ALPN and serve() takes the
  // connection as HTTP/1.1.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace fault_front

// One TLS connection: HTTP/1.1 served in turn, or an HTTP/2 session whose streams are
// carried on by threads of their own and answered from this connection's thread.
struct H2FaultFront::Connection {
  using Headers = fault_front::Headers;
  using Reply = fault_front::Reply;

  // A request as it is gathered, then its answer. Its address must hold until the stream closes,
  // because nghttp2 hands it back to read_body() as the body's source.
  struct Stream {
    std::string method, path, authority;
    Headers headers;
    std::string body;
    Reply reply;
    std::size_t sent = 0;  // of reply.body
  };

  // Both protocols share one counter, so the connection after "h2#3" may be "http/1.1#4".
  Connection(H2FaultFront& front, int fd, SSL* ssl, bool http2)
      : front(front), fd(fd), ssl(ssl), prefix((http2 ? "h2#" : "http/1.1#") + std::to_string(++front.connections_) + " ") {}
  ~Connection() {
    for (auto& relay : relays) relay.join();
    if (session != nullptr) nghttp2_session_del(session);
    if (wake >= 0) ::close(wake);
  }

  // --- HTTP/1.1 ---

  void serve_http1() {
    std::string buffer;
    char chunk[16384];
    auto fill = [&] {
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return;
      }
      std::string method, path;
      Headers headers;
      std::size_t length = 0;
      bool close_after = false;
      std::size_t line_start = 0;
      // The bound still lets in the last header, whose line end is where the blank-line mark
      // starts. For "A: 1" at the start of the buffer, end is 4 and the line end at 4 is taken;
      // the next search finds 6 and the loop stops.
      for (std::size_t line_end; (line_end = buffer.find("\r\n", line_start)) <= end; line_start = line_end + 2) {
        const std::string line = buffer.substr(line_start, line_end - line_start);
        if (line_start == 0) {
          const auto space = line.find(' ');
          method = line.substr(0, space);
          // Takes what lies between the first and the last space: "GET /a?b HTTP/1.1" gives
          // "/a?b".
          path = line.substr(space + 1, line.rfind(' ') - space - 1);
          continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value_start = line.find_first_not_of(' ', colon + 1);
        std::string name = line.substr(0, colon);
        std::string value = value_start == std::string::npos ? std::string() : line.substr(value_start);
        if (fault_front::lower(name) == "content-length") length = std::stoul(value);
        if (fault_front::lower(name) == "connection" && fault_front::lower(value) == "close") close_after = true;
        headers.emplace_back(std::move(name), std::move(value));
      }
      buffer.erase(0, end + 4);
      while (buffer.size() < length) {
        if (!fill()) return;
      }
      const std::string body = buffer.substr(0, length);
      // What is left was read ahead and belongs to the next request on this connection, so it
      // stays in the buffer.
      buffer.erase(0, length);

      const auto fault = front.take_fault(method, path);
      // HTTP/1.1 has neither a stream reset nor a GOAWAY, so both early faults become a closed
      // connection.
      if (fault && fault->action != Action::kResetAfterForward) {
        front.note(prefix + method + " " + path + " " + fault_front::action_name(fault->action));
        return;  // closed before it was carried on
      }
      Reply reply = fault_front::relay(front.backend_port_, method, path, headers, body);
      if (fault) {
        front.note(prefix + method + " " + path + " reset");
        return;  // closed after it was carried on
      }
      front.note(prefix + method + " " + path + " " + std::to_string(reply.status));
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Relayed\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      out += "content-length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      // The context allows partial writes, so SSL_write may take only some of the bytes and the
      // loop goes on from there.
      for (std::size_t written = 0; written < out.size();) {
        const int n = SSL_write(ssl, out.data() + written, static_cast<int>(out.size() - written));
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
      }
      if (close_after) return;
    }
  }

  // --- HTTP/2 ---

  static Connection& of(void* user) { return *static_cast<Connection*>(user); }

  // Called from within nghttp2_session_send(). A short count makes nghttp2 offer the rest again,
  // and WOULDBLOCK makes it keep the bytes for a later round. Any other failure makes the send
  // fail, which ends serve_http2().
  static ssize_t on_send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    Connection& c = of(user);
    const int n = SSL_write(c.ssl, data, static_cast<int>(length));
    if (n > 0) return n;
    const int error = SSL_get_error(c.ssl, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return NGHTTP2_ERR_WOULDBLOCK;
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Trailers come as HEADERS of another category and must not replace the stream gathered so
    // far.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      of(user).streams[frame->hd.stream_id] = std::make_unique<Stream>();
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    Stream* stream = of(user).find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    // HTTP/1.1 has no pseudo-headers, so method and path are kept apart for relay() and the
    // authority becomes a host header in request_done(). Others, such as :scheme, are dropped.
    const std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") stream->method = std::move(v);
    else if (n == ":path") stream->path = std::move(v);
    else if (n == ":authority") stream->authority = std::move(v);
    else if (!n.starts_with(":")) stream->headers.emplace_back(n, std::move(v));
    return 0;
  }

  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t length, void* user) {
    if (Stream* stream = of(user).find(stream_id)) stream->body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // The end flag comes on HEADERS when the request has no body, otherwise on the last DATA
    // frame. nghttp2 has passed on the frame's content by then, so the stream is complete.
    const bool request_done = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (request_done) of(user).request_done(frame->hd.stream_id);
    return 0;
  }

  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    // This frees the Stream even while its relay is still running, which is why a relay works on
    // copies and comes back with the id alone.
    of(user).streams.erase(stream_id);
    return 0;
  }

  // Gives nghttp2 the next part of the answer and marks the end with the last bytes. A 20000-byte
  // body asked for in pieces of 16384 goes out as 16384 and 3616 bytes; an empty one gives 0 bytes
  // and the end mark at once.
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto* stream = static_cast<Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream->reply.body.size() - stream->sent);
    std::copy_n(stream->reply.body.data() + stream->sent, n, buf);
    stream->sent += n;
    if (stream->sent == stream->reply.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  Stream* find(int32_t id) {
    const auto found = streams.find(id);
    return found == streams.end() ? nullptr : found->second.get();
  }

  // Runs inside nghttp2_session_mem_recv(), so it only queues frames or starts a relay; the
  // sending happens in the next round of serve_http2().
  void request_done(int32_t id) {
    Stream* stream = find(id);
    if (stream == nullptr) return;
    const std::string seen = prefix + stream->method + " " + stream->path + " ";
    // Tested before take_fault(), so that a stream past the GOAWAY does not use up a fault.
    if (goaway_last && id > *goaway_last) {
      front.note(seen + "goaway");  // arrived with the GOAWAY under way: not processed either
      return;
    }
    const auto fault = front.take_fault(stream->method, stream->path);
    if (fault && fault->action == Action::kRefuse) {
      front.note(seen + "refused");
      // This code tells the client that the request was not processed at all, so it may send it
      // again.
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return;
    }
    if (fault && fault->action == Action::kGoAwayBelow) {
      // The streams below this one are still answered; this one and any later are not
      // processed, and the session closes them as it sends the frame.
      front.note(seen + "goaway");
      // Client stream ids are odd, so the one before is two lower: a fault on stream 5 names 3,
      // and streams 1 and 3 are still answered. On stream 1 the result is 0, which says that none
      // was processed.
      goaway_last = std::max(id - 2, 0);
      nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, *goaway_last, NGHTTP2_NO_ERROR, nullptr, 0);
      return;
    }
    const std::optional<std::uint32_t> reset =
        fault ? std::optional<std::uint32_t>(fault->reset_code) : std::nullopt;
    Headers headers = stream->headers;
    if (!stream->authority.empty()) headers.emplace_back("host", stream->authority);
    relays.emplace_back([this, id, reset, seen, method = stream->method, path = stream->path,
                         headers = std::move(headers), body = stream->body] {
      Reply reply = fault_front::relay(front.backend_port_, method, path, headers, body);
      front.note(seen + (reset ? std::string("reset") : std::to_string(reply.status)));
      std::lock_guard lock(mutex);
      answered.push_back({id, reset, std::move(reply)});
      // An eventfd adds up what is written: three answers before the next poll make one wake-up
      // with a count of 3, and submit_answers() then takes all three.
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    });
  }

  // Answers (or resets) the streams whose relays came back, if the client still waits.
  void submit_answers() {
    std::vector<Answer> ready;
    {
      std::lock_guard lock(mutex);
      // The swap empties the queue in one short hold, so relays do not wait while nghttp2 works.
      ready.swap(answered);
    }
    for (auto& answer : ready) {
      Stream* stream = find(answer.id);
      if (stream == nullptr) continue;
      if (answer.reset) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, answer.id, *answer.reset);
        continue;
      }
      // The reply moves into the stream before the submit, since nghttp2 reads the body only
      // later, through read_body(). Header names and values it copies at once, so those may be
      // locals.
      stream->reply = std::move(answer.reply);
      static const std::string kStatus = ":status";
      const std::string status = std::to_string(stream->reply.status);
      std::vector<nghttp2_nv> nva;
      auto add = [&](const std::string& name, const std::string& value) {
        nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                       NGHTTP2_NV_FLAG_NONE});
      };
      // HTTP/2 wants pseudo-headers ahead of all the others.
      add(kStatus, status);
      for (const auto& [name, value] : stream->reply.headers) add(name, value);
      nghttp2_data_provider provider{};
      provider.source.ptr = stream;
      provider.read_callback = read_body;
      nghttp2_submit_response(session, answer.id, nva.data(), nva.size(), &provider);
    }
  }

  void serve_http2() {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, on_send);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session_server_new(&session, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    uint8_t chunk[16384];
    for (;;) {
      // The order matters: answers are queued first so that the send below takes them along, and
      // the end is judged after it, when a GOAWAY and the last answers are out.
      submit_answers();
      if (nghttp2_session_send(session) != 0) return;
      if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) return linger();
      // Bytes that OpenSSL has already decrypted do not show on the socket, so polling with some
      // pending could wait for nothing.
      if (SSL_pending(ssl) == 0) {
        // Writability is asked for only while nghttp2 has frames to send; otherwise a writable
        // socket would make each poll return at once.
        pollfd polls[] = {{fd, static_cast<short>(POLLIN | (nghttp2_session_want_write(session) ? POLLOUT : 0)), 0},
                          {wake, POLLIN, 0}};
        // The one-second limit lets an idle connection notice that the front is stopping.
        if (::poll(polls, 2, 1000) < 0) return;
        std::uint64_t count = 0;
        // Reading sets the counter back to zero; left alone, the eventfd would stay readable and
        // the loop would spin.
        if (polls[1].revents & POLLIN) (void)!::read(wake, &count, sizeof count);
        if (front.listener_.stopping().load()) return;
        if ((polls[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      }
      // Reads until OpenSSL has no more to give. This relies on the socket being non-blocking, or
      // the last read would hold up answers that are ready.
      for (;;) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n > 0) {
          if (nghttp2_session_mem_recv(session, chunk, static_cast<size_t>(n)) < 0) return;
          continue;
        }
        const int error = SSL_get_error(ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
        return;  // the client closed, or the front stops
      }
    }
  }

  // Ends the connection as a server does after a GOAWAY: what the client still sends
  // is read and dropped until it closes, for a close with unread bytes would reset the
  // connection before the client read the last answers.
  void linger() {
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    // At most 50 rounds of up to 100 ms, about five seconds with a silent client. Rounds that read
    // something count too, so a busy client can use them up sooner.
    for (int waits = 0; waits < 50 && !front.listener_.stopping().load(); ++waits) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) == 0) continue;
      // Read below the TLS layer, since bytes that are dropped need no decrypting.
      const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  struct Answer {
    int32_t id;
    std::optional<std::uint32_t> reset;
    Reply reply;
  };

  H2FaultFront& front;
  int fd;
  SSL* ssl;
  const std::string prefix;  // of this connection's lines in the log
  nghttp2_session* session = nullptr;
  int wake = -1;
  std::optional<int32_t> goaway_last;  // the last stream id a GOAWAY sent named
  std::map<int32_t, std::unique_ptr<Stream>> streams;  // this connection's thread only
  std::vector<std::thread> relays;
  std::mutex mutex;
  std::vector<Answer> answered;  // under mutex
};

H2FaultFront::H2FaultFront(int backend_port, const std::string& host, Offers offers)
    : backend_port_(backend_port),
      offers_(offers),
      ssl_ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free),
      listener_([this](int fd) { serve(fd); }) {
  auto files = make_test_certificate(dir_.path(), host);
  if (!files) throw std::runtime_error("openssl could not make the fault front's certificate");
  cert_ = files->first;
  if (!ssl_ctx_ || SSL_CTX_use_certificate_chain_file(ssl_ctx_.get(), files->first.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ssl_ctx_.get(), files->second.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the fault front could not load its certificate");
  }
  // nghttp2 may offer unsent bytes again from another address, which OpenSSL would refuse as a bad
  // retry without the moving-buffer mode. Partial writes let on_send() report a short count.
  SSL_CTX_set_mode(ssl_ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_alpn_select_cb(ssl_ctx_.get(), fault_front::select_protocol, &offers_);
  // Set last, since the listener may already hand over connections and serve() uses the context as
  // soon as it sees true.
  ready_ = true;
}

void H2FaultFront::serve(int fd) {
  fault_front::block_sigpipe();
  // A connection that arrives before the certificate is loaded is not served.
  if (!ready_.load()) return;
  SSL* ssl = SSL_new(ssl_ctx_.get());
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    const unsigned char* alpn = nullptr;
    unsigned int alpn_length = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpn_length);
    // Without an ALPN result the pointer stays null and the length 0, so the view is empty and
    // HTTP/1.1 is served.
    const bool http2 = std::string_view(reinterpret_cast<const char*>(alpn), alpn_length) == "h2";
    // The Connection lives in this inner scope so that its relays and its nghttp2 session are gone
    // before SSL_free() below.
    Connection connection(*this, fd, ssl, http2);
    if (http2) {
      connection.serve_http2();
    } else {
      connection.serve_http1();
    }
  }
  SSL_free(ssl);
}

void H2FaultFront::add_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

// The first match in the order added wins and used-up faults are passed over: one with times 2 and
// then one with times 1 on the same path serve three requests in turn. Search and countdown share
// one lock, so two connections cannot both take the last use.
std::optional<H2FaultFront::Fault> H2FaultFront::take_fault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (Fault& fault : faults_) {
    if (fault.times > 0 && fault.matches(method, path)) {
      --fault.times;
      ++applied_;
      return fault;
    }
  }
  return std::nullopt;
}

void H2FaultFront::note(std::string line) {
  std::lock_guard lock(mutex_);
  // Lines stand in the order they were noted, so HTTP/2 requests relayed side by side may appear
  // out of their request order.
  log_.push_back(std::move(line));
}

std::vector<std::string> H2FaultFront::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace vornu::testing
