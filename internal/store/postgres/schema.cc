/*
 * Creates the store's tables in an empty PostgreSQL schema and checks at later starts that they
 * are still what the code expects. InitializeSchema runs the fixed baseline statements and records
 * their checksum in the ledger table schema_migrations; AppliedMigrations reads that ledger back
 * and AcceptLedger compares it with the checksum of the texts compiled in. VerifySchema then looks
 * at the catalogue itself, since a matching ledger says nothing about changes made by hand.
 * TakeFirstSetupLock makes concurrent first setups wait for each other, and Grant gives the
 * application role its rights. The functions work on the caller's Querier and open no transaction
 * of their own.
 */
#include "internal/store/postgres/schema.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/pg/server_error.h"

namespace kalvento::store::postgres::internal {
namespace {

// The baseline, schema version 3. These texts are fixed for good: the ledger
// of every database stores their checksum byte for byte, white space
// included, so editing any of them makes every existing database refuse to
// start. A change of the schema needs a new schema version instead.
constexpr std::array<std::string_view, 19> kBaselineStatements = {
    R"sql(CREATE TABLE documents (
    tenant text NOT NULL,
    collection text NOT NULL,
    id text NOT NULL,
    payload bytea NOT NULL,
    version bigint NOT NULL CHECK (version > 0),
    created_at timestamptz NOT NULL,
    updated_at timestamptz NOT NULL,
    PRIMARY KEY (tenant, collection, id)
))sql",
    R"sql(CREATE INDEX documents_by_age ON documents (tenant, collection, created_at, id))sql",
    R"sql(CREATE TABLE document_index (
    tenant text NOT NULL,
    collection text NOT NULL,
    id text NOT NULL,
    field text NOT NULL,
    token text NOT NULL,
    PRIMARY KEY (tenant, collection, id, field, token),
    FOREIGN KEY (tenant, collection, id)
        REFERENCES documents (tenant, collection, id) ON DELETE CASCADE
))sql",
    R"sql(CREATE INDEX document_index_lookup ON document_index (tenant, collection, field, token))sql",
    R"sql(CREATE TABLE journal (
    tenant text NOT NULL,
    seq bigint NOT NULL CHECK (seq > 0),
    ref_token text NOT NULL,
    payload bytea NOT NULL,
    prev_hash bytea NOT NULL CHECK (octet_length(prev_hash) = 32),
    hash bytea NOT NULL CHECK (octet_length(hash) = 32),
    created_at timestamptz NOT NULL,
    PRIMARY KEY (tenant, seq)
))sql",
    R"sql(CREATE FUNCTION refuse_journal_change() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
    RAISE EXCEPTION 'journal is append-only: entries are never modified or deleted'
        USING ERRCODE = '23514';
END
$fn$)sql",
    R"sql(CREATE TRIGGER journal_append_only
    BEFORE UPDATE OR DELETE OR TRUNCATE ON journal
    FOR EACH STATEMENT EXECUTE FUNCTION refuse_journal_change())sql",
    R"sql(CREATE FUNCTION journal_seq_is_contiguous() RETURNS trigger
LANGUAGE plpgsql AS $fn$
DECLARE
    expected bigint;
BEGIN
    SELECT coalesce(max(seq), 0) + 1 INTO expected FROM journal WHERE tenant = NEW.tenant;
    IF NEW.seq <> expected THEN
        RAISE EXCEPTION 'journal seq must continue the chain without gaps: got %, expected %',
            NEW.seq, expected
            USING ERRCODE = '23514';
    END IF;
    RETURN NEW;
END
$fn$)sql",
    R"sql(CREATE TRIGGER journal_seq_contiguous
    BEFORE INSERT ON journal
    FOR EACH ROW EXECUTE FUNCTION journal_seq_is_contiguous())sql",
    R"sql(ALTER TABLE documents ENABLE ROW LEVEL SECURITY)sql",
    R"sql(ALTER TABLE documents FORCE ROW LEVEL SECURITY)sql",
    R"sql(ALTER TABLE document_index ENABLE ROW LEVEL SECURITY)sql",
    R"sql(ALTER TABLE document_index FORCE ROW LEVEL SECURITY)sql",
    R"sql(ALTER TABLE journal ENABLE ROW LEVEL SECURITY)sql",
    R"sql(ALTER TABLE journal FORCE ROW LEVEL SECURITY)sql",
    R"sql(CREATE POLICY tenant_isolation ON documents FOR ALL
    USING (tenant = current_setting('app.tenant', true))
    WITH CHECK (tenant = current_setting('app.tenant', true)))sql",
    R"sql(CREATE POLICY tenant_isolation ON document_index FOR ALL
    USING (tenant = current_setting('app.tenant', true))
    WITH CHECK (tenant = current_setting('app.tenant', true)))sql",
    R"sql(CREATE POLICY tenant_isolation ON journal FOR ALL
    USING (tenant = current_setting('app.tenant', true))
    WITH CHECK (tenant = current_setting('app.tenant', true)))sql",
    R"sql(CREATE INDEX journal_by_ref ON journal (tenant, ref_token, seq DESC))sql",
};

// The ledger is not one of the baseline statements, so its text does not enter the checksum. Its
// primary key allows one row per version, and applied_at fills itself from the default.
constexpr std::string_view kCreateLedger = R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
    version integer NOT NULL PRIMARY KEY,
    checksum text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now()
))sql";

constexpr std::string_view kRecordBaseline =
    "INSERT INTO schema_migrations (version, checksum) VALUES ($1, $2)";

// Looks for relations, functions and types, so a schema that holds nothing but a function counts
// as used. When current_schema() is null or has no catalogue row, the inner query yields no row,
// and coalesce turns that null into true.
constexpr std::string_view kSchemaIsEmpty = R"sql(SELECT coalesce((
    SELECT NOT EXISTS (SELECT FROM pg_class c WHERE c.relnamespace = n.oid)
       AND NOT EXISTS (SELECT FROM pg_proc p WHERE p.pronamespace = n.oid)
       AND NOT EXISTS (SELECT FROM pg_type t WHERE t.typnamespace = n.oid)
    FROM pg_namespace n WHERE n.nspname = current_schema()), true))sql";

// Asks the catalogue instead of reading the table, because a SELECT on a table that does not exist
// would be an error and abort the surrounding transaction.
constexpr std::string_view kLedgerPresent = R"sql(SELECT EXISTS (
    SELECT FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
    WHERE n.nspname = current_schema() AND c.relname = 'schema_migrations'))sql";

// The lock belongs to the transaction and is released by its commit or rollback, so there is no
// unlock call. The key is a hash of a fixed text without the schema name: first setups of
// different schemas in one database wait for each other too.
constexpr std::string_view kFirstSetupLock =
    "SELECT pg_advisory_xact_lock(hashtextextended('kalvento:first-setup', 0))";

// Whether the transaction's snapshot still shows the current schema and its
// ledger as the catalogue caches do (which always read the latest committed
// state): the same schema and the same ledger table, or none.
constexpr std::string_view kSnapshotCurrent = R"sql(SELECT
    (SELECT n.oid FROM pg_namespace n WHERE n.nspname = current_schema())
        IS NOT DISTINCT FROM to_regnamespace(quote_ident(current_schema()))::oid
    AND (SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
         WHERE n.nspname = current_schema() AND c.relname = 'schema_migrations')
        IS NOT DISTINCT FROM to_regclass(quote_ident(current_schema()) || '.schema_migrations')::oid)sql";

constexpr std::string_view kReadLedger = "SELECT version, checksum FROM schema_migrations";

constexpr std::string_view kTables =
    "SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1";

constexpr std::string_view kIndexes =
    "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() ORDER BY 1";

// Ordinary tables only (relkind 'r'). Attribute numbers above 0 leave out system columns such as
// ctid, and attisdropped leaves out columns that were dropped but keep their catalogue entry.
// format_type prints the long type names that kColumnsWanted uses.
constexpr std::string_view kColumns = R"sql(SELECT c.relname, a.attname,
       format_type(a.atttypid, a.atttypmod), a.attnotnull
FROM pg_attribute a
JOIN pg_class c ON c.oid = a.attrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema() AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY 1, 2)sql";

// relrowsecurity is set by ENABLE and relforcerowsecurity by FORCE ROW LEVEL SECURITY. The two are
// independent, so both are read.
constexpr std::string_view kRowSecurity = R"sql(SELECT c.relname, c.relrowsecurity,
       c.relforcerowsecurity
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema() AND c.relkind = 'r')sql";

constexpr std::string_view kPolicies =
    "SELECT tablename, policyname FROM pg_policies WHERE schemaname = current_schema() "
    "ORDER BY 1, 2";

// Internal triggers are left out: PostgreSQL creates some itself to enforce foreign keys, such as
// the one from document_index to documents.
constexpr std::string_view kTriggers = R"sql(SELECT c.relname, t.tgname
FROM pg_trigger t
JOIN pg_class c ON c.oid = t.tgrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema() AND NOT t.tgisinternal
ORDER BY 1, 2)sql";

// Includes the ledger, although kCreateLedger and not the baseline creates it. The names must
// match the CREATE statements above; a table listed here but not created would make VerifySchema
// fail on a fresh database.
constexpr std::array<std::string_view, 4> kTableNames = {"documents", "document_index", "journal",
                                                         "schema_migrations"};
constexpr std::array<std::string_view, 2> kIndexNames = {"documents_by_age",
                                                         "document_index_lookup"};
// These carry the rules of the journal: one refuses UPDATE, DELETE and TRUNCATE, the other accepts
// only the next seq of the tenant. After seq 3 an insert with 4 passes and one with 5 is refused.
constexpr std::array<std::string_view, 2> kJournalTriggers = {"journal_append_only",
                                                              "journal_seq_contiguous"};

// The columns the store reads and writes, as the catalogue prints their
// types. All of them are NOT NULL.
struct Column {
  std::string_view table;
  std::string_view name;
  std::string_view type;
};
// The baseline writes timestamptz, but format_type prints this long form, and the comparison is on
// the exact text.
constexpr std::string_view kTimestamptz = "timestamp with time zone";
// A column added to the store's statements belongs here too, with the type as format_type spells
// it: "bigint", not "int8". Array size and entries must be changed together.
constexpr std::array<Column, 22> kColumnsWanted = {{
    {"documents", "tenant", "text"},
    {"documents", "collection", "text"},
    {"documents", "id", "text"},
    {"documents", "payload", "bytea"},
    {"documents", "version", "bigint"},
    {"documents", "created_at", kTimestamptz},
    {"documents", "updated_at", kTimestamptz},
    {"document_index", "tenant", "text"},
    {"document_index", "collection", "text"},
    {"document_index", "id", "text"},
    {"document_index", "field", "text"},
    {"document_index", "token", "text"},
    {"journal", "tenant", "text"},
    {"journal", "seq", "bigint"},
    {"journal", "ref_token", "text"},
    {"journal", "payload", "bytea"},
    {"journal", "prev_hash", "bytea"},
    {"journal", "hash", "bytea"},
    {"journal", "created_at", kTimestamptz},
    {"schema_migrations", "version", "integer"},
    {"schema_migrations", "checksum", "text"},
    {"schema_migrations", "applied_at", kTimestamptz},
}};

// Starts with a blank line because it is appended directly to the text of an error.
constexpr std::string_view kOwnerHint =
    "\n\nThis command creates tables and must connect as the role that owns them "
    "(kalvento_owner in docker/db-init), not as the application role the server runs with.";

using Grouped = std::map<std::string, std::vector<std::string>>;

// A one-column catalogue query as a list of names.
errs::Result<std::vector<std::string>> Names(const ctx::Context& ctx, pg::Querier& q,
                                             std::string_view sql) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.Query(ctx, sql));
  std::vector<std::string> names;
  for (pg::Row row : rows) {
    KV_ASSIGN_OR_RETURN(std::string name, row.Text(0));
    names.push_back(std::move(name));
  }
  return names;
}

// A two-column catalogue query as the second column's values by the first.
errs::Result<Grouped> Pairs(const ctx::Context& ctx, pg::Querier& q, std::string_view sql) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.Query(ctx, sql));
  Grouped grouped;
  for (pg::Row row : rows) {
    KV_ASSIGN_OR_RETURN(std::string key, row.Text(0));
    KV_ASSIGN_OR_RETURN(std::string value, row.Text(1));
    // Keeps the order of the query within each key, and a key seen for the first time starts with
    // an empty list. A table without any row has no key at all.
    grouped[key].push_back(std::move(value));
  }
  return grouped;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The first expected name absent from found, as a fault; none when all are
// there.
template <std::size_t N>
errs::Result<void> Missing(std::string_view kind, const std::array<std::string_view, N>& expected,
                           const std::vector<std::string>& found) {
  // Reports in the order of the expected array and stops at the first gap. Additional names in the
  // schema are no fault, so extra tables or indexes do not stop the store.
  for (std::string_view name : expected) {
    if (std::find(found.begin(), found.end(), name) == found.end()) {
      return errs::Fail(errs::Errorf("postgres: schema is incomplete: %s %s is missing (found %s)",
                                     kind, name, JoinNames(found)));
    }
  }
  return {};
}

errs::Error ReadSchemaError(const errs::Error& err) {
  return errs::Errorf("postgres: read schema: %w", err);
}

// Reads the columns of every ordinary table in one query and then compares them with
// kColumnsWanted. Columns that are not listed there are ignored.
errs::Result<void> VerifyColumns(const ctx::Context& ctx, pg::Querier& q) {
  struct Found {
    std::string type;
    bool not_null = false;
  };
  std::map<std::string, std::map<std::string, Found>> tables;
  // A lambda, so that the early returns of the macros end here and each read fault gets the same
  // prefix at one place below.
  auto read = [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(pg::Rows rows, q.Query(ctx, kColumns));
    for (pg::Row row : rows) {
      KV_ASSIGN_OR_RETURN(std::string table, row.Text(0));
      KV_ASSIGN_OR_RETURN(std::string name, row.Text(1));
      KV_ASSIGN_OR_RETURN(std::string type, row.Text(2));
      KV_ASSIGN_OR_RETURN(bool not_null, row.Bool(3));
      tables[table][name] = Found{std::move(type), not_null};
    }
    return {};
  };
  if (auto ok = read(); !ok) return errs::Fail(ReadSchemaError(ok.error()));
  for (const Column& want : kColumnsWanted) {
    // operator[] adds an empty entry for an unknown table, so an absent table is reported as a
    // missing column with nothing found, not as a lookup failure.
    const auto& columns = tables[std::string(want.table)];
    auto it = columns.find(std::string(want.name));
    if (it == columns.end()) {
      std::vector<std::string> found;
      for (const auto& entry : columns) found.push_back(entry.first);
      return errs::Fail(errs::Errorf("postgres: schema is incomplete: %s %s is missing (found %s)",
                                     "column on " + std::string(want.table), want.name,
                                     JoinNames(found)));
    }
    // Both type and NOT NULL must match. If documents.payload were a nullable text column, the
    // message would read "postgres: column documents.payload is text, want bytea not null".
    if (it->second.type != want.type || !it->second.not_null) {
      return errs::Fail(
          errs::Errorf("postgres: column %s.%s is %s, want %s not null", want.table, want.name,
                       it->second.type + (it->second.not_null ? " not null" : ""), want.type));
    }
  }
  return {};
}

}  // namespace

// The span points at a constant with static lifetime and stays valid for the whole run.
std::span<const std::string_view> BaselineStatements() { return kBaselineStatements; }

// SHA-256 over the statements in their given order, as hex text. Reordering them changes the
// result just as editing them does.
std::string ChecksumOf(std::span<const std::string_view> statements) {
  ossl::SHA256Hash hash;
  for (std::string_view statement : statements) {
    hash.Update(statement);
    // The zero byte marks the end of each statement, so {"ab", "c"} and {"a", "bc"} give different
    // checksums. The length 1 is needed: built from the literal alone, the view would be empty.
    hash.Update(std::string_view("\0", 1));
  }
  return encoding::EncodeHex(hash.Sum());
}

// Computed on the first call and kept, since the texts cannot change while the program runs. The
// initialisation of a local static is thread-safe.
std::string SchemaChecksum() {
  static const std::string checksum = ChecksumOf(kBaselineStatements);
  return checksum;
}

// Names cannot be bound as parameters in GRANT and similar statements, so they are quoted into the
// text. Inner quotes are doubled: a"b becomes "a""b". Quoting also keeps upper case, which
// PostgreSQL would otherwise fold to lower case.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Recognises the case by the words in the message and returns an empty string for any other error
// or none, so callers can append the result without a test.
std::string RoleHint(const errs::Error& err) {
  if (err && err.Message().find("permission denied") != std::string::npos) {
    return std::string(kOwnerHint);
  }
  return "";
}

// Meant to be asked before anything is created: the ledger table alone already makes the answer
// false.
errs::Result<bool> SchemaIsEmpty(const ctx::Context& ctx, pg::Querier& q) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, kSchemaIsEmpty));
  return rows[0].Bool(0);
}

errs::Result<bool> LedgerPresent(const ctx::Context& ctx, pg::Querier& q) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, kLedgerPresent));
  return rows[0].Bool(0);
}

// Must be the first statement of a serializable transaction, for the reason given below. Once it
// succeeds, the caller holds the lock until its transaction ends and sees the schema as the
// previous holder left it.
errs::Result<void> TakeFirstSetupLock(const ctx::Context& ctx, pg::Querier& q) {
  KV_TRY(q.Exec(ctx, kFirstSetupLock));
  // A serializable transaction's snapshot is fixed by its first statement,
  // which is the wait above: what the lock's previous holder committed is
  // invisible to it. When that holder created or replaced this schema's
  // baseline, end the attempt as a serialization failure, so that the
  // transaction runner starts over on a snapshot that sees the finished work
  // instead of colliding with it.
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, kSnapshotCurrent));
  // True also when neither side finds a ledger, the normal case of a first setup, because IS NOT
  // DISTINCT FROM treats two nulls as equal.
  KV_ASSIGN_OR_RETURN(bool current, rows[0].Bool(0));
  if (current) return {};
  // 40001 is PostgreSQL's code for a serialization failure. The error takes the form of a server
  // error so that it is handled like one the database raised itself. It is built once and reused.
  static const errs::Error stale = [] {
    pg::ServerError::Fields fields;
    fields.severity = "ERROR";
    fields.sqlstate = "40001";
    fields.message = "the schema changed while this transaction waited for the first-setup lock";
    return pg::MakeServerError(std::move(fields));
  }();
  return errs::Fail(stale);
}

// Goes through four steps: check that the schema is empty, create the ledger, run the baseline,
// record its checksum. There is no clean-up on failure; the caller must run it in a transaction,
// whose rollback also undoes CREATE statements in PostgreSQL. Called a second time on the same
// schema, it stops at the first step and changes nothing.
errs::Result<void> InitializeSchema(const ctx::Context& ctx, pg::Querier& q) {
  auto empty = SchemaIsEmpty(ctx, q);
  if (!empty) return errs::Fail(errs::Errorf("postgres: inspect empty schema: %w", empty.error()));
  if (!*empty) {
    return errs::Fail(
        errs::New("postgres: initialization requires an empty schema; preserve the existing data"));
  }
  // The first statement that creates something, so a connection with the wrong role fails here.
  // That is why the role hint is attached to this error.
  if (auto made = q.Exec(ctx, kCreateLedger); !made) {
    return errs::Fail(
        errs::Errorf("postgres: create schema ledger: %w%s", made.error(), RoleHint(made.error())));
  }
  // The order of the array matters: tables come before the indexes, policies and triggers on them,
  // and each trigger function before its trigger. The failing statement is added to the message.
  for (std::string_view statement : kBaselineStatements) {
    if (auto ran = q.Exec(ctx, statement); !ran) {
      return errs::Fail(
          errs::Errorf("postgres: initialize schema: %w\n%s", ran.error(), statement));
    }
  }
  // Recorded last, so a ledger row exists only after every baseline statement has succeeded. The
  // version is bound as 32 bits to fit the integer column.
  auto recorded = q.Exec(ctx, kRecordBaseline,
                         {pg::Param::Int32(static_cast<std::int32_t>(kSchemaVersion)),
                          pg::Param::Text(SchemaChecksum())});
  if (!recorded) {
    return errs::Fail(errs::Errorf("postgres: record schema baseline: %w", recorded.error()));
  }
  return {};
}

// Gives a role the rights the running server needs; an empty role name means there is nothing to
// grant. The table names carry no schema and are resolved through the search path. Repeating the
// call is harmless, as PostgreSQL accepts a GRANT of rights already held.
errs::Result<void> Grant(const ctx::Context& ctx, pg::Querier& q, std::string_view role) {
  if (role.empty()) return {};
  auto schema = [&]() -> errs::Result<std::string> {
    KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, "SELECT current_schema()"));
    return rows[0].Text(0);
  }();
  if (!schema) {
    return errs::Fail(errs::Errorf("postgres: read the current schema: %w", schema.error()));
  }
  const std::string r = QuoteIdentifier(role);
  // The journal gets SELECT and INSERT only. The REVOKE also takes back change rights granted to
  // the role directly at an earlier time, which leaving them out of the GRANT would not do. The
  // ledger is readable, so the role can check it but not alter it.
  const std::string statements[] = {
      format::Sprintf("GRANT USAGE ON SCHEMA %s TO %s", QuoteIdentifier(*schema), r),
      format::Sprintf("GRANT SELECT, INSERT, UPDATE, DELETE ON documents TO %s", r),
      format::Sprintf("GRANT SELECT, INSERT, UPDATE, DELETE ON document_index TO %s", r),
      format::Sprintf("GRANT SELECT, INSERT ON journal TO %s", r),
      format::Sprintf("REVOKE UPDATE, DELETE, TRUNCATE ON journal FROM %s", r),
      format::Sprintf("GRANT SELECT ON schema_migrations TO %s", r),
  };
  for (const std::string& statement : statements) {
    if (auto ran = q.Exec(ctx, statement); !ran) {
      return errs::Fail(
          errs::Errorf("postgres: grant to %s: %w\n%s", role, ran.error(), statement));
    }
  }
  return {};
}

// Checks that each table in kProtectedTables has row-level security both enabled and forced. The
// policies themselves are checked separately in VerifySchema; this function can be called without
// it.
errs::Result<void> VerifyRowSecurity(const ctx::Context& ctx, pg::Querier& q) {
  struct Flags {
    bool enabled = false;
    bool forced = false;
  };
  std::map<std::string, Flags> tables;
  auto fail = [](const errs::Error& err) {
    return errs::Fail(errs::Errorf("postgres: read row-level security: %w", err));
  };
  auto rows = q.Query(ctx, kRowSecurity);
  if (!rows) return fail(rows.error());
  for (pg::Row row : *rows) {
    auto name = row.Text(0);
    if (!name) return fail(name.error());
    auto enabled = row.Bool(1);
    if (!enabled) return fail(enabled.error());
    auto forced = row.Bool(2);
    if (!forced) return fail(forced.error());
    tables[*name] = Flags{*enabled, *forced};
  }
  for (std::string_view table : kProtectedTables) {
    auto it = tables.find(std::string(table));
    // An absent table is a fault of its own here, so the function does not depend on the table
    // check having run before.
    if (it == tables.end()) {
      return errs::Fail(errs::Errorf("postgres: schema is incomplete: table %s is missing", table));
    }
    if (!it->second.enabled || !it->second.forced) {
      return errs::Fail(errs::Errorf(
          "postgres: row-level security on %s is enabled=%t forced=%t, want both; without FORCE "
          "the owner of the table is exempt from its own policies",
          table, it->second.enabled, it->second.forced));
    }
  }
  return {};
}

// Goes from the coarse to the fine and returns the first fault: tables, columns, indexes,
// row-level security, policies, triggers. With this order a missing table is named as such and not
// as a missing column or policy. It only reads and repairs nothing.
errs::Result<void> VerifySchema(const ctx::Context& ctx, pg::Querier& q) {
  auto tables = Names(ctx, q, kTables);
  if (!tables) return errs::Fail(ReadSchemaError(tables.error()));
  KV_TRY(Missing("table", kTableNames, *tables));
  KV_TRY(VerifyColumns(ctx, q));

  auto indexes = Names(ctx, q, kIndexes);
  if (!indexes) return errs::Fail(ReadSchemaError(indexes.error()));
  KV_TRY(Missing("index", kIndexNames, *indexes));

  KV_TRY(VerifyRowSecurity(ctx, q));

  auto policies = Pairs(ctx, q, kPolicies);
  if (!policies) return errs::Fail(ReadSchemaError(policies.error()));
  // A table without policies has no key in the map; operator[] then supplies an empty list, and
  // Missing reports tenant_isolation as absent.
  for (std::string_view table : kProtectedTables) {
    KV_TRY(Missing("policy on " + std::string(table),
                   std::array<std::string_view, 1>{"tenant_isolation"},
                   (*policies)[std::string(table)]));
  }

  auto triggers = Pairs(ctx, q, kTriggers);
  if (!triggers) return errs::Fail(ReadSchemaError(triggers.error()));
  KV_TRY(Missing("trigger on journal", kJournalTriggers, (*triggers)["journal"]));
  return {};
}

// Returns the checksum by version. An empty ledger gives an empty map and no error; whether the
// content is acceptable is decided in AcceptLedger. If the table does not exist, the query fails,
// which LedgerPresent can rule out beforehand.
errs::Result<Ledger> AppliedMigrations(const ctx::Context& ctx, pg::Querier& q) {
  auto fail = [](const errs::Error& err) {
    return errs::Fail(errs::Errorf("postgres: read the migration ledger: %w", err));
  };
  auto rows = q.Query(ctx, kReadLedger);
  if (!rows) return fail(rows.error());
  Ledger ledger;
  for (pg::Row row : *rows) {
    auto version = row.Int64(0);
    if (!version) return fail(version.error());
    auto checksum = row.Text(1);
    if (!checksum) return fail(checksum.error());
    ledger[*version] = *checksum;
  }
  return ledger;
}

// Accepts exactly one entry, the current version with the checksum of the compiled texts. With 3
// as the current version, an empty ledger, {2, 3} or {3 with an empty checksum} gives
// kErrUnsupportedSchema, while 3 with another checksum gives kErrChecksumMismatch.
errs::Result<void> AcceptLedger(const Ledger& ledger) {
  // The order of the conditions matters: at() is reached only after contains() has found the
  // version, so it cannot throw.
  if (ledger.size() != 1 || !ledger.contains(kSchemaVersion) || ledger.at(kSchemaVersion).empty()) {
    return errs::Fail(kErrUnsupportedSchema);
  }
  if (ledger.at(kSchemaVersion) != SchemaChecksum()) return errs::Fail(kErrChecksumMismatch);
  return {};
}

}  // namespace kalvento::store::postgres::internal
