// Answers to outbound HTTP requests: the real client reads whatever a peer
// sends (status line, fields, chunked, Content-Length or close-delimited
// bodies, interim answers) over a local socket pair, and a redirect's
// Location is followed by the guarded transport's rules. A head the client
// accepts has a status in 100-599 that is no interim one, field values free
// of line breaks and a body that matches its declared length; a redirect
// leads only to an https target without credentials.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/transport/rules.h"

namespace kalvento::fuzz {
namespace {

// The client end of the pair for the one request being made.
thread_local int next_conn = -1;

const httpx::Client& TheClient() {
  static const httpx::Client* client = [] {
    httpx::ClientOptions options;
    options.dial = [](const ctx::Context&, std::string_view,
                      std::string_view) -> errs::Result<httpx::NetConn> {
      const int fd = next_conn;
      next_conn = -1;
      if (fd < 0) return errs::Fail(errs::New("fuzz: dialled twice"));
      return httpx::NetConn(fd);
    };
    options.max_response_header_bytes = 4096;
    return new httpx::Client(std::move(options));
  }();
  return *client;
}

bool NoLineBreak(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::string_view answer = in.Rest();
  static const char* kMethods[] = {"GET", "HEAD", "POST", "PUT"};
  const std::string method = kMethods[flags & 3];

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // The whole answer waits in the socket before the client reads, then the
  // peer's side ends; the request the client writes stays unread.
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = write(pair[1], answer.data() + sent, answer.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  fuzz::next_conn = pair[0];

  const std::string url = "http://peer.test/a/b?c=d";
  auto resp = fuzz::TheClient().Do(ctx::Background(), *httpx::NewClientRequest(method, url, "x"));
  if (fuzz::next_conn >= 0) close(fuzz::next_conn);
  fuzz::next_conn = -1;
  if (resp) {
    const int status = resp->status;
    const std::string status_text = std::to_string(status);
    KV_FUZZ_CHECK(status >= 100 && status <= 599, status_text);
    KV_FUZZ_CHECK(status >= 200 || status == 101, status_text);
    KV_FUZZ_CHECK(fuzz::NoLineBreak(resp->reason), resp->reason);
    for (const auto& [name, value] : resp->header.fields()) {
      KV_FUZZ_CHECK(!name.empty() && fuzz::NoLineBreak(name) && name.find(':') == std::string::npos,
                    name);
      KV_FUZZ_CHECK(fuzz::NoLineBreak(value), value);
    }
    auto body = httpx::ReadAll(*resp->body, 1 << 20);
    const bool bodiless = method == "HEAD" || status == 204 || status == 304 || status == 101;
    if (body && !bodiless && resp->content_length >= 0) {
      KV_FUZZ_CHECK(body->size() == static_cast<std::size_t>(resp->content_length), status_text);
    }
    if (body && method == "HEAD") KV_FUZZ_CHECK(body->empty(), *body);

    if (transport::IsRedirectStatus(status) && resp->header.Has("Location")) {
      const std::string location = resp->header.Get("Location");
      const urlx::URL current = *transport::ParseTarget("https://peer.test/a/b?c=d");
      auto next = transport::NextTarget(current, location);
      if (next) {
        KV_FUZZ_CHECK(next->scheme == "https", location);
        KV_FUZZ_CHECK(transport::ParseTarget(next->String()).has_value(), next->String());
        const std::string again = transport::RedirectedMethod(status, method);
        KV_FUZZ_CHECK(again == method || again == "GET", again);
      }
    }
    resp->body->Close();
  }
  close(pair[1]);
  return 0;
}
