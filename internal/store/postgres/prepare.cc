#include "internal/store/postgres/prepare.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/pg/pg.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/schema.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {
namespace internal {
namespace {

constexpr std::string_view kCurrentRole =
    "SELECT oid::text FROM pg_roles WHERE rolname = current_user";

// Whether the role ($1) could step outside what a runtime login may do: an
// administrative membership, CREATE on the database or on any schema, or a
// relation of its own in the current schema.
constexpr std::string_view kElevated = R"sql(SELECT EXISTS (
           SELECT FROM pg_roles r
           WHERE (r.rolsuper OR r.rolbypassrls OR r.rolcreatedb OR r.rolcreaterole
                  OR r.rolreplication)
             AND pg_has_role($1::oid, r.oid, 'MEMBER'))
    OR has_database_privilege($1::oid, current_database(), 'CREATE')
    OR EXISTS (SELECT FROM pg_namespace n WHERE has_schema_privilege($1::oid, n.oid, 'CREATE'))
    OR EXISTS (SELECT FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
               WHERE n.nspname = current_schema() AND c.relowner = $1::oid))sql";

// Whether the current schema holds exactly the baseline's tables and
// functions, all owned by the login.
constexpr std::string_view kOwnerObjects = R"sql(WITH s AS (
    SELECT n.oid FROM pg_namespace n WHERE n.nspname = current_schema()
), me AS (
    SELECT r.oid FROM pg_roles r WHERE r.rolname = current_user
)
SELECT (SELECT count(*) FROM pg_class c, s WHERE c.relnamespace = s.oid AND c.relkind = 'r') = 4
   AND (SELECT count(*) FROM pg_class c, s, me
        WHERE c.relnamespace = s.oid AND c.relkind = 'r' AND c.relowner = me.oid
          AND c.relname IN ('documents', 'document_index', 'journal', 'schema_migrations')) = 4
   AND (SELECT count(*) FROM pg_proc p, s WHERE p.pronamespace = s.oid) = 2
   AND (SELECT count(*) FROM pg_proc p, s, me
        WHERE p.pronamespace = s.oid AND p.proowner = me.oid AND p.pronargs = 0
          AND p.prorettype = 'pg_catalog.trigger'::pg_catalog.regtype
          AND p.proname IN ('refuse_journal_change', 'journal_seq_is_contiguous')) = 2)sql";

// The role's ($1) privileges on a table ($2) of the current schema. UPDATE
// and REFERENCES can also be granted per column, which counts as held.
constexpr std::string_view kTablePrivileges = R"sql(SELECT
    has_table_privilege($1::oid, c.oid, 'SELECT'),
    has_table_privilege($1::oid, c.oid, 'INSERT'),
    has_table_privilege($1::oid, c.oid, 'UPDATE'),
    has_table_privilege($1::oid, c.oid, 'DELETE'),
    has_any_column_privilege($1::oid, c.oid, 'UPDATE'),
    has_table_privilege($1::oid, c.oid, 'TRUNCATE'),
    has_table_privilege($1::oid, c.oid, 'TRIGGER'),
    has_any_column_privilege($1::oid, c.oid, 'REFERENCES')
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema() AND c.relname = $2 AND c.relkind = 'r')sql";

constexpr std::string_view kSchemaAndCreate =
    "SELECT coalesce(current_schema()::text, ''), "
    "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false)";

constexpr std::string_view kRuntimeRole = R"sql(SELECT r.oid::text, r.rolcanlogin,
       NOT r.rolinherit,
       has_database_privilege(r.oid, current_database(), 'CONNECT'),
       coalesce(has_schema_privilege(r.oid, current_schema(), 'USAGE'), false)
FROM pg_roles r WHERE r.rolname = $1)sql";

constexpr std::string_view kTryFirstSetupLock =
    "SELECT pg_try_advisory_xact_lock(hashtextextended('kalvento:first-setup', 0))";

// The current schema and whether the database may be wiped by this login.
constexpr std::string_view kResetDatabase = R"sql(SELECT coalesce(current_schema()::text, ''),
    coalesce(NOT d.datistemplate
             AND d.datname NOT IN ('postgres', 'template0', 'template1')
             AND d.datallowconn
             AND has_database_privilege(d.oid, 'CREATE')
             AND has_schema_privilege(current_schema(), 'USAGE')
             AND has_schema_privilege(current_schema(), 'CREATE'), false)
FROM pg_database d WHERE d.datname = current_database())sql";

constexpr std::string_view kNeedsNoQuoting = "SELECT quote_ident($1) = $1";

// Objects a reset cannot remove with the user schemas, or that reach outside
// the database.
constexpr std::string_view kNoForeignObjects = R"sql(SELECT
        NOT EXISTS (SELECT FROM pg_extension WHERE extname <> 'plpgsql')
    AND NOT EXISTS (SELECT FROM pg_event_trigger)
    AND NOT EXISTS (SELECT FROM pg_publication)
    AND NOT EXISTS (SELECT FROM pg_subscription s JOIN pg_database d ON d.oid = s.subdbid
                    WHERE d.datname = current_database())
    AND NOT EXISTS (SELECT FROM pg_foreign_server)
    AND NOT EXISTS (SELECT FROM pg_foreign_data_wrapper)
    AND NOT EXISTS (SELECT FROM pg_replication_slots WHERE database = current_database()))sql";

constexpr std::string_view kLargeObjectsHeld = R"sql(SELECT
        NOT EXISTS (SELECT FROM pg_largeobject_metadata m WHERE NOT pg_has_role(m.lomowner, 'USAGE'))
    AND (NOT EXISTS (SELECT FROM pg_largeobject_metadata)
         OR has_function_privilege('pg_catalog.lo_unlink(oid)', 'EXECUTE')))sql";

constexpr std::string_view kUserSchemas = R"sql(SELECT n.nspname, pg_has_role(n.nspowner, 'USAGE')
FROM pg_namespace n
WHERE NOT starts_with(n.nspname, 'pg_') AND n.nspname <> 'information_schema'
ORDER BY n.nspname)sql";

constexpr std::string_view kTryRuntimeLock =
    "SELECT pg_try_advisory_xact_lock("
    "hashtextextended('kalvento:native-runtime:' || current_database() || ':' || $1, 0))";

struct TablePrivileges {
  bool select, insert, update, del, any_update, truncate, trigger, any_references;
};

// Every login reads and appends to all three tables and changes documents and
// their tokens. A login that is not the owner holds nothing beyond: the
// journal stays append-only, and no table can be truncated, triggered or
// referenced.
bool Satisfies(const TablePrivileges& p, std::string_view table, bool owner_profile) {
  const bool journal = table == "journal";
  if (!p.select || !p.insert) return false;
  if (!journal && (!p.update || !p.del)) return false;
  if (owner_profile) return true;
  if (journal && (p.any_update || p.del)) return false;
  return !p.truncate && !p.trigger && !p.any_references;
}

errs::Result<bool> QueryBool(const ctx::Context& ctx, pg::Querier& q, std::string_view sql,
                             const pg::Params& params = {}) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, sql, params));
  return rows[0].Bool(0);
}

errs::Result<std::string> QueryText(const ctx::Context& ctx, pg::Querier& q, std::string_view sql,
                                    const pg::Params& params = {}) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, sql, params));
  return rows[0].Text(0);
}

errs::Result<TablePrivileges> PrivilegesOn(const ctx::Context& ctx, pg::Querier& q,
                                           const std::string& role_oid, std::string_view table) {
  KV_ASSIGN_OR_RETURN(pg::Rows rows, q.QueryRow(ctx, kTablePrivileges, {role_oid, table}));
  bool flags[8];
  for (int i = 0; i < 8; ++i) {
    KV_ASSIGN_OR_RETURN(flags[i], rows[0].Bool(i));
  }
  return TablePrivileges{flags[0], flags[1], flags[2], flags[3],
                         flags[4], flags[5], flags[6], flags[7]};
}

// Whether the role holds the privileges of its profile on the three tables.
errs::Result<bool> HasProfile(const ctx::Context& ctx, pg::Querier& q, const std::string& role_oid,
                              bool owner_profile) {
  for (std::string_view table : kProtectedTables) {
    KV_ASSIGN_OR_RETURN(TablePrivileges p, PrivilegesOn(ctx, q, role_oid, table));
    if (!Satisfies(p, table, owner_profile)) return false;
  }
  return true;
}

// The schema holds the baseline and its ledger accepts it.
errs::Result<void> VerifyBaseline(const ctx::Context& ctx, pg::Querier& q) {
  if (!VerifySchema(ctx, q)) return errs::Fail(kErrRuntimeContract);
  auto ledger = AppliedMigrations(ctx, q);
  if (!ledger || !AcceptLedger(*ledger)) return errs::Fail(kErrRuntimeContract);
  return {};
}

}  // namespace

// Run as the owner login: whether the current schema can be prepared for the
// runtime role, or already is.
errs::Result<PreparationState> CheckPreparation(const ctx::Context& ctx, pg::Querier& q,
                                                std::string_view role) {
  const auto contract = [] { return errs::Fail(kErrRuntimeContract); };
  auto own = q.QueryRow(ctx, kSchemaAndCreate);
  if (!own) return contract();
  auto schema = (*own)[0].Text(0);
  auto create = (*own)[0].Bool(1);
  if (!schema || !create || schema->empty() || !*create) return contract();

  auto found = q.QueryRow(ctx, kRuntimeRole, {role});
  if (!found) return contract();
  auto oid = (*found)[0].Text(0);
  if (!oid) return contract();
  for (int col = 1; col <= 4; ++col) {
    auto yes = (*found)[0].Bool(col);
    if (!yes || !*yes) return contract();
  }
  auto elevated = QueryBool(ctx, q, kElevated, {*oid});
  if (!elevated || *elevated) return contract();

  auto present = LedgerPresent(ctx, q);
  if (!present) return contract();
  if (*present) {
    KV_TRY(VerifyBaseline(ctx, q));
    auto ledger_read = PrivilegesOn(ctx, q, *oid, "schema_migrations");
    if (!ledger_read || !ledger_read->select) return contract();
    auto profile = HasProfile(ctx, q, *oid, false);
    if (!profile || !*profile) return contract();
    return PreparationState{*schema, true};
  }
  auto empty = SchemaIsEmpty(ctx, q);
  if (!empty || !*empty) return contract();
  return PreparationState{*schema, false};
}

// Run as the login of a self runtime: true when the schema already holds a
// valid baseline, false when it is empty and the login may create in it.
errs::Result<bool> CheckSelfPreparation(const ctx::Context& ctx, pg::Querier& q) {
  KV_ASSIGN_OR_RETURN(bool privileged, HasPrivilegedMembership(ctx, q));
  if (privileged) return errs::Fail(kErrSetupLogin);
  KV_ASSIGN_OR_RETURN(pg::Rows own, q.QueryRow(ctx, kSchemaAndCreate));
  KV_ASSIGN_OR_RETURN(std::string schema, own[0].Text(0));
  KV_ASSIGN_OR_RETURN(bool create, own[0].Bool(1));
  if (schema.empty()) return errs::Fail(kErrSetupLogin);
  KV_ASSIGN_OR_RETURN(bool present, LedgerPresent(ctx, q));
  if (present) {
    KV_TRY(VerifyRuntimeState(ctx, q, true));
    return true;
  }
  KV_ASSIGN_OR_RETURN(bool empty, SchemaIsEmpty(ctx, q));
  if (!empty) return errs::Fail(kErrRuntimeContract);
  if (!create) return errs::Fail(kErrSetupLogin);
  return false;
}

namespace {

struct ResetPlan {
  std::string target;                // recreated
  std::vector<std::string> schemas;  // dropped, in name order
};

errs::Result<ResetPlan> InspectReset(const ctx::Context& ctx, pg::Querier& q) {
  KV_ASSIGN_OR_RETURN(bool privileged, HasPrivilegedMembership(ctx, q));
  if (privileged) return errs::Fail(kErrExplicitReset);

  KV_ASSIGN_OR_RETURN(pg::Rows database, q.QueryRow(ctx, kResetDatabase));
  KV_ASSIGN_OR_RETURN(std::string target, database[0].Text(0));
  KV_ASSIGN_OR_RETURN(bool allowed, database[0].Bool(1));
  if (!allowed || target.empty() || target.starts_with("pg_") || target == "information_schema") {
    return errs::Fail(kErrExplicitReset);
  }
  KV_ASSIGN_OR_RETURN(bool plain, QueryBool(ctx, q, kNeedsNoQuoting, {target}));
  if (!plain) return errs::Fail(kErrRuntimeContract);

  KV_ASSIGN_OR_RETURN(bool removable, QueryBool(ctx, q, kNoForeignObjects));
  if (!removable) return errs::Fail(kErrRuntimeContract);
  KV_ASSIGN_OR_RETURN(bool objects_held, QueryBool(ctx, q, kLargeObjectsHeld));
  if (!objects_held) return errs::Fail(kErrExplicitReset);

  ResetPlan plan{target, {}};
  KV_ASSIGN_OR_RETURN(pg::Rows schemas, q.Query(ctx, kUserSchemas));
  for (pg::Row row : schemas) {
    KV_ASSIGN_OR_RETURN(std::string name, row.Text(0));
    KV_ASSIGN_OR_RETURN(bool held, row.Bool(1));
    if (!held) return errs::Fail(kErrExplicitReset);
    plan.schemas.push_back(std::move(name));
  }
  return plan;
}

}  // namespace

errs::Result<pg::Tx> BeginReadOnly(const ctx::Context& ctx, Database& db) {
  KV_ASSIGN_OR_RETURN(pg::Tx tx, db.pool().Begin(ctx, {pg::TxOptions::Isolation::kSerializable}));
  KV_TRY(tx.Exec(ctx, "SET TRANSACTION READ ONLY"));
  return tx;
}

namespace {

errs::Result<void> ApplyReset(const ctx::Context& ctx, pg::Tx& tx, const ResetPlan& plan) {
  for (const std::string& schema : plan.schemas) {
    KV_TRY(tx.Exec(ctx, "DROP SCHEMA " + QuoteIdentifier(schema) + " CASCADE"));
  }
  KV_TRY(tx.Exec(ctx, "SELECT pg_catalog.lo_unlink(oid) FROM pg_catalog.pg_largeobject_metadata"));
  KV_TRY(tx.Exec(ctx, "CREATE SCHEMA " + QuoteIdentifier(plan.target)));
  KV_TRY(tx.Exec(ctx, "SELECT pg_catalog.set_config('search_path', $1, true)",
                 {QuoteIdentifier(plan.target)}));
  KV_TRY(InitializeSchema(ctx, tx));
  KV_TRY(VerifyRuntimeState(ctx, tx, true));
  return tx.Commit(ctx);
}

}  // namespace

errs::Result<void> ResetPreparation(Store& store, const ctx::Context& ctx, bool apply) {
  Database& db = StoreAccess::Db(store);
  const auto status = db.ownership().Peek();
  if (status.closed) return errs::Fail(OwnershipLost());
  if (status.owned) return errs::Fail(kErrActiveRuntime);
  if (auto err = ctx.Err()) return errs::Fail(err);

  auto run = [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(pg::Tx tx, db.pool().Begin(ctx, {pg::TxOptions::Isolation::kSerializable}));
    if (!apply) KV_TRY(tx.Exec(ctx, "SET TRANSACTION READ ONLY"));
    // Reset never waits: a preparation or another reset in progress is
    // reported at once.
    KV_ASSIGN_OR_RETURN(bool setup_free, QueryBool(ctx, tx, kTryFirstSetupLock));
    if (!setup_free) return errs::Fail(kErrActiveRuntime);
    KV_ASSIGN_OR_RETURN(ResetPlan plan, InspectReset(ctx, tx));
    // A running server holds its schema's runtime lock for its whole life.
    for (const std::string& schema : plan.schemas) {
      KV_ASSIGN_OR_RETURN(bool free, QueryBool(ctx, tx, kTryRuntimeLock, {schema}));
      if (!free) return errs::Fail(kErrActiveRuntime);
    }
    if (!apply) return {};
    return ApplyReset(ctx, tx, plan);
  };
  auto outcome = run();
  if (!outcome && pg::HasSQLState(outcome.error(), "42501")) {
    return errs::Fail(kErrExplicitReset);
  }
  return outcome;
}

errs::Result<void> VerifyRuntimeState(const ctx::Context& ctx, pg::Querier& q, bool owner_allowed) {
  if (owner_allowed) {
    KV_ASSIGN_OR_RETURN(bool privileged, HasPrivilegedMembership(ctx, q));
    if (privileged) return errs::Fail(kErrSetupLogin);
  }
  auto oid = QueryText(ctx, q, kCurrentRole);
  if (!oid) return errs::Fail(kErrRuntimeContract);
  auto elevated = QueryBool(ctx, q, kElevated, {*oid});
  if (!elevated) return errs::Fail(kErrRuntimeContract);
  if (*elevated) {
    if (!owner_allowed) return errs::Fail(kErrRuntimeContract);
    auto owns = QueryBool(ctx, q, kOwnerObjects);
    if (!owns || !*owns) return errs::Fail(kErrRuntimeContract);
  }
  KV_TRY(VerifyBaseline(ctx, q));
  auto profile = HasProfile(ctx, q, *oid, *elevated);
  if (!profile || !*profile) return errs::Fail(kErrRuntimeContract);
  return {};
}

}  // namespace internal

}  // namespace kalvento::store::postgres
