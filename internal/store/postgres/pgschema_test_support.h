#pragma once

// Test fixture for the schema and preparation tests: private login roles,
// schemas and databases with random names, made through the test cluster's
// superuser and dropped at the end, so that tests run in parallel and never
// change the cluster's shared roles. Skips when no test database is
// configured.
//
// The superuser's URL comes from KALVENTO_TEST_SUPER_DATABASE_URL or, when
// that is unset, from the test cluster's script (scripts/postgres url super).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/conn_config.h"
#include "internal/store/cipher.h"
#include "internal/store/postgres/cluster_url_test_support.h"
#include "internal/store/postgres/store.h"

namespace kalvento::store::postgres {

inline const ctx::Context bg = ctx::Background();

// Schema and preparation never seal anything; Open only needs a cipher.
class PassThroughCipher final : public store::Cipher {
 public:
  errs::Result<std::string> Seal(const tenant::ID&, const SealPurpose&,
                                 std::string_view plaintext) const override {
    return std::string(plaintext);
  }
  errs::Result<std::string> Open(const tenant::ID&, const SealPurpose&,
                                 std::string_view ciphertext) const override {
    return std::string(ciphertext);
  }
  errs::Result<std::string> BlindIndex(const tenant::ID&, std::string_view field,
                                       std::string_view value) const override {
    return std::string(field) + ":" + std::string(value);
  }
};

class PgSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "KALVENTO_TEST_DATABASE_URL is not set";
    auto owner = pg::ConnConfig::Parse(url);
    ASSERT_TRUE(owner) << owner.error().Message();
    base_ = *owner;
    const std::string super_url = SuperURL();
    ASSERT_FALSE(super_url.empty()) << "no superuser URL for the test cluster";
    auto super = pg::ConnConfig::Parse(super_url);
    ASSERT_TRUE(super) << super.error().Message();
    super_ = *super;
    std::random_device rd;
    prefix_ = "kvt_" + std::to_string(rd() % 1000000000) + "_";
    database_ = base_.Get("dbname");
  }

  void TearDown() override {
    if (prefix_.empty()) return;
    for (const auto& db : databases_) {
      SuperExec("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    }
    for (const auto& schema : schemas_) SuperExec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    for (const auto& role : roles_) {
      SuperExec("DROP OWNED BY " + role + " CASCADE");
      SuperExec("DROP ROLE IF EXISTS " + role);
    }
  }

  // A new role "<prefix><name>" with a password and the attributes given: by
  // default a NOINHERIT login without administrative attributes.
  std::string NewRole(std::string_view name, std::string_view attributes = "LOGIN NOINHERIT") {
    std::string role = prefix_ + std::string(name);
    std::random_device rd;
    std::string password = "pw" + std::to_string(rd()) + std::to_string(rd());
    SuperExec("CREATE ROLE " + role + " " + std::string(attributes) + " PASSWORD '" + password +
              "'");
    roles_.push_back(role);
    passwords_.emplace_back(role, password);
    return role;
  }

  // A new schema "<prefix><name>" in the test database, owned by owner.
  std::string NewSchema(std::string_view name, const std::string& owner) {
    std::string schema = prefix_ + std::string(name);
    SuperExec("CREATE SCHEMA " + schema + " AUTHORIZATION " + owner);
    schemas_.push_back(schema);
    return schema;
  }

  // A new database "<prefix><name>" owned by owner.
  std::string NewDatabase(std::string_view name, const std::string& owner) {
    std::string db = prefix_ + std::string(name);
    SuperExec("CREATE DATABASE " + db + " OWNER " + owner);
    databases_.push_back(db);
    return db;
  }

  // Settings for a login on a database (the test database when empty) with
  // the search path given (the server's default when empty).
  pg::ConnConfig Config(const std::string& role, const std::string& db = "",
                        const std::string& search_path = "") const {
    pg::ConnConfig config = base_;
    config.Set("user", role);
    config.Set("password", Password(role));
    config.Set("dbname", db.empty() ? database_ : db);
    if (!search_path.empty()) config.Set("options", "-c search_path=" + search_path);
    return config;
  }

  // The same as a key=value connection string.
  static std::string DSN(const pg::ConnConfig& config) {
    std::string out;
    for (const auto& [key, value] : config.pairs()) {
      if (!out.empty()) out += ' ';
      out += key + "='";
      for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
      }
      out += '\'';
    }
    return out;
  }

  std::unique_ptr<pg::Conn> Connect(const pg::ConnConfig& config) {
    auto conn = pg::Conn::Connect(ctx::Background(), config);
    EXPECT_TRUE(conn) << conn.error().Message();
    return conn ? std::move(*conn) : nullptr;
  }

  std::shared_ptr<Store> OpenStore(const pg::ConnConfig& config,
                                   const std::vector<Option>& options = {}) {
    auto store =
        Open(ctx::Background(), DSN(config), std::make_shared<PassThroughCipher>(), options);
    EXPECT_TRUE(store) << store.error().Message();
    return store ? *store : nullptr;
  }

  // Runs statements as the superuser on a database (the test database when
  // empty); a failure fails the test.
  void SuperExec(const std::string& sql, const std::string& db = "") {
    pg::ConnConfig config = super_;
    config.Set("dbname", db.empty() ? database_ : db);
    auto conn = pg::Conn::Connect(ctx::Background(), config);
    ASSERT_TRUE(conn) << conn.error().Message();
    auto done = (*conn)->Exec(ctx::Background(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  // The first column of the only row of a query run as the superuser, as
  // text ("<null>" for NULL); a failure fails the test.
  std::string SuperScalar(const std::string& sql, const std::string& db = "") {
    pg::ConnConfig config = super_;
    config.Set("dbname", db.empty() ? database_ : db);
    auto conn = pg::Conn::Connect(ctx::Background(), config);
    EXPECT_TRUE(conn) << conn.error().Message();
    if (!conn) return "";
    auto rows = (*conn)->QueryRow(ctx::Background(), sql);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    if (!rows) return "";
    if ((*rows)[0].IsNull(0)) return "<null>";
    auto text = (*rows)[0].Text(0);
    EXPECT_TRUE(text) << sql << ": " << text.error().Message();
    return text ? *text : "";
  }

  std::string Password(const std::string& role) const {
    for (const auto& [name, password] : passwords_) {
      if (name == role) return password;
    }
    return "";
  }

  pg::ConnConfig base_;   // the owner login of the test database
  pg::ConnConfig super_;  // the cluster's superuser
  std::string database_;  // the test database
  std::string prefix_;    // of every name this test makes

 private:
  static std::string SuperURL() { return TestClusterURL("super"); }

  std::vector<std::string> roles_, schemas_, databases_;
  std::vector<std::pair<std::string, std::string>> passwords_;
};

}  // namespace kalvento::store::postgres
