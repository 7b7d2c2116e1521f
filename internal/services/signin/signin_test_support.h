#pragma once

// What the sign-in tests share: a fake account service over HTTPS, a
// set-up record on a PostgreSQL schema of the test's own, and the client
// factory the composition root builds (the instance secret parsed, the
// client built from the link), here trusting the fake's certificate
// authority.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/services/accounts/accountstest/account_service.h"
#include "internal/services/accounts/client.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/service.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::signin::fixtures {

inline std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "<no fault: " + err.Message() + ">";
}

template <class T>
std::string CodeOf(const errs::Result<T>& result) {
  return result ? "<success>" : CodeOf(result.error());
}

inline accounts::accountstest::FakeUser Anna() {
  accounts::accountstest::FakeUser u;
  u.email = "anna@example.org";
  u.password = "correct horse battery staple";
  u.id = "u-anna";
  u.pharmacy_id = "apotheke-nord";
  u.username = "anna";
  u.display_name = "Anna Beispiel";
  return u;
}

inline accounts::accountstest::FakeUser UserOf(std::string id, std::string pharmacy) {
  accounts::accountstest::FakeUser u = Anna();
  u.email = id + "@example.org";
  u.id = std::move(id);
  u.pharmacy_id = std::move(pharmacy);
  return u;
}

inline accounts::Credentials CredentialsOf(const accounts::accountstest::FakeUser& u) {
  return {u.email, ossl::SecretBytes(u.password), ossl::SecretBytes(u.code)};
}

class SignInTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<setup::Repository>(*st_);
    fake_.AddUser(Anna());
  }

  // The fake's account link.
  setup::AccountLink Link() {
    return {fake_.Origin() + "/", fake_.instance_id(),
            ossl::SecretBytes(encoding::kRawURLBase64.Encode(fake_.secret()))};
  }

  // Builds clients as the composition root does, with the test's changes to
  // their configuration; fails while fail_next_ is above zero.
  ClientFactory Factory(std::function<void(accounts::Config&)> adjust = {}) {
    return [this, adjust](const setup::AccountLink& link) -> errs::Result<ClientPtr> {
      ++factory_calls_;
      if (fail_next_ > 0) {
        --fail_next_;
        return errs::Fail(errs::New("factory refused"));
      }
      KV_ASSIGN_OR_RETURN(accounts::Secret secret,
                          accounts::ParseSecret(link.instance_secret.view()));
      accounts::Config config;
      config.base_url = link.base_url;
      config.instance_id = link.instance_id;
      config.secret = std::move(secret);
      config.hostname = "tresen-1";
      config.keys = fake_.Keys();
      config.http = fake_.server().HTTPClient();
      if (adjust) adjust(config);
      KV_ASSIGN_OR_RETURN(accounts::Client client, accounts::Client::New(std::move(config)));
      return std::make_shared<const accounts::Client>(std::move(client));
    };
  }

  ClientPtr NewClient() {
    auto client = Factory()(Link());
    EXPECT_TRUE(client) << client.error().Message();
    return client ? *client : nullptr;
  }

  void CompleteFor(const tenant::ID& pharmacy) {
    setup::Config c;
    c.identity = {pharmacy, "Apotheke Nord"};
    c.language = "de";
    c.account = Link();
    c.database = {"postgres", "postgres://db/kalvento"};
    c.pharmacy = {"Hauptstr. 1", "12345", "Berlin", "L-1", "Dr. Anna"};
    c.partner = {"key", {"https://dash.example", "a@example.org", ossl::SecretBytes("pw")}};
    auto done = repo_->Complete(ctx_, c);
    ASSERT_TRUE(done) << done.error().Message();
  }

  void CompleteDemo() {
    setup::Config c;
    c.demo = true;
    c.language = "de";
    auto done = repo_->Complete(ctx_, c);
    ASSERT_TRUE(done) << done.error().Message();
  }

  const tenant::ID nord_ = tenant::MustParse("apotheke-nord");
  accounts::accountstest::AccountService fake_;
  std::shared_ptr<setup::Repository> repo_;
  std::atomic<int> factory_calls_{0};
  std::atomic<int> fail_next_{0};
};

}  // namespace kalvento::signin::fixtures
