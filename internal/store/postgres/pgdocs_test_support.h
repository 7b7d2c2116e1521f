#pragma once

// Test fixture for the document, journal and raw-row tests: a store on a
// schema of its own (so tests run in parallel), migrated, with the real store
// cipher and a clock the test may pin. The store is made from its parts with
// the owner login of the test database, which owns the schema; the login
// checks of Open are not what these tests are about. Skips when no test
// database is configured.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/postgres/cluster_url_test_support.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::store::postgres::testing {

// A fixed instant with a sub-microsecond part, for stores on a pinned clock.
inline const clock::Instant kT0 = clock::Instant(std::chrono::nanoseconds(1709647629123456789));

inline const tenant::ID kNord = tenant::MustParse("nord");
inline const tenant::ID kSued = tenant::MustParse("sued");
inline const std::string kMasterKey(32, 'k');
// The unprivileged role of the test cluster that Migrate grants rights to.
inline constexpr const char* kRuntimeRole = "kalvento_runtime";

inline Collection MustCollection(std::string_view name) {
  auto c = ParseCollection(name);
  if (!c) throw errs::Panic("test collection: " + c.error().Message());
  return *c;
}

// Sample collections: settings and staff are sealed, products plain.
inline const Collection kSettings = MustCollection("settings");
inline const Collection kStaff = MustCollection("staff");
inline const Collection kProducts = MustCollection("products");

// A clock that reads the system clock until a test pins it.
class TestClock {
 public:
  clock::Instant Now() {
    sync::MutexLock lock(mu_);
    return pinned_ ? *pinned_ : clock::Now();
  }
  void Pin(clock::Instant t) {
    sync::MutexLock lock(mu_);
    pinned_ = t;
  }

 private:
  sync::Mutex mu_;
  std::optional<clock::Instant> pinned_ KV_GUARDED_BY(mu_);
};

// A store on a schema of its own, with the owner login on that schema.
struct Schema {
  std::string name;
  pg::ConnConfig config;  // the test database with this schema as search path
  std::shared_ptr<Store> store;
  std::shared_ptr<pg::Conn> owner;  // the owner login on this schema
};

// Migrated stores on empty schemas of the test database, sharing one cipher
// and one clock; every schema is dropped when this goes.
class SchemaStores {
 public:
  // Null when no test database is configured (or its URL does not parse,
  // which fails the test).
  static std::unique_ptr<SchemaStores> FromEnv(std::shared_ptr<TestClock> clock) {
    const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') return nullptr;
    auto parsed = pg::ConnConfig::Parse(url);
    EXPECT_TRUE(parsed) << parsed.error().Message();
    if (!parsed) return nullptr;
    return std::unique_ptr<SchemaStores>(new SchemaStores(*parsed, std::move(clock)));
  }

  SchemaStores(const SchemaStores&) = delete;
  SchemaStores& operator=(const SchemaStores&) = delete;

  ~SchemaStores() {
    for (const std::shared_ptr<Store>& twin : twins_) errs::Discard(twin->Close());
    for (Schema& s : schemas_) {
      if (s.store) errs::Discard(s.store->Close());
      if (s.owner && !s.owner->IsBroken()) {
        errs::Discard(s.owner->Exec(ctx::Background(), "DROP SCHEMA " + s.name + " CASCADE"));
      }
    }
  }

  // A further empty schema with a migrated store of its own; none (and a
  // failed test) when any step fails.
  std::optional<Schema> New() {
    std::random_device rd;
    Schema s;
    s.name = "pgdocs_" + std::to_string(rd()) + std::to_string(rd());
    s.config = base_;
    s.config.Set("options", "-c search_path=" + s.name);
    auto admin = pg::Conn::Connect(ctx::Background(), base_);
    EXPECT_TRUE(admin) << admin.error().Message();
    if (!admin) return std::nullopt;
    auto created = (*admin)->Exec(ctx::Background(), "CREATE SCHEMA " + s.name);
    EXPECT_TRUE(created) << created.error().Message();
    if (!created) return std::nullopt;
    auto owner = pg::Conn::Connect(ctx::Background(), s.config);
    EXPECT_TRUE(owner) << owner.error().Message();
    if (!owner) return std::nullopt;
    s.owner = std::move(*owner);
    schemas_.push_back(s);  // dropped by the destructor from here on

    if (!cipher_) {
      auto cipher = store::sealing::NewStoreCipher(kMasterKey);
      EXPECT_TRUE(cipher) << cipher.error().Message();
      if (!cipher) return std::nullopt;
      cipher_ = std::move(*cipher);
    }
    s.store = StoreOn(s.config);
    if (!s.store) return std::nullopt;
    schemas_.back().store = s.store;
    auto migrated = s.store->Migrate(ctx::Background());
    EXPECT_TRUE(migrated) << migrated.error().Message();
    if (!migrated) return std::nullopt;
    return s;
  }

  // Another store over a pool of its own on the schema of `of`, sharing the
  // cipher and the clock: a second process on the same database, as far as
  // either store can tell. Null (and a failed test) when it cannot connect.
  std::shared_ptr<Store> Twin(const Schema& of) {
    auto twin = StoreOn(of.config);
    if (twin) twins_.push_back(twin);
    return twin;
  }

  const pg::ConnConfig& base() const { return base_; }
  // Null until the first New.
  const std::shared_ptr<const store::Cipher>& cipher() const { return cipher_; }
  const std::vector<Schema>& schemas() const { return schemas_; }

 private:
  SchemaStores(pg::ConnConfig base, std::shared_ptr<TestClock> clock)
      : base_(std::move(base)), clock_(std::move(clock)) {}

  // A root store over a pool of its own with these connection settings.
  std::shared_ptr<Store> StoreOn(const pg::ConnConfig& settings) {
    pg::PoolOptions options;
    options.max_conns = 16;
    auto pool = pg::Pool::New(ctx::Background(), settings, std::move(options));
    EXPECT_TRUE(pool) << pool.error().Message();
    if (!pool) return nullptr;
    Config config;
    config.clock = [clock = clock_] { return clock->Now(); };
    config.app_role = kRuntimeRole;
    config.max_conns = 16;
    auto db = std::make_unique<internal::Database>(std::move(*pool), cipher_, std::move(config));
    return internal::StoreAccess::NewRoot(std::move(db));
  }

  pg::ConnConfig base_;
  std::shared_ptr<TestClock> clock_;
  std::shared_ptr<const store::Cipher> cipher_;
  std::vector<Schema> schemas_;
  std::vector<std::shared_ptr<Store>> twins_;
};

class PgDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KALVENTO_TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "KALVENTO_TEST_DATABASE_URL is not set";
    stores_ = SchemaStores::FromEnv(clock_);
    ASSERT_TRUE(stores_);
    base_ = stores_->base();
    auto made = NewSchemaStore();
    ASSERT_TRUE(made);
    cipher_ = stores_->cipher();
    store_ = made->store;
    owner_ = made->owner.get();
  }

  void TearDown() override { stores_.reset(); }

  // A further empty schema with a migrated store of its own, sharing the
  // cipher and the clock. Dropped at the end of the test.
  std::optional<Schema> NewSchemaStore() { return stores_->New(); }

  // A second store on this test's schema (see SchemaStores::Twin).
  std::shared_ptr<Store> TwinStore() { return stores_->Twin(stores_->schemas().front()); }

  // Runs statements as the owner with app.tenant set to the tenant, behind
  // the store's back; the journal's guard trigger is off inside, so rows may
  // be changed the way an intruder with table rights would.
  void Tamper(const tenant::ID& tenant, const std::vector<std::string>& statements,
              pg::Conn* conn = nullptr) {
    pg::Conn& c = conn != nullptr ? *conn : *owner_;
    const ctx::Context bg = ctx::Background();
    ASSERT_TRUE(c.Exec(bg, "BEGIN"));
    ASSERT_TRUE(c.Exec(bg, "SELECT set_config('app.tenant', $1, true)", {tenant.String()}));
    ASSERT_TRUE(c.Exec(bg, "ALTER TABLE journal DISABLE TRIGGER journal_append_only"));
    for (const std::string& sql : statements) {
      auto done = c.Exec(bg, sql);
      ASSERT_TRUE(done) << sql << ": " << done.error().Message();
    }
    ASSERT_TRUE(c.Exec(bg, "ALTER TABLE journal ENABLE TRIGGER journal_append_only"));
    ASSERT_TRUE(c.Exec(bg, "COMMIT"));
  }

  // Rows of a query run as the owner with app.tenant set to the tenant.
  pg::Rows OwnerQuery(const tenant::ID& tenant, const std::string& sql,
                      const pg::Params& params = {}) {
    const ctx::Context bg = ctx::Background();
    EXPECT_TRUE(owner_->Exec(bg, "BEGIN"));
    EXPECT_TRUE(owner_->Exec(bg, "SELECT set_config('app.tenant', $1, true)", {tenant.String()}));
    auto rows = owner_->Query(bg, sql, params);
    EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
    EXPECT_TRUE(owner_->Exec(bg, "COMMIT"));
    return rows ? std::move(*rows) : pg::Rows();
  }

  // The connection settings of the test cluster's runtime login, or none:
  // from KALVENTO_TEST_RUNTIME_DATABASE_URL, else from the cluster script of
  // this checkout when it serves the same server as the test database.
  std::optional<pg::ConnConfig> RuntimeConfig() {
    const std::string url = TestClusterURL("runtime");
    auto parsed = pg::ConnConfig::Parse(url);
    if (url.empty() || !parsed) return std::nullopt;
    for (const char* key : {"host", "port", "dbname"}) {
      if (parsed->Get(key) != base_.Get(key)) return std::nullopt;
    }
    return *parsed;
  }

  const ctx::Context ctx_ = ctx::Background();
  pg::ConnConfig base_;
  std::shared_ptr<const store::Cipher> cipher_;
  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::unique_ptr<SchemaStores> stores_;
  std::shared_ptr<Store> store_;
  pg::Conn* owner_ = nullptr;
};

}  // namespace kalvento::store::postgres::testing
