#pragma once

// A fake account service over HTTPS for tests: sign-in with a second-factor
// code, re-authentication, password and profile change, and the signed
// account directory and pharmacy of the instance behind the installation's
// MAC (checked with an encoder of its own), the allowlist, a 30-second
// freshness window and nonce reuse.

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/services/accounts/accountstest/fake_server.h"
#include "internal/services/accounts/keys.h"

namespace kalvento::accounts::accountstest {

struct FakeUser {
  std::string email;
  std::string password;
  std::string code;  // second factor the account demands; empty for none
  std::string id;
  std::string pharmacy_id;
  std::string kind = "pharmacyUser";
  std::string role = "pharmacist";
  std::string username;
  std::string display_name;
  bool active = true;
  bool must_change_password = false;
};

class AccountService {
 public:
  struct Options {
    std::string instance_id = "inst-test";
    std::string secret = std::string(32, '\x5C');  // the instance secret bytes
    std::string key_id = "fake-key";
  };
  AccountService() : AccountService(Options{}) {}
  explicit AccountService(Options options);

  FakeServer& server() { return *server_; }
  std::string Origin() const { return server_->Origin(); }
  const std::string& instance_id() const { return options_.instance_id; }
  const std::string& secret() const { return options_.secret; }
  // The service's signing key, as a client trusts it.
  KeySet Keys() const;
  std::string PublicKey() const;
  const ossl::SecretBytes& SigningSeed() const { return seed_; }

  void AddUser(FakeUser user);
  // Accounts of a pharmacy's directory, in the order given.
  void SetDirectory(std::string pharmacy_id,
                    std::vector<accountprotocol::DirectoryAccount> accounts);
  // The pharmacy the instance belongs to, as its pharmacy answer names it;
  // none until set.
  void SetInstancePharmacy(std::string pharmacy_id, std::string name);
  // The serverTime of directory answers runs this far from the timestamp of
  // the request they answer.
  void SetServerTimeOffset(std::chrono::seconds offset);
  // A profile token issued now for a user of this service.
  std::string IssueProfileToken(const FakeUser& user) const;
  // The display name a profile change last stored for a user id.
  std::string DisplayName(const std::string& user_id) const;

 private:
  Answer Handle(const Recorded& r);
  Answer Directory(const Recorded& r);
  Answer InstancePharmacy(const Recorded& r);
  // The signed request's body once its members, instance, MAC over the
  // given canonical fields, freshness and nonce pass; else the refusal.
  std::variant<jsonx::Value, Answer> CheckSigned(const Recorded& r, std::string_view label,
                                                 std::initializer_list<std::string_view> subject);
  Answer Login(const Recorded& r);
  // The instance's pharmacy by its name, any other as "Apotheke <id>".
  std::string PharmacyName(const std::string& pharmacy_id) const;
  Answer Reauthenticate(const Recorded& r);
  Answer Password(const Recorded& r);
  Answer Profile(const Recorded& r);

  Options options_;
  ossl::SecretBytes seed_;
  mutable sync::Mutex mu_;
  std::vector<FakeUser> users_ KV_GUARDED_BY(mu_);
  std::map<std::string, std::vector<accountprotocol::DirectoryAccount>> directories_
      KV_GUARDED_BY(mu_);
  std::set<std::string> nonces_ KV_GUARDED_BY(mu_);
  std::chrono::seconds offset_ KV_GUARDED_BY(mu_){0};
  std::string pharmacy_id_ KV_GUARDED_BY(mu_);
  std::string pharmacy_name_ KV_GUARDED_BY(mu_);
  std::unique_ptr<FakeServer> server_;
};

}  // namespace kalvento::accounts::accountstest
