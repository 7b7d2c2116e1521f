/*
 * Tests the schema baseline at two levels: the checksum, the empty-role grant and the role hint
 * are checked without a server, while the SchemaTest cases run Migrate and plain SQL against
 * schemas created for them. Those cases connect as the owner role to read the catalogues or alter
 * objects, and as the runtime role to see what its grants and the policies allow. The case tables
 * differ in how they share state: the row-level security cases roll back, the journal cases build
 * on each other's commits, and the refusal cases each get a schema of their own.
 */
#include "internal/store/postgres/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/platform/pg/pg.h"
#include "internal/store/postgres/pgschema_test_support.h"
#include "internal/store/postgres/store.h"

namespace kalvento::store::postgres {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SchemaChecksumTest, IsPinnedAndCoversEveryByte) {
  // Every database records this value. If this line fails, a baseline
  // statement was edited: restore it; a schema change needs a new version.
  EXPECT_EQ(internal::SchemaChecksum(),
            "827ed96c9f5a6098f1d7d453e77c7d742e05b6f451ab2e9c8ed63d6500984b8d");
  // The count narrows down a digest failure: while it still holds, a statement's text or the order
  // has changed, not the number of statements.
  EXPECT_EQ(internal::BaselineStatements().size(), 19u);

  // Each statement followed by one zero byte: sha256 of "a\0b\0".
  const std::string_view two[] = {"a", "b"};
  // The bytes hashed are 61 00 62 00. Text that moves across a statement boundary, such as "ab"
  // followed by an empty statement (61 62 00 00), therefore gives another digest.
  EXPECT_EQ(internal::ChecksumOf(two),
            "8fb20ef63ced4145fc2e983ffe597d1dcff39154c3bf21f0fa9dde6a0c50fdc9");

  // Adds one space to each statement in turn and leaves the other 18 alone. A statement that
  // ChecksumOf skipped would show up here as an unchanged digest.
  auto statements = internal::BaselineStatements();
  for (std::size_t i = 0; i < statements.size(); ++i) {
    SCOPED_TRACE(statements[i]);
    std::vector<std::string> edited(statements.begin(), statements.end());
    edited[i] += " ";
    // ChecksumOf takes views, so the edited strings must stay alive and unmoved in their vector
    // while it runs.
    std::vector<std::string_view> views(edited.begin(), edited.end());
    EXPECT_NE(internal::ChecksumOf(views), internal::SchemaChecksum());
  }
}

// A querier that must not be used.
class UnusedQuerier : public pg::Querier {
 public:
  errs::Result<pg::CommandTag> Exec(const ctx::Context&, std::string_view sql,
                                    const pg::Params&) override {
    // ADD_FAILURE marks the test as failed but does not leave the method, so an error is still
    // returned and the caller ends on its own error path.
    ADD_FAILURE() << "unexpected statement: " << sql;
    return errs::Fail(errs::New("unexpected"));
  }
  errs::Result<pg::Rows> Query(const ctx::Context&, std::string_view sql,
                               const pg::Params&) override {
    ADD_FAILURE() << "unexpected query: " << sql;
    return errs::Fail(errs::New("unexpected"));
  }
  errs::Result<std::vector<pg::Rows>> Pipeline(const ctx::Context&, std::span<const pg::Statement>,
                                               std::size_t*) override {
    ADD_FAILURE() << "unexpected pipeline";
    return errs::Fail(errs::New("unexpected"));
  }
};

// Grant has to succeed before it touches the querier. A statement would fail the test through
// UnusedQuerier even if Grant dropped the error it got back.
TEST(GrantTest, WithoutRoleRunsNothing) {
  UnusedQuerier q;
  EXPECT_TRUE(internal::Grant(bg, q, ""));
}

// The hint hangs on the words "permission denied" in the message. It starts with a blank line
// because it is appended directly to the text of another error.
TEST(RoleHintTest, OnlyForPermissionDenied) {
  EXPECT_EQ(internal::RoleHint(errs::New("ERROR: something else (SQLSTATE 42P07)")), "");
  EXPECT_THAT(internal::RoleHint(errs::New("ERROR: permission denied for schema s")),
              StartsWith("\n\nThis command creates tables"));
}

// The first column of the only row, as text.
std::string Scalar(pg::Querier& q, std::string_view sql, const pg::Params& params = {}) {
  auto rows = q.QueryRow(bg, sql, params);
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the caller
  // goes on with an empty string, so its own comparison usually fails too.
  EXPECT_TRUE(rows) << sql << ": " << rows.error().Message();
  if (!rows) return "";
  // NULL gets a visible marker, so that a caller can tell it from an empty string, as the
  // to_regclass check further down does.
  if ((*rows)[0].IsNull(0)) return "<null>";
  auto text = (*rows)[0].Text(0);
  EXPECT_TRUE(text) << sql << ": " << text.error().Message();
  return text ? *text : "";
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but continues with
// its next statement.
void MustExec(pg::Querier& q, std::string_view sql) {
  auto done = q.Exec(bg, sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().Message();
}

// Provides two roles: one that owns the schemas and runs Migrate, and one that receives the
// application's grants. Tests open stores and connections under either of them.
class SchemaTest : public PgSchemaTest {
 protected:
  void SetUp() override {
    PgSchemaTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only, so it has to be
    // asked for here before any role is created.
    if (IsSkipped() || HasFatalFailure()) return;
    owner_ = NewRole("owner");
    runtime_ = NewRole("runtime");
  }

  // A store of the owner login on the schema that grants the runtime role.
  std::shared_ptr<Store> OwnerStore(const std::string& schema) {
    return OpenStore(Config(owner_, "", schema), {WithAppRole(runtime_)});
  }

  // A new schema of the owner holding the migrated baseline.
  std::string MigratedSchema(std::string_view name) {
    std::string schema = NewSchema(name, owner_);
    auto store = OwnerStore(schema);
    // The name is returned even without a store, and a failed Migrate is only a non-fatal failure.
    // The calling test then goes on against a schema that may be empty.
    if (!store) return schema;
    auto migrated = store->Migrate(bg);
    EXPECT_TRUE(migrated) << migrated.error().Message();
    return schema;
  }

  // Role names, filled in by SetUp for each test and empty if it stopped early.
  std::string owner_, runtime_;
};

// Compares the catalogues with the expected baseline, then migrates twice more and compares again.
// The same applied_at, relation count and grants show that a repeat neither rewrites the ledger
// row nor adds relations.
TEST_F(SchemaTest, MigrateCreatesTheBaselineAndRepeatsAsANoOp) {
  const std::string schema = MigratedSchema("s");
  auto owner = Connect(Config(owner_, "", schema));
  ASSERT_TRUE(owner);

  // Aggregating the whole ledger also proves that there is a single row: a second one would appear
  // after a comma.
  EXPECT_EQ(Scalar(*owner,
                   "SELECT string_agg(version || ':' || checksum, ',') "
                   "FROM schema_migrations"),
            "3:" + internal::SchemaChecksum());
  // Only ordinary tables with row-level security both enabled and forced are listed, so a table
  // that lost either flag would be missing from the result. The ledger has neither and stays out.
  EXPECT_EQ(Scalar(*owner,
                   "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class c "
                   "JOIN pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE n.nspname = current_schema() AND c.relkind = 'r' "
                   "AND c.relrowsecurity AND c.relforcerowsecurity"),
            "document_index,documents,journal");
  // The policies are compared in the form PostgreSQL prints them, with its added cast and
  // parentheses. The argument true lets current_setting return NULL for a missing setting instead
  // of failing; a comparison with NULL is not true, so no row matches.
  EXPECT_EQ(Scalar(*owner,
                   "SELECT string_agg(tablename || ' ' || cmd || ' ' || roles::text || ' ' "
                   "|| qual || ' ' || with_check, '; ' ORDER BY tablename) "
                   "FROM pg_policies WHERE schemaname = current_schema()"),
            "document_index ALL {public} (tenant = current_setting('app.tenant'::text, true)) "
            "(tenant = current_setting('app.tenant'::text, true)); "
            "documents ALL {public} (tenant = current_setting('app.tenant'::text, true)) "
            "(tenant = current_setting('app.tenant'::text, true)); "
            "journal ALL {public} (tenant = current_setting('app.tenant'::text, true)) "
            "(tenant = current_setting('app.tenant'::text, true))");

  // This view lists grants whose grantor or grantee is an enabled role. The owner can therefore
  // read here what it granted to the runtime role.
  const std::string grants =
      "SELECT string_agg(table_name || ':' || privilege_type, ',' "
      "ORDER BY table_name, privilege_type) FROM information_schema.role_table_grants "
      "WHERE grantee = $1 AND table_schema = current_schema()";
  // The comparison is exact, so an extra privilege fails as much as a missing one. The journal has
  // no UPDATE or DELETE, and the ledger can only be read.
  const std::string want =
      "document_index:DELETE,document_index:INSERT,document_index:SELECT,document_index:UPDATE,"
      "documents:DELETE,documents:INSERT,documents:SELECT,documents:UPDATE,"
      "journal:INSERT,journal:SELECT,schema_migrations:SELECT";
  EXPECT_EQ(Scalar(*owner, grants, {runtime_}), want);
  EXPECT_EQ(Scalar(*owner, "SELECT has_schema_privilege($1, current_schema(), 'USAGE')::text",
                   {runtime_}),
            "true");

  // Kept for the comparison after the repeats: a ledger row that was deleted and written again
  // would still count as one, but with a new time.
  const std::string applied = Scalar(*owner, "SELECT applied_at::text FROM schema_migrations");
  // pg_class holds indexes as well as tables, so a second copy of an index would raise the count
  // too. Functions, policies and triggers are not in it.
  const std::string objects =
      "SELECT count(*)::text FROM pg_class c JOIN pg_namespace n "
      "ON n.oid = c.relnamespace WHERE n.nspname = current_schema()";
  const std::string before = Scalar(*owner, objects);
  // The second pass opens the store without an application role. The grants are compared again
  // after the loop, so a Migrate without a role must not take away what an earlier one granted.
  for (bool with_role : {true, false}) {
    SCOPED_TRACE(with_role);
    auto store = with_role ? OwnerStore(schema) : OpenStore(Config(owner_, "", schema));
    ASSERT_TRUE(store);
    auto again = store->Migrate(bg);
    EXPECT_TRUE(again) << again.error().Message();
  }
  EXPECT_EQ(Scalar(*owner,
                   "SELECT count(*)::text || ' ' || max(applied_at)::text "
                   "FROM schema_migrations"),
            "1 " + applied);
  EXPECT_EQ(Scalar(*owner, objects), before);
  EXPECT_EQ(Scalar(*owner, grants, {runtime_}), want);
}

// Four threads migrate the same empty schema through one store. All must report success, and the
// single ledger row at the end shows that the baseline was recorded once.
TEST_F(SchemaTest, ConcurrentMigrationsOfOneSchemaAllSucceed) {
  const std::string schema = NewSchema("s", owner_);
  auto store = OwnerStore(schema);
  ASSERT_TRUE(store);
  std::vector<errs::Result<void>> outcomes(4);
  {
    // The inner block ends the life of the threads. A jthread joins when it is destroyed, so the
    // outcomes are complete before the loop below reads them.
    std::vector<std::jthread> threads;
    // The vector has its final size before the first thread starts, so the captured references
    // stay valid, and each thread writes only its own element.
    for (auto& outcome : outcomes) {
      threads.emplace_back([&store, &outcome] { outcome = store->Migrate(bg); });
    }
  }
  for (const auto& outcome : outcomes) {
    EXPECT_TRUE(outcome) << outcome.error().Message();
  }
  auto owner = Connect(Config(owner_, "", schema));
  ASSERT_TRUE(owner);
  EXPECT_EQ(Scalar(*owner, "SELECT count(*)::text FROM schema_migrations"), "1");
}

// The owner stores one row per table for each of the tenants a and b. The runtime role then tries
// to read, change and insert across that border.
TEST_F(SchemaTest, RowSecurityKeepsEveryTenantToItsOwnRows) {
  const std::string schema = MigratedSchema("s");
  auto owner = Connect(Config(owner_, "", schema));
  ASSERT_TRUE(owner);
  // Forced row-level security binds the tables' owner as well.
  for (std::string tenant : {"a", "b"}) {
    // The third argument of set_config limits the setting to the transaction, so it has to stand
    // between the same BEGIN and COMMIT as the inserts. Without it the policies would refuse the
    // rows.
    MustExec(*owner,
             "BEGIN; SELECT set_config('app.tenant', '" + tenant +
                 "', true);"
                 "INSERT INTO documents VALUES ('" +
                 tenant +
                 "', 'settings', 'd', '\\x01', 1,"
                 " now(), now());"
                 "INSERT INTO document_index VALUES ('" +
                 tenant +
                 "', 'settings', 'd', 'f', "
                 "'t');"
                 "INSERT INTO journal VALUES ('" +
                 tenant +
                 "', 1, 'r', '\\x00',"
                 " decode(repeat('00', 32), 'hex'), decode(repeat('11', 32), 'hex'), now());"
                 "COMMIT");
  }
  // Two documents are committed, but the tenant setting ended with its transactions, so even the
  // owner sees none. Without FORCE this count would be 2.
  EXPECT_EQ(Scalar(*owner, "SELECT count(*)::text FROM documents"), "0");

  auto runtime = Connect(Config(runtime_, "", schema));
  ASSERT_TRUE(runtime);
  struct Case {
    const char* name;
    const char* tenant;  // app.tenant; nullptr leaves it unset
    const char* sql;
    std::int64_t rows;     // rows returned or changed when it succeeds
    const char* sqlstate;  // when it must fail
  };
  // There are two kinds of refusal. Existing rows of another tenant are filtered out, so reading,
  // updating or deleting them succeeds with 0 rows. A new row value for another tenant fails the
  // policy's check, and a missing privilege or ownership fails the statement; both give SQLSTATE
  // 42501.
  const Case cases[] = {
      {"own documents are visible", "a", "SELECT * FROM documents", 1, ""},
      {"own documents can be changed", "a", "UPDATE documents SET version = 2", 1, ""},
      {"other documents are invisible", "a", "SELECT * FROM documents WHERE tenant = 'b'", 0, ""},
      {"other index rows are invisible", "a", "SELECT * FROM document_index WHERE tenant <> 'a'", 0,
       ""},
      {"other journal rows are invisible", "a", "SELECT * FROM journal WHERE tenant = 'b'", 0, ""},
      {"other documents cannot be updated", "a",
       "UPDATE documents SET version = version + 1 WHERE tenant = 'b'", 0, ""},
      {"index updates reach only own rows", "a", "UPDATE document_index SET token = 'x'", 1, ""},
      {"other documents cannot be deleted", "a", "DELETE FROM documents WHERE tenant = 'b'", 0, ""},
      {"other index rows cannot be deleted", "a", "DELETE FROM document_index WHERE tenant = 'b'",
       0, ""},
      {"a document cannot move to another tenant", "a", "UPDATE documents SET tenant = 'b'", 0,
       "42501"},
      {"a document of another tenant cannot be inserted", "a",
       "INSERT INTO documents VALUES ('b', 'settings', 'e', '\\x02', 1, now(), now())", 0, "42501"},
      {"an index row of another tenant cannot be inserted", "a",
       "INSERT INTO document_index VALUES ('b', 'settings', 'd', 'f', 'u')", 0, "42501"},
      {"a journal row of another tenant cannot be inserted", "a",
       "INSERT INTO journal VALUES ('c', 1, 'r', '\\x00', decode(repeat('00', 32), 'hex'),"
       " decode(repeat('11', 32), 'hex'), now())",
       0, "42501"},
      {"the journal cannot be updated", "a", "UPDATE journal SET ref_token = 'x'", 0, "42501"},
      {"the journal cannot be deleted from", "a", "DELETE FROM journal", 0, "42501"},
      {"the journal cannot be truncated", "a", "TRUNCATE journal", 0, "42501"},
      {"documents cannot be truncated", "a", "TRUNCATE documents", 0, "42501"},
      {"row-level security cannot be lifted", "a",
       "ALTER TABLE documents NO FORCE ROW LEVEL SECURITY", 0, "42501"},
      {"the ledger cannot be changed", "a", "DELETE FROM schema_migrations", 0, "42501"},
      {"without a tenant nothing is visible", nullptr, "SELECT * FROM documents", 0, ""},
      {"an empty tenant sees nothing", "", "SELECT * FROM document_index", 0, ""},
      {"without a tenant nothing can be inserted", nullptr,
       "INSERT INTO documents VALUES ('a', 'settings', 'e', '\\x02', 1, now(), now())", 0, "42501"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a transaction of its own that ends in ROLLBACK. Changes such as version = 2 do
    // not reach the next case, and a transaction aborted by an expected error is cleared.
    MustExec(*runtime, "BEGIN");
    // With nullptr the setting is not touched in this transaction. Since the connection is shared,
    // this also shows that the tenant of an earlier case is not carried over.
    if (c.tenant != nullptr) {
      auto set =
          runtime->Exec(bg, "SELECT set_config('app.tenant', $1, true)", {std::string(c.tenant)});
      ASSERT_TRUE(set) << set.error().Message();
    }
    auto done = runtime->Exec(bg, c.sql);
    if (*c.sqlstate == '\0') {
      ASSERT_TRUE(done) << done.error().Message();
      // For a SELECT the server's command tag gives the number of rows returned, so one field
      // serves for reads and changes alike.
      EXPECT_EQ(done->RowsAffected(), c.rows);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(pg::SQLStateOf(done.error()), c.sqlstate) << done.error().Message();
    }
    MustExec(*runtime, "ROLLBACK");
  }
}

// Runs as the owner, who is not stopped by missing table privileges as the runtime role is, so
// that the refusals come from the journal's triggers. The order of the cases matters, because
// successful inserts are committed.
TEST_F(SchemaTest, JournalIsAppendOnlyAndContiguous) {
  const std::string schema = MigratedSchema("s");
  auto owner = Connect(Config(owner_, "", schema));
  ASSERT_TRUE(owner);
  // Only the tenant and seq vary, so a refused insert can be put down to seq. The cast is there
  // because seq is passed as text.
  const std::string insert =
      "INSERT INTO journal VALUES ($1, $2::bigint, 'r', '\\x00', decode(repeat('00', 32), 'hex'),"
      " decode(repeat('11', 32), 'hex'), now())";
  struct Case {
    const char* name;
    const char* tenant;
    // Empty runs the insert above with tenant and seq; otherwise this statement runs and seq is
    // not used.
    const char* sql;
    const char* seq;
    const char* error;  // empty when it succeeds
  };
  // After the first entry commits seq 1, the gap (3) and the repeat (1) are both measured against
  // 2. Their rollback leaves the chain as it was, so the next entry may still use 2. Tenant b has
  // no entries yet, so its 2 is refused and 1 is expected.
  const Case cases[] = {
      {"first entry", "a", "", "1", ""},
      {"a gap", "a", "", "3",
       "journal seq must continue the chain without gaps: got 3, expected 2"},
      {"a repeat", "a", "", "1",
       "journal seq must continue the chain without gaps: got 1, expected 2"},
      {"next entry", "a", "", "2", ""},
      {"another tenant starts at 1", "b", "", "2",
       "journal seq must continue the chain without gaps: got 2, expected 1"},
      {"update", "a", "UPDATE journal SET ref_token = 'x'", "",
       "journal is append-only: entries are never modified or deleted"},
      {"delete", "a", "DELETE FROM journal", "",
       "journal is append-only: entries are never modified or deleted"},
      {"truncate", "a", "TRUNCATE journal", "",
       "journal is append-only: entries are never modified or deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MustExec(*owner, "BEGIN");
    // Forced row-level security binds the owner too, so each transaction has to name its tenant
    // before it writes to the journal.
    ASSERT_TRUE(
        owner->Exec(bg, "SELECT set_config('app.tenant', $1, true)", {std::string(c.tenant)}));
    auto done = *c.sql == '\0'
                    ? owner->Exec(bg, insert, {std::string(c.tenant), std::string(c.seq)})
                    : owner->Exec(bg, c.sql);
    if (*c.error == '\0') {
      EXPECT_TRUE(done) << done.error().Message();
      // The commit is what later cases count on: without it, "next entry" would be told to start
      // at 1.
      MustExec(*owner, "COMMIT");
    } else {
      ASSERT_FALSE(done);
      // The server's own error is taken out of the chain, so that its message can be compared in
      // full without text added by the client.
      auto server = errs::As<pg::ServerError>(done.error());
      ASSERT_TRUE(server) << done.error().Message();
      // This is the code for a check violation. The runtime role's attempts to change the journal
      // end earlier, at the privilege check, with 42501.
      EXPECT_EQ(server->sqlstate(), "23514");
      EXPECT_EQ(server->message(), c.error);
      MustExec(*owner, "ROLLBACK");
    }
  }
}

// Each case alters a freshly migrated schema and migrates again. The second run must refuse with
// the given fault, or accept changes outside what VerifySchema covers.
TEST_F(SchemaTest, MigrateRefusesAChangedSchemaOrLedger) {
  struct Case {
    const char* name;
    const char* change;  // run by the owner on the migrated schema
    const char* error;   // the start of Migrate's fault; empty when accepted
  };
  // The ledger cases separate two faults. A further row, another version or an empty checksum
  // makes the schema unsupported; only a single version 3 row with a different, non-empty checksum
  // is a mismatch. The last two cases must pass, since journal_by_ref is not among the verified
  // indexes and extra objects are ignored.
  const Case cases[] = {
      {"a column's type", "ALTER TABLE journal ALTER COLUMN ref_token TYPE varchar(100)",
       "postgres: column journal.ref_token is character varying(100) not null, want text not "
       "null"},
      {"a column's NOT NULL", "ALTER TABLE documents ALTER COLUMN version DROP NOT NULL",
       "postgres: column documents.version is bigint, want bigint not null"},
      {"a column dropped", "ALTER TABLE document_index DROP COLUMN token",
       "postgres: schema is incomplete: column on document_index token is missing (found "
       "collection, field, id, tenant)"},
      {"a table dropped", "DROP TABLE document_index",
       "postgres: schema is incomplete: table document_index is missing (found documents, "
       "journal, schema_migrations)"},
      {"the listing index dropped", "DROP INDEX documents_by_age",
       "postgres: schema is incomplete: index documents_by_age is missing (found "
       "document_index_lookup, document_index_pkey, documents_pkey, journal_by_ref, "
       "journal_pkey, schema_migrations_pkey)"},
      {"row-level security not forced", "ALTER TABLE journal NO FORCE ROW LEVEL SECURITY",
       "postgres: row-level security on journal is enabled=true forced=false, want both; without "
       "FORCE the owner of the table is exempt from its own policies"},
      {"row-level security disabled", "ALTER TABLE documents DISABLE ROW LEVEL SECURITY",
       "postgres: row-level security on documents is enabled=false forced=true, want both"},
      {"a policy dropped", "DROP POLICY tenant_isolation ON document_index",
       "postgres: schema is incomplete: policy on document_index tenant_isolation is missing "
       "(found )"},
      {"a trigger dropped", "DROP TRIGGER journal_seq_contiguous ON journal",
       "postgres: schema is incomplete: trigger on journal journal_seq_contiguous is missing "
       "(found journal_append_only)"},
      {"a ledger with a later version",
       "INSERT INTO schema_migrations (version, checksum) VALUES (4, 'x')",
       "postgres: unsupported schema; use a fresh installation and preserve the existing "
       "database"},
      {"a ledger with only version 2", "UPDATE schema_migrations SET version = 2",
       "postgres: unsupported schema; use a fresh installation and preserve the existing "
       "database"},
      {"a ledger with an empty checksum", "UPDATE schema_migrations SET checksum = ''",
       "postgres: unsupported schema; use a fresh installation and preserve the existing "
       "database"},
      {"a ledger with another checksum", "UPDATE schema_migrations SET checksum = md5('x')",
       "postgres: schema checksum mismatch; the current baseline must never be edited without a "
       "new schema version"},
      {"the unverified journal index dropped", "DROP INDEX journal_by_ref", ""},
      {"an extra table with a policy",
       "CREATE TABLE extra (x int); CREATE POLICY extra_policy ON extra USING (true);"
       "CREATE INDEX extra_x ON extra (x)",
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes are permanent, so every case gets its own schema, c0, c1 and so on. In a shared
    // one, the first fault would hide the later ones.
    const std::string schema = MigratedSchema("c" + std::to_string(n++));
    auto owner = Connect(Config(owner_, "", schema));
    ASSERT_TRUE(owner);
    MustExec(*owner, c.change);
    // Without an application role nothing is granted, so only the checks run.
    auto store = OpenStore(Config(owner_, "", schema));
    ASSERT_TRUE(store);
    auto migrated = store->Migrate(bg);
    if (*c.error == '\0') {
      EXPECT_TRUE(migrated) << migrated.error().Message();
    } else {
      ASSERT_FALSE(migrated);
      EXPECT_THAT(migrated.error().Message(), StartsWith(c.error));
    }
  }
}

// One stray object of each kind that SchemaIsEmpty asks about is enough to refuse the setup, so
// that the baseline is never mixed with existing objects.
TEST_F(SchemaTest, InitializationRequiresAnEmptySchema) {
  struct Case {
    const char* name;
    const char* stray;
  };
  const Case cases[] = {
      {"a type", "CREATE TYPE stray AS (x int)"},
      {"a function", "CREATE FUNCTION stray() RETURNS int LANGUAGE sql AS 'SELECT 1'"},
      {"a table", "CREATE TABLE stray (x int)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string schema = NewSchema("e" + std::to_string(n++), owner_);
    auto owner = Connect(Config(owner_, "", schema));
    ASSERT_TRUE(owner);
    MustExec(*owner, c.stray);
    auto store = OwnerStore(schema);
    ASSERT_TRUE(store);
    auto migrated = store->Migrate(bg);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().Message(),
              "postgres: initialization requires an empty schema; preserve the existing data");
    // to_regclass gives NULL for a name it cannot find. The refused Migrate must therefore leave
    // no ledger behind, or the next run would take the schema for an initialised one.
    EXPECT_EQ(Scalar(*owner, "SELECT to_regclass('schema_migrations')::text"), "<null>");
  }
}

TEST_F(SchemaTest, LedgerRefusedForLackOfPrivilegeCarriesTheOwnerHint) {
  const std::string schema = NewSchema("s", owner_);
  // The runtime role may now use the schema but not create in it. Without USAGE, PostgreSQL skips
  // the schema when it resolves the search path, and the missing CREATE privilege would not be
  // what is tested.
  SuperExec("GRANT USAGE ON SCHEMA " + schema + " TO " + runtime_);
  auto store = OpenStore(Config(runtime_, "", schema));
  ASSERT_TRUE(store);
  auto migrated = store->Migrate(bg);
  ASSERT_FALSE(migrated);
  // The message has three parts in this order: the step that failed, the server's reason, and the
  // advice from RoleHint at the very end.
  EXPECT_THAT(migrated.error().Message(), StartsWith("postgres: create schema ledger: "));
  EXPECT_THAT(migrated.error().Message(), HasSubstr("permission denied"));
  EXPECT_THAT(migrated.error().Message(),
              EndsWith("\n\nThis command creates tables and must connect as the role that owns "
                       "them (kalvento_owner in docker/db-init), not as the application role the "
                       "server runs with."));
}

}  // namespace
}  // namespace kalvento::store::postgres
