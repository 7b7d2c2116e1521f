#pragma once

// The database schema: the one baseline (schema version 3) of the tables
// documents, document_index and journal with forced row-level security on the
// setting app.tenant, the ledger schema_migrations that records the
// baseline's checksum, the runtime role's privileges, and the check that a
// schema holds what the store needs. Everything runs through the caller's
// querier, so inside the caller's transaction, and in the connection's
// current schema; no statement names a schema except the grant of its usage.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/querier.h"

namespace kalvento::store::postgres::internal {

// The tables under row-level security.
inline constexpr std::array<std::string_view, 3> kProtectedTables = {"documents", "document_index",
                                                                     "journal"};

// The only schema version there is.
inline constexpr std::int64_t kSchemaVersion = 3;

// A ledger other than the one baseline row.
inline const errs::Error kErrUnsupportedSchema = errs::New(
    "postgres: unsupported schema; use a fresh installation and preserve the existing database");
// A baseline row with another checksum than this program's baseline.
inline const errs::Error kErrChecksumMismatch = errs::New(
    "postgres: schema checksum mismatch; the current baseline must never be edited without a new "
    "schema version");

// The ledger: version to checksum.
using Ledger = std::map<std::int64_t, std::string>;

// The baseline statements in the order they run.
std::span<const std::string_view> BaselineStatements();
// SHA-256 over each statement's bytes followed by one zero byte, in order,
// as 64 lower-case hexadecimal digits.
std::string ChecksumOf(std::span<const std::string_view> statements);
// ChecksumOf the baseline.
std::string SchemaChecksum();

// The name as an SQL identifier: in double quotes, inner ones doubled.
std::string QuoteIdentifier(std::string_view name);
// The advice appended to a refused ledger creation: the owner-role hint when
// the failure is a "permission denied", else empty.
std::string RoleHint(const errs::Error& err);

// Creates the ledger and the baseline in an empty current schema and records
// the baseline in the ledger. Nothing is undone here: the caller's rollback
// removes a partial schema.
errs::Result<void> InitializeSchema(const ctx::Context& ctx, pg::Querier& q);
// Grants the runtime role its privileges on the current schema and its
// tables; nothing for an empty role name.
errs::Result<void> Grant(const ctx::Context& ctx, pg::Querier& q, std::string_view role);
// Checks that the current schema holds the baseline's tables with their
// columns, the two indexes the listings rely on, row-level security enabled
// and forced, the policies and the journal's triggers. Extra objects pass.
errs::Result<void> VerifySchema(const ctx::Context& ctx, pg::Querier& q);
// The row-level-security step of VerifySchema.
errs::Result<void> VerifyRowSecurity(const ctx::Context& ctx, pg::Querier& q);
// The ledger's rows.
errs::Result<Ledger> AppliedMigrations(const ctx::Context& ctx, pg::Querier& q);
// Accepts only a ledger of exactly the one baseline row with this program's
// checksum.
errs::Result<void> AcceptLedger(const Ledger& ledger);

// Catalogue questions shared with the preparation; a failed query is
// returned unchanged.
// Whether the current schema holds no relation, function or type.
errs::Result<bool> SchemaIsEmpty(const ctx::Context& ctx, pg::Querier& q);
// Whether the current schema holds a relation named schema_migrations.
errs::Result<bool> LedgerPresent(const ctx::Context& ctx, pg::Querier& q);
// Waits for the transaction-scoped first-setup lock that serialises
// migration, preparation and reset; must be the transaction's first
// statement. When the previous holder changed the current schema's baseline
// meanwhile, fails with a serialization failure (SQLSTATE 40001), so that the
// caller's retry runs on a snapshot that sees that work.
errs::Result<void> TakeFirstSetupLock(const ctx::Context& ctx, pg::Querier& q);

}  // namespace kalvento::store::postgres::internal
