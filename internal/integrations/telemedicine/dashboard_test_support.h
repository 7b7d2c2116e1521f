#pragma once

// A scripted pharmacy dashboard for the adapter's tests: TLS on 127.0.0.1
// under the name dashboard.test, with a second listener as the storage
// host storage.test. By default it signs in the accepted password (CSRF
// cookie, a chunked secure session cookie), answers the account with the
// pharmacy id and every view with an empty page; a hook may answer any
// request instead. The client it hands out resolves *.test to 127.0.0.1,
// admits loopback and trusts the stub's root.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/integrations/telemedicine/pacing/test_support.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/platform/httpx/clienttest/clienttest.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::telemedicine::dashboardtest {

namespace ct = httpx::clienttest;

inline constexpr std::string_view kEmail = "apotheke@example.test";
inline constexpr std::string_view kPassword = "geheim-Passwort-7";
inline constexpr std::string_view kPharmacyID = "4711";

using Hook = std::function<std::optional<ct::Reply>(const ct::Received&)>;

inline ct::Reply JSON(int status, std::string_view body,
                      std::vector<std::pair<std::string, std::string>> fields = {}) {
  fields.emplace_back("Content-Type", "application/json");
  return ct::Reply{.raw = ct::Response(status, fields, body)};
}

// The path of a request target without its query.
inline std::string PathOf(const ct::Received& r) { return r.target.substr(0, r.target.find('?')); }

class StubDashboard {
 public:
  StubDashboard()
      : certs_(ct::MakeCertificates({"dashboard.test", "storage.test"})),
        server_(ct::Server::Options{.tls = &certs_},
                [this](const ct::Received& r) { return Serve(r); }),
        storage_(ct::Server::Options{.tls = &certs_},
                 [this](const ct::Received& r) { return ServeStorage(r); }) {}

  std::string Host() const { return "dashboard.test:" + std::to_string(server_.port()); }
  std::string StorageURL(std::string_view path) const {
    return "https://storage.test:" + std::to_string(storage_.port()) + std::string(path);
  }
  std::uint16_t StoragePort() const { return storage_.port(); }

  HTTPClient Client() const {
    auto roots = httpx::CertPool::FromPEM(certs_.ca_pem);
    if (!roots) throw errs::Panic("dashboardtest: roots");
    transport::ResolveFunc resolve = [](const ctx::Context&, std::string_view host)
        -> errs::Result<std::vector<netaddr::Addr>> {
      if (textfold::Lower(host).ends_with(".test")) {
        return std::vector<netaddr::Addr>{netaddr::Addr::From4({127, 0, 0, 1})};
      }
      return errs::Fail(errs::New("dashboardtest: no such host"));
    };
    transport::ReachableFunc reachable = [](const netaddr::Addr& ip) {
      return ip.Unmap() == netaddr::Addr::From4({127, 0, 0, 1});
    };
    return HTTPClient{
        .transport = std::make_shared<transport::Transport>(
            transport::Transport::New(std::move(resolve), std::move(reachable), *roots)),
        .timeout = std::chrono::seconds(60),
    };
  }

  void SetHook(Hook hook) {
    sync::MutexLock lock(mu_);
    hook_ = std::move(hook);
  }
  void SetStorage(Hook hook) {
    sync::MutexLock lock(mu_);
    storage_hook_ = std::move(hook);
  }
  void SetPassword(std::string password) {
    sync::MutexLock lock(mu_);
    password_ = std::move(password);
  }

  std::vector<ct::Received> Requests() const { return server_.received(); }
  // Dashboard requests to exactly this path so far.
  int Count(std::string_view path) const {
    int n = 0;
    for (const ct::Received& r : server_.received()) n += PathOf(r) == path ? 1 : 0;
    return n;
  }
  int Total() const { return static_cast<int>(server_.received().size()); }
  std::vector<ct::Received> StorageRequests() const { return storage_.received(); }
  int StorageConnections() const { return storage_.connections(); }

 private:
  ct::Reply Serve(const ct::Received& r) {
    Hook hook;
    std::string password;
    {
      sync::MutexLock lock(mu_);
      hook = hook_;
      password = password_;
    }
    if (hook) {
      if (std::optional<ct::Reply> reply = hook(r)) return std::move(*reply);
    }
    const std::string path = PathOf(r);
    if (r.method == "GET" && path == "/api/auth/csrf") {
      return JSON(200, R"({"csrfToken":"csrf-1"})",
                  {{"Set-Cookie", "__Host-authjs.csrf-token=csrf-1%7Cabc; Path=/; HttpOnly"}});
    }
    if (r.method == "POST" && path == "/api/auth/callback/credentials") {
      const auto [form, err] = urlx::ParseQuery(r.body);
      if (form.Get("password") != password || form.Get("csrfToken") != "csrf-1") {
        return JSON(401, "{}");
      }
      return ct::Reply{.raw = ct::Response(
                           302, {{"Location", "/"},
                                 {"Set-Cookie", "__Secure-authjs.callback-url=%2F; Path=/"},
                                 {"Set-Cookie", "__Secure-authjs.session-token.0=part0; Path=/"},
                                 {"Set-Cookie", "__Secure-authjs.session-token.1=part1; Path=/"}})};
    }
    if (r.method == "GET" && path == "/api/auth/session") {
      if (r.header.Get("Cookie").find("session-token") == std::string::npos) return JSON(200, "{}");
      return JSON(200, R"({"user":{"email":"apotheke@example.test"}})");
    }
    if (r.method == "GET" && path == "/api/account/me") {
      return JSON(200, R"({"pharmacy":{"id":4711,"name":"Apotheke am Markt"}})");
    }
    if (path.starts_with("/api/v1/views/")) {
      return JSON(200, R"({"data":{"data":[],"meta":{"pagination":{"pageCount":1}}}})");
    }
    if (r.method == "PUT" || r.method == "POST") return JSON(200, R"({"ok":true})");
    return JSON(404, "{}");
  }

  ct::Reply ServeStorage(const ct::Received& r) {
    Hook hook;
    {
      sync::MutexLock lock(mu_);
      hook = storage_hook_;
    }
    if (hook) {
      if (std::optional<ct::Reply> reply = hook(r)) return std::move(*reply);
    }
    return ct::Reply{.raw = ct::Response(200, {{"Content-Type", "application/pdf"}}, "%PDF-1.7")};
  }

  ct::Certificates certs_;
  mutable sync::Mutex mu_;
  Hook hook_ KV_GUARDED_BY(mu_);
  Hook storage_hook_ KV_GUARDED_BY(mu_);
  std::string password_ KV_GUARDED_BY(mu_){kPassword};
  ct::Server server_;
  ct::Server storage_;
};

// A credential source the test changes between operations.
class TestCredentials final : public CredentialSource {
 public:
  explicit TestCredentials(std::string host) { creds_.host = std::move(host); }
  errs::Result<Credentials> TelemedicineCredentials(const ctx::Context&,
                                                    const tenant::ID&) override {
    sync::MutexLock lock(mu_);
    ++reads_;
    if (fail_) return errs::Fail(fail_);
    return creds_;
  }
  void SetPassword(std::string_view password) {
    sync::MutexLock lock(mu_);
    creds_.password = Password(password);
  }
  void SetHost(std::string host) {
    sync::MutexLock lock(mu_);
    creds_.host = std::move(host);
  }
  void Fail(errs::Error err) {
    sync::MutexLock lock(mu_);
    fail_ = std::move(err);
  }
  int Reads() const {
    sync::MutexLock lock(mu_);
    return reads_;
  }

 private:
  mutable sync::Mutex mu_;
  Credentials creds_ KV_GUARDED_BY(mu_){.email = std::string(kEmail),
                                        .password = Password(kPassword)};
  errs::Error fail_ KV_GUARDED_BY(mu_);
  int reads_ KV_GUARDED_BY(mu_) = 0;
};

inline sourceid::Scope TestScope(char seed = 's') {
  auto scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, seed));
  if (!scope) throw errs::Panic("dashboardtest: scope");
  return *scope;
}

// An adapter over the stub on a jumping manual clock (paced waits take no
// real time) and a test-owned wall clock for sign-in decisions.
struct Fixture {
  StubDashboard dashboard;
  std::shared_ptr<TestCredentials> creds = std::make_shared<TestCredentials>(dashboard.Host());
  std::shared_ptr<pacing::pacingtest::ManualClock> clock =
      std::make_shared<pacing::pacingtest::ManualClock>(true);
  std::atomic<std::int64_t> now_seconds{1'790'000'000};
  std::shared_ptr<Vododedi> adapter = Make();

  std::shared_ptr<Vododedi> Make() {
    VododediOptions o;
    o.credentials = creds;
    o.http_client = dashboard.Client();
    o.now = [this] { return clock::Instant(std::chrono::seconds(now_seconds.load())); };
    o.clock = clock;
    o.scope = TestScope();
    auto made = NewVododedi(std::move(o));
    if (!made) throw errs::Panic("dashboardtest: adapter: " + made.error().Message());
    return *made;
  }
  void Advance(std::chrono::seconds d) { now_seconds += d.count(); }
};

}  // namespace kalvento::integrations::telemedicine::dashboardtest
