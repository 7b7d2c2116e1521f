#pragma once

// Test fixture for the PostgreSQL store: a login and a schema of the same
// name made for each test (so tests run in parallel and the login's default
// search path, "$user", lands in its own schema), a real cipher, and the
// other test logins of the cluster. Skips without KALVENTO_TEST_DATABASE_URL.
//
// The login is NOINHERIT, holds no administrative attribute and owns its
// schema: it passes both forms of the role check and may create tables.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/cluster_url_test_support.h"
#include "internal/store/postgres/store.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::store::postgres::testing {

// The refusal for want of runtime ownership: the fault that asks for a
// restart, around the store's sentinel.
inline bool RestartRequired(const errs::Error& err) {
  return errs::Is(err, store::kErrRuntimeOwnership) &&
         errs::Is(err, apperr::New("database.restart_required"));
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "KALVENTO_TEST_DATABASE_URL is not set";
    owner_url_ = url;
    auto fields = pgdsn::Parse(owner_url_);
    ASSERT_TRUE(fields) << fields.error().Message();
    fields_ = *fields;

    super_url_ = RoleURL("super");
    ASSERT_FALSE(super_url_.empty()) << "no superuser login for the test cluster";
    auto config = pg::ConnConfig::Parse(super_url_);
    ASSERT_TRUE(config) << config.error().Message();
    auto admin = pg::Conn::Connect(ctx::Background(), *config);
    ASSERT_TRUE(admin) << admin.error().Message();
    admin_ = std::move(*admin);

    std::random_device rd;
    std::mt19937_64 random(rd());
    name_ = "kvt_" + std::to_string(random());
    password_ = "pw-" + std::to_string(random());
    Admin("CREATE ROLE " + name_ + " LOGIN NOINHERIT PASSWORD '" + password_ + "'");
    Admin("CREATE SCHEMA " + name_ + " AUTHORIZATION " + name_);

    auto cipher = store::sealing::NewStoreCipher(std::string(32, 'k'));
    ASSERT_TRUE(cipher) << cipher.error().Message();
    cipher_ = std::move(*cipher);
  }

  void TearDown() override {
    if (!admin_ || name_.empty()) return;
    for (const std::string& schema : extra_schemas_) {
      errs::Discard(
          admin_->Exec(ctx::Background(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE"));
    }
    errs::Discard(admin_->Exec(ctx::Background(), "DROP SCHEMA IF EXISTS " + name_ + " CASCADE"));
    errs::Discard(admin_->Exec(ctx::Background(), "DROP OWNED BY " + name_));
    errs::Discard(admin_->Exec(ctx::Background(), "DROP ROLE IF EXISTS " + name_));
  }

  // A statement run as the cluster's superuser; fails the test on error.
  pg::Rows Admin(const std::string& sql, const pg::Params& params = {}) {
    auto rows = admin_->Query(ctx::Background(), sql, params);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    return rows ? std::move(*rows) : pg::Rows();
  }

  // The URL of the test's own login; its schema is the login's name.
  std::string URL(std::string_view host = "127.0.0.1") const {
    return URLFor(name_, password_, host);
  }
  std::string URLFor(std::string_view user, std::string_view password,
                     std::string_view host = "127.0.0.1") const {
    return "postgres://" + std::string(user) + ":" + std::string(password) + "@" +
           std::string(host) + ":" + std::to_string(fields_.port) + "/" + fields_.database +
           "?sslmode=disable";
  }

  // Another schema owned by the test's login, dropped after the test; the
  // returned URL selects it through the connection's options.
  std::string OtherSchemaURL(const std::string& suffix) {
    const std::string schema = name_ + "_" + suffix;
    Admin("CREATE SCHEMA " + schema + " AUTHORIZATION " + name_);
    extra_schemas_.push_back(schema);
    return URL() + "&options=-c%20search_path%3D" + schema;
  }

  errs::Result<std::shared_ptr<Store>> OpenStore(const std::vector<Option>& options = {}) {
    return OpenURL(URL(), options);
  }
  errs::Result<std::shared_ptr<Store>> OpenURL(const std::string& url,
                                               const std::vector<Option>& options = {}) {
    return Open(ctx::Background(), url, cipher_, options);
  }

  static std::string RoleURL(const std::string& role) { return TestClusterURL(role); }

  std::string owner_url_;
  std::string super_url_;
  pgdsn::ConnectionSettings fields_;
  std::unique_ptr<pg::Conn> admin_;
  std::string name_;  // the login and its schema
  std::string password_;
  std::vector<std::string> extra_schemas_;
  std::shared_ptr<const store::Cipher> cipher_;
};

}  // namespace kalvento::store::postgres::testing
