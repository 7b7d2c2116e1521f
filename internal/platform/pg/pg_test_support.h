#pragma once

// Test fixture: connection settings for the test database and a schema of
// its own per test, so tests can run in parallel. Skips when no test database
// is configured.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/conn_config.h"

namespace kalvento::pg {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "KALVENTO_TEST_DATABASE_URL is not set";
    auto parsed = ConnConfig::Parse(url);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    base_ = *parsed;
    std::random_device rd;
    schema_ = "pgtest_" + std::to_string(rd()) + std::to_string(rd());
    config_ = base_;
    config_.Set("options", "-c search_path=" + schema_);
    admin_ = Connect(base_);
    ASSERT_TRUE(admin_);
    auto made = admin_->Exec(ctx::Background(), "CREATE SCHEMA " + schema_);
    ASSERT_TRUE(made) << made.error().Message();
  }

  void TearDown() override {
    if (admin_ && !admin_->IsBroken()) {
      errs::Discard(admin_->Exec(ctx::Background(), "DROP SCHEMA " + schema_ + " CASCADE"));
    }
  }

  std::unique_ptr<Conn> Connect(const ConnConfig& config) {
    auto conn = Conn::Connect(ctx::Background(), config);
    EXPECT_TRUE(conn) << conn.error().Message();
    return conn ? std::move(*conn) : nullptr;
  }
  std::unique_ptr<Conn> Connect() { return Connect(config_); }

  ConnConfig base_;    // the test database as given
  ConnConfig config_;  // the same, with this test's schema as search path
  std::string schema_;
  std::unique_ptr<Conn> admin_;
};

}  // namespace kalvento::pg
