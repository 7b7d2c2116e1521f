#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/store/postgres/pool_config.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::store::postgres {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::StoreTest;

// Sets an environment variable for the rest of the test process (each test
// runs in a process of its own) and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(StoreTest, DiscoveryListsConnectableDatabases) {
  struct Case {
    const char* name;
    std::string dsn;
    bool sealed;
  };
  const Case cases[] = {
      {"sealed", URL(), true},
      {"sealed, host by name", URL("localhost"), true},
      {"plain", URL(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto names = Preparation::DiscoverDatabases(ctx::Background(), c.dsn, c.sealed);
    ASSERT_TRUE(names) << names.error().Message();
    EXPECT_THAT(*names, Contains(fields_.database));
    EXPECT_THAT(*names, Contains("postgres"));
    EXPECT_THAT(*names, Not(Contains("template0")));
    EXPECT_THAT(*names, Not(Contains("template1")));
    EXPECT_TRUE(std::is_sorted(names->begin(), names->end()));
  }
}

// What each database is used for, as a login sees who may only connect:
// one untouched, one whose store holds data no server runs on, and one a
// server runs on now (its schema prepared, nothing written yet).
TEST_F(StoreTest, DiscoveryTellsWhatEachDatabaseIsUsedFor) {
  const std::string free_db = name_ + "_free", used_db = name_ + "_used", live_db = name_ + "_live";
  std::vector<std::string> made;
  struct Dropped {
    std::function<void()> drop;
    ~Dropped() { drop(); }
  } dropped{[&] {
    for (const std::string& db : made) {
      errs::Discard(
          admin_->Exec(ctx::Background(), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)"));
    }
  }};
  for (const std::string& db : {free_db, used_db, live_db}) {
    Admin("CREATE DATABASE " + db + " OWNER " + name_);
    made.push_back(db);
  }
  const auto url_of = [&](const std::string& db) {
    return "postgres://" + name_ + ":" + password_ + "@127.0.0.1:" + std::to_string(fields_.port) +
           "/" + db + "?sslmode=disable";
  };
  // A server's store in the login's own schema of a database.
  const auto server_store = [&](const std::string& db) -> std::shared_ptr<Store> {
    auto conn = pg::ConnConfig::Parse(url_of(db));
    EXPECT_TRUE(conn);
    auto session = pg::Conn::Connect(ctx::Background(), *conn);
    EXPECT_TRUE(session) << session.error().Message();
    if (!session) return nullptr;
    EXPECT_TRUE((*session)->Exec(ctx::Background(), "CREATE SCHEMA " + name_));
    auto st = OpenURL(url_of(db), {WithOwnerRuntime(), WithMaxConns(2)});
    EXPECT_TRUE(st) << st.error().Message();
    if (!st) return nullptr;
    auto prepared = Preparation(**st).PrepareSelfRuntime(ctx::Background());
    EXPECT_TRUE(prepared) << prepared.error().Message();
    return *st;
  };
  {
    std::shared_ptr<Store> used = server_store(used_db);
    ASSERT_NE(used, nullptr);
    auto put = used->Documents().Put(ctx::Background(), tenant::MustParse("nord"),
                                     *ParseCollection("products"), {.id = "p-1"});
    ASSERT_TRUE(put) << put.error().Message();
    ASSERT_TRUE(used->Close());
  }
  std::shared_ptr<Store> live = server_store(live_db);
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(live->AcquireExclusiveRuntime(ctx::Background()));

  auto found = Preparation::DiscoverDatabaseUse(ctx::Background(), URL(), true);
  ASSERT_TRUE(found) << found.error().Message();
  const auto use_of = [&](const std::string& db) {
    for (const DatabaseUse& u : *found) {
      if (u.name == db) return u;
    }
    ADD_FAILURE() << db << " is not listed";
    return DatabaseUse{};
  };
  EXPECT_EQ(use_of(free_db), (DatabaseUse{.name = free_db}));
  EXPECT_EQ(use_of(used_db), (DatabaseUse{.name = used_db, .installation = true}));
  EXPECT_EQ(use_of(live_db), (DatabaseUse{.name = live_db, .running = true}));
  // Both discoveries list this test's databases alike; the other tests of
  // the shared cluster create and drop theirs in between.
  const std::string ours = name_ + "_";
  std::vector<std::string> names;
  for (const DatabaseUse& u : *found) {
    if (u.name.starts_with(ours)) names.push_back(u.name);
  }
  auto discovered = Preparation::DiscoverDatabases(ctx::Background(), URL(), true);
  ASSERT_TRUE(discovered) << discovered.error().Message();
  std::vector<std::string> listed;
  for (const std::string& name : *discovered) {
    if (name.starts_with(ours)) listed.push_back(name);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names, listed);

  // One database alone; and once its server has stopped, nobody runs on it.
  auto used = Preparation::InspectDatabaseUse(ctx::Background(), url_of(used_db), true);
  ASSERT_TRUE(used) << used.error().Message();
  EXPECT_EQ(*used, (DatabaseUse{.name = used_db, .installation = true}));
  ASSERT_TRUE(live->Close());
  auto stopped = Preparation::InspectDatabaseUse(ctx::Background(), url_of(live_db), true);
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_FALSE(stopped->running);
}

TEST_F(StoreTest, DiscoveryFailures) {
  struct Case {
    const char* name;
    std::string dsn;
    bool auth_failed;
    std::string want_substr;
  };
  const Case cases[] = {
      {"wrong password", URLFor(name_, "wrong-password"), true,
       "password authentication failed for user \"" + name_ + "\""},
      {"unknown user", URLFor("kvt_nobody", "pw"), true, "password authentication failed"},
      {"not a sealed string", "host=127.0.0.1 user=x", false,
       "postgres: catalogue connection string: postgres: unsupported sealed connection settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto names = Preparation::DiscoverDatabases(ctx::Background(), c.dsn, true);
    ASSERT_FALSE(names);
    EXPECT_EQ(errs::Is(names.error(), kErrAuthenticationFailed), c.auth_failed);
    EXPECT_THAT(names.error().Message(), HasSubstr(c.want_substr));
    if (c.auth_failed) {
      EXPECT_THAT(names.error().Message(),
                  ::testing::StartsWith("postgres: authentication failed: "));
    }
  }
}

TEST_F(StoreTest, SealedSettingsIgnoreTheEnvironment) {
  ScopedEnv password("PGPASSWORD", password_);
  const std::string without_password = "postgres://" + name_ +
                                       "@127.0.0.1:" + std::to_string(fields_.port) + "/" +
                                       fields_.database + "?sslmode=disable";
  {
    // Everything here would redirect or complete the connection.
    ScopedEnv host("PGHOSTADDR", "192.0.2.1");
    ScopedEnv port("PGPORT", "1");
    ScopedEnv mode("PGSSLMODE", "require");
    ScopedEnv user("PGUSER", "kalvento_super");
    ScopedEnv options("PGOPTIONS", "-c search_path=nowhere");

    auto sealed = Preparation::DiscoverDatabases(ctx::Background(), without_password, true);
    ASSERT_FALSE(sealed);
    EXPECT_TRUE(errs::Is(sealed.error(), kErrAuthenticationFailed)) << sealed.error().Message();

    auto with_password = Preparation::DiscoverDatabases(ctx::Background(), URL("localhost"), true);
    EXPECT_TRUE(with_password) << with_password.error().Message();
    auto store = OpenURL(URL(), {WithSealedDSN()});
    ASSERT_TRUE(store) << store.error().Message();
    auto schema = internal::StoreAccess::Db(**store).pool().QueryRow(ctx::Background(),
                                                                     "SELECT current_schema()");
    ASSERT_TRUE(schema) << schema.error().Message();
    EXPECT_EQ(*(*schema)[0].Text(0), name_);
  }
  // A plain string is completed from the environment.
  auto plain = Preparation::DiscoverDatabases(ctx::Background(), without_password, false);
  EXPECT_TRUE(plain) << plain.error().Message();
}

TEST_F(StoreTest, SealedSettingsIgnoreAServiceFile) {
  // A service fills in whatever a connection leaves unset; here it would
  // turn the connection into a replication session.
  const std::string file = ::testing::TempDir() + "kalvento-" + name_ + ".conf";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(
        "[kalvento-test]\nreplication=database\nkeepalives_count=1\nkeepalives_interval=1\n"
        "tcp_user_timeout=1\n",
        f);
    std::fclose(f);
  }
  ScopedEnv service_file("PGSERVICEFILE", file);
  ScopedEnv service("PGSERVICE", "kalvento-test");
  auto sealed = Preparation::DiscoverDatabases(ctx::Background(), URL(), true);
  EXPECT_TRUE(sealed) << sealed.error().Message();
  auto plain = Preparation::DiscoverDatabases(ctx::Background(), URL(), false);
  EXPECT_FALSE(plain);
  std::remove(file.c_str());
}

TEST(PoolConfigTest, SealedSettingsAreExplicit) {
  auto config = internal::ParsePoolConfig(
      "postgres://u:p@db.example.org:6543/pharmacy?sslmode=verify-full&connect_timeout=7", true);
  ASSERT_TRUE(config) << config.error().Message();
  const pg::ConnConfig& c = config->conn;
  EXPECT_EQ(c.Get("host"), "db.example.org");
  EXPECT_EQ(config->resolve_host, "db.example.org");
  EXPECT_EQ(c.Get("port"), "6543");
  EXPECT_EQ(c.Get("dbname"), "pharmacy");
  EXPECT_EQ(c.Get("user"), "u");
  EXPECT_EQ(c.Get("password"), "p");
  EXPECT_EQ(c.Get("sslmode"), "verify-full");
  EXPECT_EQ(c.Get("sslsni"), "1");
  EXPECT_EQ(c.Get("ssl_min_protocol_version"), "TLSv1.2");
  EXPECT_EQ(c.Get("sslrootcert"), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(c.Get("connect_timeout"), "7");
  EXPECT_EQ(c.Get("gssencmode"), "disable");
  EXPECT_EQ(config->pool.max_conns, 10);
  for (const auto& [keyword, value] : c.pairs()) {
    SCOPED_TRACE(keyword);
    EXPECT_FALSE(value.empty());  // libpq reads an empty value as unset
  }

  auto loopback = internal::ParsePoolConfig("postgres://u@127.0.0.1/pharmacy", true);
  ASSERT_TRUE(loopback) << loopback.error().Message();
  EXPECT_EQ(loopback->conn.Get("hostaddr"), "127.0.0.1");
  EXPECT_EQ(loopback->resolve_host, "");
  EXPECT_EQ(loopback->conn.Get("port"), "5432");
  EXPECT_EQ(loopback->conn.Get("sslmode"), "disable");
  EXPECT_EQ(loopback->conn.Get("connect_timeout"), "10");

  auto refused = internal::ParsePoolConfig("host=db user=u", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pgdsn::kErrUnsupportedConnection);
}

}  // namespace
}  // namespace kalvento::store::postgres
