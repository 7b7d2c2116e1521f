/*
 * Runs an HTTPS server on a thread of its own and answers each request from a script queued for
 * its path or, failing that, through the handler. The constructor returns with the port bound and
 * the CA certificate stored, so Origin() and HTTPClient() work at once. Serve() records a request
 * before answering it, and the test reads the records and queues scripts from its own thread, both
 * under the mutex in State.
 */
#include "internal/services/accounts/accountstest/fake_server.h"

#include <thread>

#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/logx/logx.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::accounts::accountstest {

struct FakeServer::State {
  std::unique_ptr<httpx::Server> server;
  std::thread serve;
  mutable sync::Mutex mu;
  std::map<std::string, std::deque<Scripted>, std::less<>> scripts KV_GUARDED_BY(mu);
  std::vector<Recorded> requests KV_GUARDED_BY(mu);
};

// The opening takes 8 bytes and the closing 2, so n = 20 gets 10 fill characters. Below 10 the
// result stays at its minimum of 10 bytes.
Scripted Scripted::Bytes(int status, std::size_t n) {
  Scripted s(status, R"({"pad":")");
  while (s.body.size() + 2 < n) s.body += 'x';
  s.body += "\"}";
  return s;
}

FakeServer::FakeServer(Handle handle) : handle_(std::move(handle)), state_(new State) {
  auto material =
      bootstrap::GenerateServerListener("127.0.0.1:443", "https://127.0.0.1", clock::Now(),
                                        [](std::size_t n) { return ossl::RandomBytes(n); });
  if (!material) throw errs::Panic("accountstest: server material: " + material.error().Message());
  ca_pem_ = material->ca_certificate_pem;
  auto tls = material->TLSConfig(clock::Now());
  // Port 0 lets the system choose a free one, which is then read from the text after the last
  // colon of the listener's address.
  auto listener = httpx::Listen("127.0.0.1:0");
  if (!tls || !listener) throw errs::Panic("accountstest: cannot listen");
  port_ = std::stoi(listener->Addr().substr(listener->Addr().rfind(':') + 1));
  httpx::ServerOptions options;
  options.tls = std::move(*tls);
  options.handler = [this](httpx::ResponseWriter& w, httpx::Request& r) { Serve(w, r); };
  options.error_log = logx::Logger(logx::DiscardHandler());
  auto server = httpx::Server::Create(std::move(options));
  if (!server) throw errs::Panic("accountstest: server: " + server.error().Message());
  state_->server = std::move(*server);
  // The thread works on a plain pointer to State, so State must outlive it; the destructor sees to
  // that by joining. The listener is moved in, which is why the lambda is mutable.
  state_->serve = std::thread([s = state_.get(), l = std::move(*listener)]() mutable {
    errs::Discard(s->server->Serve(std::move(l)));  // ends with kErrServerClosed
  });
}

FakeServer::~FakeServer() {
  // Close() comes first because it makes the thread's Serve() return; join() would otherwise wait
  // without end.
  errs::Discard(state_->server->Close());  // nothing to report in a test peer
  if (state_->serve.joinable()) state_->serve.join();
}

std::string FakeServer::Origin() const { return "https://" + Host(); }

std::shared_ptr<const Doer> FakeServer::HTTPClient(std::chrono::nanoseconds timeout) const {
  return NewHTTPClient(timeout, *httpx::CertPool::FromPEM(ca_pem_));
}

void FakeServer::Script(std::string path, Scripted answer) {
  sync::MutexLock lock(state_->mu);
  state_->scripts[std::move(path)].push_back(std::move(answer));
}

std::vector<Recorded> FakeServer::Requests() const {
  sync::MutexLock lock(state_->mu);
  return state_->requests;
}

std::vector<Recorded> FakeServer::Requests(std::string_view path) const {
  std::vector<Recorded> out;
  // Requests() returns a copy made under the lock, so its entries can be moved out without
  // touching the record.
  for (Recorded& r : Requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeServer::Serve(httpx::ResponseWriter& w, httpx::Request& r) {
  Recorded rec{r.method, r.url.path, r.header, "", r.url.raw_query};
  if (r.body) {
    // Reads at most 4 MiB. If reading fails, the request is still recorded and answered, with an
    // empty body.
    auto body = httpx::ReadAll(*r.body, 4 << 20);
    if (body) rec.body = std::move(*body);
  }
  std::optional<Scripted> script;
  {
    // The lock covers only recording and taking the script. The delay and the handler run without
    // it, so a slow answer holds up neither other requests nor a test that reads the record.
    sync::MutexLock lock(state_->mu);
    state_->requests.push_back(rec);
    auto it = state_->scripts.find(rec.path);
    // A used-up queue stays in the map, so finding the path is not enough.
    if (it != state_->scripts.end() && !it->second.empty()) {
      script = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  Answer answer;
  // Sleep() gives an error when the request's context ends first; nothing is written then.
  if (script && script->delay.count() > 0 && ctx::Sleep(r.context, script->delay)) return;
  if (script && script->status != 0) {
    answer = Answer{script->status, script->body, script->content_type, script->headers};
  } else {
    answer = handle_(rec);
    // Padding only ever lengthens the body, and trailing blanks leave JSON valid: Padded(100)
    // turns a 60-byte answer into 100 bytes.
    if (script && script->pad_to > answer.body.size()) answer.body.resize(script->pad_to, ' ');
  }
  for (const auto& [k, v] : answer.headers) w.header().Add(k, v);
  if (!answer.content_type.empty()) w.header().Set("Content-Type", answer.content_type);
  // Must follow the padding, so that the length matches the bytes sent.
  w.header().Set("Content-Length", std::to_string(answer.body.size()));
  w.WriteHeader(answer.status);
  if (!answer.body.empty()) errs::Discard(w.Write(answer.body));  // the client may have left
}

}  // namespace kalvento::accounts::accountstest
