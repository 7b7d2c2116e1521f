/*
 * Wires a client to an AccountService so that its requests really cross TLS while its waits return
 * at once. ConfigFor() takes the address, identity, secret, keys and HTTP client from the service,
 * and ClientFor() builds the client from that. The test owns both the service and the Waits. The
 * Waits must stay in place for as long as the client may sleep, because the sleep function holds a
 * pointer to it.
 */
#pragma once

// What the client tests share: a client wired to a fake account service with
// the real default HTTP client, and a sleep function that records its waits
// instead of waiting.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts::fixtures {

using namespace std::chrono_literals;

struct Waits {
  sync::Mutex mu;
  std::vector<std::chrono::nanoseconds> waits KV_GUARDED_BY(mu);
  SleepFunc Func() {
    return [this](const ctx::Context& c, std::chrono::nanoseconds d) -> errs::Result<void> {
      sync::MutexLock lock(mu);
      // The wait is recorded before the context is checked, so a wait that a finished context cuts
      // short still shows up in Taken().
      waits.push_back(d);
      if (errs::Error done = c.Err()) return errs::Fail(done);
      return {};
    };
  }
  std::vector<std::chrono::nanoseconds> Taken() {
    sync::MutexLock lock(mu);
    return waits;
  }
};

inline Config ConfigFor(accountstest::AccountService& service, Waits& waits) {
  Config c;
  c.base_url = service.Origin();
  c.instance_id = service.instance_id();
  c.secret = Secret::FromBytes(service.secret());
  c.hostname = "tresen-1";
  c.keys = service.Keys();
  c.http = service.server().HTTPClient();
  c.sleep = waits.Func();
  return c;
}

inline Client ClientFor(accountstest::AccountService& service, Waits& waits,
                        const std::function<void(Config&)>& adjust = nullptr) {
  Config c = ConfigFor(service, waits);
  // Runs after every default is set, so a test can override any field before the client is built.
  if (adjust) adjust(c);
  auto client = Client::New(std::move(c));
  if (!client) throw errs::Panic(client.error().Message());
  return std::move(*client);
}

inline std::string CodeOf(const errs::Error& err) {
  auto f = FindFault(err);
  // An error without a fault yields its message in place of a code, so a failed comparison shows
  // what came back.
  return f ? f->Code() : "<no fault: " + err.Message() + ">";
}

// A staff account of pharmacy whose sign-in name is its id.
inline accountstest::FakeUser Staff(std::string id, std::string pharmacy) {
  accountstest::FakeUser u;
  u.email = id + "@example.org";
  u.password = "correct horse battery staple";
  // id is moved from here, so the email above must be built first and the username below reads
  // u.id.
  u.id = std::move(id);
  u.pharmacy_id = std::move(pharmacy);
  u.username = u.id;
  u.display_name = "Anna Beispiel";
  return u;
}

// Here the id "u-anna" and the username "anna" differ, unlike in Staff(), so a mix-up of the two
// becomes visible.
inline accountstest::FakeUser Anna() {
  accountstest::FakeUser u = Staff("u-anna", "apotheke-nord");
  u.email = "anna@example.org";
  u.username = "anna";
  return u;
}

}  // namespace kalvento::accounts::fixtures
