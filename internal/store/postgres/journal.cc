#include "internal/store/postgres/journal.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/journal_check.h"
#include "internal/store/postgres/journal_reader.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {
namespace {

// kVerifyLanes, or fewer when this thread may run on fewer cores.
std::size_t LanesForCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return kVerifyLanes;
  return static_cast<std::size_t>(std::clamp(CPU_COUNT(&cores), 1, kVerifyLanes));
}

const errs::Error kErrSeqTaken = errs::New("postgres: the sequence number is already taken");

constexpr std::string_view kEntryColumns =
    "SELECT seq, ref_token, payload, prev_hash, hash, created_at FROM journal ";

// A journal row as stored.
struct StoredEntry {
  std::int64_t seq = 0;
  std::string payload;
  std::string prev_hash;
  std::string hash;
  clock::Instant created_at{};
};

errs::Result<StoredEntry> ScanEntry(const pg::Row& row) {
  StoredEntry e;
  KV_ASSIGN_OR_RETURN(e.seq, row.Int64(0));
  KV_ASSIGN_OR_RETURN(e.payload, row.Bytes(2));
  KV_ASSIGN_OR_RETURN(e.prev_hash, row.Bytes(3));
  KV_ASSIGN_OR_RETURN(e.hash, row.Bytes(4));
  KV_ASSIGN_OR_RETURN(clock::Instant created, row.Time(5));
  e.created_at = StoredTime(created);
  return e;
}

// Rows of a query, scanned; the first failure is wrapped with `what`.
errs::Result<std::vector<StoredEntry>> ScanEntries(const pg::Rows& rows, std::string_view what) {
  std::vector<StoredEntry> out;
  out.reserve(rows.size());
  for (const pg::Row& row : rows) {
    auto e = ScanEntry(row);
    if (!e) return errs::Fail(errs::Errorf("postgres: %s: %w", what, e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

// The conditions under which an insert continues the head this store
// remembers ($2 the new number, $5 the head's hash, $8 and $9 its time and
// sealed bytes): that entry is still the head, stored exactly as this store
// wrote it, so it still opens. The head test is a max(seq): a prepared
// statement's generic plan reads it from the end of the key, where "no row
// from seq on" was planned as a scan of the tenant's whole journal.
constexpr std::string_view kRememberedHeadConditions =
    "EXISTS (SELECT 1 FROM journal h "
    "WHERE h.tenant = $1 AND h.seq = $2 - 1 AND h.hash = $5 AND h.created_at = $8 "
    "AND h.payload = $9) AND (SELECT max(n.seq) FROM journal n WHERE n.tenant = $1) = $2 - 1";

constexpr std::string_view kInsertColumns =
    "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, created_at) ";

// The per-tenant advisory lock's name.
std::string LockName(const tenant::ID& tenant) {
  return std::string(kJournalLockPrefix) + tenant.String();
}

class PostgresJournal final : public store::Journal {
 public:
  explicit PostgresJournal(Store& store) : store_(store) {}

  errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view ref, std::string_view payload) override;
  errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view ref) override;
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::int64_t from_seq, int limit) override;
  errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::span<const std::string> refs,
                                                        const AppendPlan& plan) override;

 private:
  // The blind token of a reference.
  errs::Result<std::string> RefToken(const tenant::ID& tenant, std::string_view ref) const;
  // The token of a planned entry's reference: the one already made when
  // the reference is among refs (tokens in the same order).
  errs::Result<std::string> TokenFor(const tenant::ID& tenant, std::string_view ref,
                                     std::span<const std::string> refs,
                                     std::span<const std::string> tokens) const;
  // AppendPlanned in one round trip after the head this store remembers,
  // planned as if no reference had an entry: none when that plan is
  // refused, the head has moved on or a reference has an entry after all.
  errs::Result<std::optional<std::vector<JournalEntry>>> AppendUnseen(
      const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
      std::span<const std::string> tokens, const AppendPlan& plan, const JournalHead& head);
  const Database& db() const { return StoreAccess::Db(store_); }
  // Append in one round trip after the head this store remembers; none
  // when that is no longer the head.
  errs::Result<std::optional<JournalEntry>> AppendKnown(
      const ctx::Context& ctx, const tenant::ID& tenant, std::string_view ref,
      std::string_view payload, const std::string& token, const JournalHead& head);
  // The plaintext entry of a stored row.
  errs::Result<JournalEntry> Decode(const tenant::ID& tenant, const StoredEntry& row) const;
  // The stored entries the condition selects, in one round trip.
  errs::Result<std::vector<StoredEntry>> ReadEntries(const ctx::Context& ctx,
                                                     const tenant::ID& tenant,
                                                     std::string_view where, pg::Params params,
                                                     std::string_view what) const;
  // Verify's walk over the batches the reader gives.
  errs::Result<VerifyResult> VerifyChain(const tenant::ID& tenant, BatchReader& reader) const;

  Store& store_;
};

errs::Result<JournalEntry> PostgresJournal::Decode(const tenant::ID& tenant,
                                                   const StoredEntry& row) const {
  auto frame = db().cipher().Open(tenant, SealPurpose::Journal(), row.payload);
  if (!frame) {
    return errs::Fail(errs::Errorf("postgres: open journal entry %d: %w", row.seq, frame.error()));
  }
  KV_ASSIGN_OR_RETURN(Unframed parts, Unframe(*frame));
  return JournalEntry{.seq = row.seq,
                      .ref = std::move(parts.ref),
                      .payload = std::move(parts.payload),
                      .prev_hash = row.prev_hash,
                      .hash = row.hash,
                      .created_at = row.created_at};
}

// The fault of a failed append. The entry is named only once it has its
// number (read from the head under the tenant's lock); before that, a
// number would name an entry that never was.
errs::Error AppendError(std::optional<std::int64_t> seq, const errs::Error& err) {
  if (errs::Is(err, kErrTxConflict) || err.Message().starts_with("postgres: ")) return err;
  if (!seq) return errs::Errorf("postgres: append journal entry: %w", err);
  return errs::Errorf("postgres: append journal entry %d: %w", *seq, err);
}

// The next entry after a head: numbered on, chained to it, and strictly
// later than it whatever the clock says.
JournalEntry NextEntry(const tenant::ID& tenant, std::string_view ref, std::string_view payload,
                       std::int64_t head_seq, std::string head_hash, clock::Instant head_time,
                       clock::Instant now) {
  JournalEntry e{.seq = head_seq + 1,
                 .ref = std::string(ref),
                 .payload = std::string(payload),
                 .prev_hash = std::move(head_hash),
                 .created_at = now};
  if (head_seq > 0 && e.created_at <= head_time) {
    e.created_at = head_time + std::chrono::microseconds(1);
  }
  e.hash = ChainHash(e.prev_hash, tenant, e.seq, e.ref, e.payload, e.created_at);
  return e;
}

errs::Result<std::string> SealEntry(const store::Cipher& cipher, const tenant::ID& tenant,
                                    const JournalEntry& e) {
  auto sealed = cipher.Seal(tenant, SealPurpose::Journal(), Frame(e.ref, e.payload));
  if (!sealed) return errs::Fail(errs::Errorf("postgres: seal journal entry: %w", sealed.error()));
  return std::move(*sealed);
}

errs::Result<JournalEntry> PostgresJournal::Append(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, std::string_view ref,
                                                   std::string_view payload) {
  KV_TRY(GuardJournal(ctx, tenant));
  auto token = db().cipher().BlindIndex(tenant, kJournalRefField, ref);
  if (!token) {
    return errs::Fail(errs::Errorf("postgres: blind index journal reference: %w", token.error()));
  }
  const bool alone = StoreAccess::Tx(store_) == nullptr;
  if (alone) {
    if (std::optional<JournalHead> head = db().journal_memo().Find(tenant)) {
      KV_ASSIGN_OR_RETURN(std::optional<JournalEntry> e,
                          AppendKnown(ctx, tenant, ref, payload, *token, *head));
      if (e) return std::move(*e);
    }
  }
  // Appends of one tenant queue on the lock, so the head read next is the
  // head the insert continues.
  const std::string head_sql =
      std::string(kEntryColumns) + "WHERE tenant = $1 ORDER BY seq DESC LIMIT 1";
  const pg::Statement first[] = {
      {"SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {LockName(tenant)}},
      {head_sql, {tenant.String()}},
  };
  JournalEntry e;
  std::optional<std::int64_t> numbered;
  std::string sealed;
  auto then = [&](pg::Querier&,
                  std::vector<pg::Rows>& rows) -> errs::Result<std::vector<pg::Statement>> {
    KV_ASSIGN_OR_RETURN(auto head, ScanEntries(rows[1], "read journal head"));
    if (head.empty()) {
      e = NextEntry(tenant, ref, payload, 0, GenesisHash(), {}, db().Now());
    } else {
      // An undecodable head blocks further appends: the chain would go on
      // from an entry nobody can read.
      KV_ASSIGN_OR_RETURN(JournalEntry last, Decode(tenant, head.front()));
      e = NextEntry(tenant, ref, payload, last.seq, std::move(last.hash), last.created_at,
                    db().Now());
    }
    numbered = e.seq;
    KV_ASSIGN_OR_RETURN(sealed, SealEntry(db().cipher(), tenant, e));
    // Inside a caller's serializable transaction the head above comes from
    // a snapshot that may predate an append committed meanwhile. ON CONFLICT
    // makes the server report that case as a serialization failure, which
    // InTx retries with a fresh snapshot, instead of a unique violation.
    std::vector<pg::Statement> insert;
    insert.push_back(
        {"INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
         "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
         {tenant.String(), e.seq, *token, pg::Param::Bytes(sealed), pg::Param::Bytes(e.prev_hash),
          pg::Param::Bytes(e.hash), e.created_at}});
    return insert;
  };
  std::vector<pg::Rows> inserted;
  auto done = ScopedWrite(store_, ctx, tenant, first, then, &inserted);
  if (!done) return errs::Fail(AppendError(numbered, done.error()));
  if (inserted.empty() || inserted.front().CommandTag().RowsAffected() == 0) {
    // Only a writer that bypassed the lock can have taken the number.
    return errs::Fail(errs::Errorf("postgres: append journal entry %d: %w", e.seq, kErrSeqTaken));
  }
  if (alone) {
    db().journal_memo().Remember(
        tenant,
        {.seq = e.seq, .hash = e.hash, .created_at = e.created_at, .sealed = std::move(sealed)});
  } else {
    db().journal_memo().Forget(tenant);
  }
  return e;
}

errs::Result<std::string> PostgresJournal::RefToken(const tenant::ID& tenant,
                                                    std::string_view ref) const {
  auto token = db().cipher().BlindIndex(tenant, kJournalRefField, ref);
  if (!token) {
    return errs::Fail(errs::Errorf("postgres: blind index journal reference: %w", token.error()));
  }
  return std::move(*token);
}

errs::Result<std::string> PostgresJournal::TokenFor(const tenant::ID& tenant, std::string_view ref,
                                                    std::span<const std::string> refs,
                                                    std::span<const std::string> tokens) const {
  for (std::size_t i = 0; i < refs.size() && i < tokens.size(); ++i) {
    if (refs[i] == ref) return tokens[i];
  }
  return RefToken(tenant, ref);
}

errs::Result<std::vector<JournalEntry>> PostgresJournal::AppendPlanned(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
    const AppendPlan& plan) {
  KV_TRY(GuardJournal(ctx, tenant));
  std::vector<std::string> tokens;
  for (const std::string& ref : refs) {
    if (ref.empty()) return errs::Fail(errs::New("postgres: append: a journal reference is empty"));
    KV_ASSIGN_OR_RETURN(std::string token, RefToken(tenant, ref));
    tokens.push_back(std::move(token));
  }
  if (StoreAccess::Tx(store_) == nullptr) {
    if (std::optional<JournalHead> head = db().journal_memo().Find(tenant)) {
      KV_ASSIGN_OR_RETURN(auto unseen, AppendUnseen(ctx, tenant, refs, tokens, plan, *head));
      if (unseen) return std::move(*unseen);
    }
  }
  // Under the tenant's lock, taken first, the head and the newest entry of
  // each reference are read in the round trip that begins the write; the
  // appends go with its commit.
  // Statements view their text.
  static const std::string head_sql =
      std::string(kEntryColumns) + "WHERE tenant = $1 ORDER BY seq DESC LIMIT 1";
  static const std::string by_ref_sql =
      std::string(kEntryColumns) + "WHERE tenant = $1 AND ref_token = $2 ORDER BY seq DESC LIMIT 1";
  std::vector<pg::Statement> first = {
      {"SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {LockName(tenant)}},
      {head_sql, {tenant.String()}},
  };
  for (const std::string& token : tokens) first.push_back({by_ref_sql, {tenant.String(), token}});
  std::vector<JournalEntry> appended;
  std::optional<std::int64_t> numbered;
  std::string last_sealed;
  std::optional<errs::Error> refused;  // the plan's own fault
  auto then = [&](pg::Querier&,
                  std::vector<pg::Rows>& rows) -> errs::Result<std::vector<pg::Statement>> {
    appended.clear();
    numbered.reset();
    std::vector<std::optional<JournalEntry>> latest;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      KV_ASSIGN_OR_RETURN(auto found, ScanEntries(rows[2 + i], "read journal by reference"));
      if (found.empty()) {
        latest.emplace_back();
        continue;
      }
      KV_ASSIGN_OR_RETURN(JournalEntry e, Decode(tenant, found.front()));
      latest.emplace_back(std::move(e));
    }
    auto planned = plan(latest);
    if (!planned) {
      refused = planned.error();
      return errs::Fail(planned.error());
    }
    if (planned->empty()) return std::vector<pg::Statement>{};
    KV_ASSIGN_OR_RETURN(auto head, ScanEntries(rows[1], "read journal head"));
    JournalEntry last{.hash = GenesisHash()};
    if (!head.empty()) {
      // An undecodable head blocks further appends, as in Append.
      KV_ASSIGN_OR_RETURN(last, Decode(tenant, head.front()));
    }
    std::vector<pg::Statement> inserts;
    for (const PlannedEntry& p : *planned) {
      if (p.ref.empty()) {
        return errs::Fail(errs::New("postgres: append: a journal reference is empty"));
      }
      KV_ASSIGN_OR_RETURN(std::string token, TokenFor(tenant, p.ref, refs, tokens));
      JournalEntry e =
          NextEntry(tenant, p.ref, p.payload, last.seq, last.hash, last.created_at, db().Now());
      numbered = e.seq;
      KV_ASSIGN_OR_RETURN(last_sealed, SealEntry(db().cipher(), tenant, e));
      // ON CONFLICT as in Append: inside a caller's serializable
      // transaction a head from an older snapshot is a serialization
      // failure, retried, rather than a unique violation.
      inserts.push_back(
          {"INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
           "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
           {tenant.String(), e.seq, std::move(token), pg::Param::Bytes(last_sealed),
            pg::Param::Bytes(e.prev_hash), pg::Param::Bytes(e.hash), e.created_at}});
      last = e;
      appended.push_back(std::move(e));
    }
    return inserts;
  };
  std::vector<pg::Rows> inserted;
  auto done = ScopedWrite(store_, ctx, tenant, first, then, &inserted);
  if (!done) {
    if (refused) return errs::Fail(*refused);
    return errs::Fail(AppendError(numbered, done.error()));
  }
  for (std::size_t i = 0; i < appended.size(); ++i) {
    if (i >= inserted.size() || inserted[i].CommandTag().RowsAffected() == 0) {
      return errs::Fail(
          errs::Errorf("postgres: append journal entry %d: %w", appended[i].seq, kErrSeqTaken));
    }
  }
  if (appended.empty()) return appended;
  if (StoreAccess::Tx(store_) == nullptr) {
    const JournalEntry& e = appended.back();
    db().journal_memo().Remember(tenant, {.seq = e.seq,
                                          .hash = e.hash,
                                          .created_at = e.created_at,
                                          .sealed = std::move(last_sealed)});
  } else {
    db().journal_memo().Forget(tenant);
  }
  return appended;
}

errs::Result<std::optional<std::vector<JournalEntry>>> PostgresJournal::AppendUnseen(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
    std::span<const std::string> tokens, const AppendPlan& plan, const JournalHead& head) {
  const std::vector<std::optional<JournalEntry>> none(tokens.size());
  auto planned = plan(none);
  // The plan's answer for references without entries is only a guess here;
  // the full path asks it again with what is stored.
  if (!planned || planned->empty()) return std::nullopt;
  // One statement inserts every entry, in order, while the remembered entry
  // is the head (as in AppendKnown) and no reference has an entry: all apply
  // or none. The chain's trigger checks each row against the one inserted
  // before it. Without ON CONFLICT a writer that bypassed the lock and took
  // a number fails the whole statement instead of leaving a part of it.
  // Parameters: $1 to $9 the first entry and the head, then the references'
  // tokens, then six for each further entry.
  std::string sql(kInsertColumns);
  sql +=
      "SELECT $1, v.seq, v.ref_token, v.payload, v.prev_hash, v.hash, v.created_at FROM (VALUES "
      "($2::bigint, $3::text, $4::bytea, $5::bytea, $6::bytea, $7::timestamptz)";
  const int further = 10 + static_cast<int>(tokens.size());
  for (std::size_t i = 1; i < planned->size(); ++i) {
    const int p = further + 6 * static_cast<int>(i - 1);
    sql +=
        format::Sprintf(", ($%d, $%d, $%d, $%d, $%d, $%d)", p, p + 1, p + 2, p + 3, p + 4, p + 5);
  }
  sql += ") AS v (seq, ref_token, payload, prev_hash, hash, created_at) WHERE ";
  sql += kRememberedHeadConditions;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    sql += format::Sprintf(
        " AND NOT EXISTS (SELECT 1 FROM journal r WHERE r.tenant = $1 AND r.ref_token = $%d)",
        10 + i);
  }
  pg::Params params;
  std::vector<JournalEntry> appended;
  // The sealed entries stay alive until the statement has run: the
  // parameters view them.
  std::vector<std::string> sealed;
  sealed.reserve(planned->size());
  JournalEntry last{.seq = head.seq, .hash = head.hash, .created_at = head.created_at};
  for (const PlannedEntry& p : *planned) {
    if (p.ref.empty()) return std::nullopt;  // the full path reports it
    KV_ASSIGN_OR_RETURN(std::string token, TokenFor(tenant, p.ref, refs, tokens));
    JournalEntry e =
        NextEntry(tenant, p.ref, p.payload, last.seq, last.hash, last.created_at, db().Now());
    KV_ASSIGN_OR_RETURN(std::string sealed_entry, SealEntry(db().cipher(), tenant, e));
    sealed.push_back(std::move(sealed_entry));
    if (appended.empty()) params.push_back(tenant.String());
    params.push_back(e.seq);
    params.push_back(std::move(token));
    params.push_back(pg::Param::Bytes(sealed.back()));
    params.push_back(pg::Param::Bytes(e.prev_hash));
    params.push_back(pg::Param::Bytes(e.hash));
    params.push_back(e.created_at);
    if (appended.empty()) {
      params.push_back(head.created_at);
      params.push_back(pg::Param::Bytes(head.sealed));
      for (const std::string& t : tokens) params.push_back(t);
    }
    last = e;
    appended.push_back(std::move(e));
  }
  const pg::Statement statements[] = {
      {"SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {LockName(tenant)}},
      {sql, std::move(params)}};
  auto rows = ScopedPipeline(store_, ctx, tenant, statements);
  JournalMemo& memo = db().journal_memo();
  if (!rows) {
    // An append that came between has taken a number (the chain's own
    // checks refused this statement, and nothing of it was kept): the full
    // path reads what is stored now.
    if (pg::HasSQLState(rows.error(), "23514") || pg::HasSQLState(rows.error(), "23505")) {
      memo.Forget(tenant);
      return std::nullopt;
    }
    // The numbers came from memory and were never confirmed under the lock.
    return errs::Fail(AppendError(std::nullopt, rows.error()));
  }
  const std::int64_t inserted = (*rows)[1].CommandTag().RowsAffected();
  if (inserted == 0) return std::nullopt;
  if (inserted != static_cast<std::int64_t>(appended.size())) {
    // One statement inserts all its rows or none.
    memo.Forget(tenant);
    return errs::Fail(errs::Errorf("postgres: append journal entries %d to %d: %d rows written",
                                   appended.front().seq, appended.back().seq, inserted));
  }
  const JournalEntry& e = appended.back();
  memo.Remember(tenant, {.seq = e.seq,
                         .hash = e.hash,
                         .created_at = e.created_at,
                         .sealed = std::move(sealed.back())});
  return appended;
}

errs::Result<std::optional<JournalEntry>> PostgresJournal::AppendKnown(
    const ctx::Context& ctx, const tenant::ID& tenant, std::string_view ref,
    std::string_view payload, const std::string& token, const JournalHead& head) {
  JournalEntry e =
      NextEntry(tenant, ref, payload, head.seq, head.hash, head.created_at, db().Now());
  KV_ASSIGN_OR_RETURN(std::string sealed, SealEntry(db().cipher(), tenant, e));
  // Anything but the remembered head leaves the append to the full path,
  // which reads and opens the head.
  static const std::string sql = std::string(kInsertColumns) +
                                 "SELECT $1, $2, $3, $4, $5, $6, $7 WHERE " +
                                 std::string(kRememberedHeadConditions) + " ON CONFLICT DO NOTHING";
  const pg::Statement statements[] = {
      {"SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {LockName(tenant)}},
      {sql,
       {tenant.String(), e.seq, token, pg::Param::Bytes(sealed), pg::Param::Bytes(e.prev_hash),
        pg::Param::Bytes(e.hash), e.created_at, head.created_at, pg::Param::Bytes(head.sealed)}},
  };
  auto rows = ScopedPipeline(store_, ctx, tenant, statements);
  // The number came from memory and was never confirmed under the lock.
  if (!rows) return errs::Fail(AppendError(std::nullopt, rows.error()));
  JournalMemo& memo = db().journal_memo();
  if ((*rows)[1].CommandTag().RowsAffected() == 0) {
    memo.Forget(tenant);
    return std::nullopt;
  }
  memo.Remember(
      tenant,
      {.seq = e.seq, .hash = e.hash, .created_at = e.created_at, .sealed = std::move(sealed)});
  return e;
}

errs::Result<JournalEntry> PostgresJournal::Head(const ctx::Context& ctx,
                                                 const tenant::ID& tenant) {
  KV_TRY(GuardJournal(ctx, tenant));
  KV_ASSIGN_OR_RETURN(auto rows,
                      ReadEntries(ctx, tenant, "WHERE tenant = $1 ORDER BY seq DESC LIMIT 1",
                                  {tenant.String()}, "read journal head"));
  if (rows.empty()) return errs::Fail(errs::Errorf("%w: empty journal", kErrNotFound));
  return Decode(tenant, rows.front());
}

errs::Result<JournalEntry> PostgresJournal::LatestByRef(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::string_view ref) {
  KV_TRY(GuardJournal(ctx, tenant));
  if (ref.empty()) {
    return errs::Fail(errs::Errorf("%w: journal reference is empty", kErrNotFound));
  }
  auto token = db().cipher().BlindIndex(tenant, kJournalRefField, ref);
  if (!token) {
    return errs::Fail(errs::Errorf("postgres: blind index journal reference: %w", token.error()));
  }
  KV_ASSIGN_OR_RETURN(
      auto rows,
      ReadEntries(ctx, tenant, "WHERE tenant = $1 AND ref_token = $2 ORDER BY seq DESC LIMIT 1",
                  {tenant.String(), *token}, "read journal by reference"));
  if (rows.empty()) {
    return errs::Fail(errs::Errorf("%w: no journal entry for this reference", kErrNotFound));
  }
  return Decode(tenant, rows.front());
}

errs::Result<std::vector<JournalEntry>> PostgresJournal::Read(const ctx::Context& ctx,
                                                              const tenant::ID& tenant,
                                                              std::int64_t from_seq, int limit) {
  KV_TRY(GuardJournal(ctx, tenant));
  if (limit <= 0) limit = kDefaultReadLimit;
  KV_ASSIGN_OR_RETURN(
      auto rows,
      ReadEntries(ctx, tenant, "WHERE tenant = $1 AND seq >= $2 ORDER BY seq LIMIT $3",
                  {tenant.String(), from_seq, static_cast<std::int64_t>(limit)}, "read journal"));
  std::vector<JournalEntry> entries;
  entries.reserve(rows.size());
  for (const StoredEntry& row : rows) {
    KV_ASSIGN_OR_RETURN(JournalEntry e, Decode(tenant, row));
    entries.push_back(std::move(e));
  }
  return entries;
}

errs::Result<std::vector<StoredEntry>> PostgresJournal::ReadEntries(const ctx::Context& ctx,
                                                                    const tenant::ID& tenant,
                                                                    std::string_view where,
                                                                    pg::Params params,
                                                                    std::string_view what) const {
  const std::string sql = std::string(kEntryColumns) + std::string(where);
  const pg::Statement read[] = {{sql, std::move(params)}};
  auto rows = ScopedPipeline(store_, ctx, tenant, read);
  if (!rows) return errs::Fail(errs::Errorf("postgres: %s: %w", what, rows.error()));
  return ScanEntries(rows->front(), what);
}

errs::Result<VerifyResult> PostgresJournal::Verify(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) {
  KV_TRY(GuardJournal(ctx, tenant));
  const std::string sql =
      std::string(kCheckColumns) + "WHERE tenant = $1 AND seq >= $2 ORDER BY seq LIMIT $3";
  const auto params = [&](std::int64_t from) -> pg::Params {
    return {tenant.String(), from, static_cast<std::int64_t>(kVerifyBatch)};
  };
  if (StoreAccess::Tx(store_) != nullptr) {
    // Inside the caller's transaction: its one connection, one read at a
    // time, the next read while the current batch is checked.
    VerifyResult out;
    KV_TRY(Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
      BatchReader reader(db().chain_reads(), 1, kVerifyBatch,
                         [&](std::int64_t from) { return q.Query(ctx, sql, params(from)); });
      KV_ASSIGN_OR_RETURN(out, VerifyChain(tenant, reader));
      return {};
    }));
    return out;
  }
  // Rows are never changed or removed once written, so batches read in
  // transactions of their own, on connections of their own, are the rows
  // one transaction would read; several are read at once.
  BatchReader reader(db().chain_reads(), kVerifyReadAhead, kVerifyBatch,
                     [&](std::int64_t from) -> errs::Result<pg::Rows> {
                       const pg::Statement read[] = {{sql, params(from)}};
                       KV_ASSIGN_OR_RETURN(std::vector<pg::Rows> rows,
                                           ScopedPipeline(store_, ctx, tenant, read));
                       return std::move(rows.front());
                     });
  return VerifyChain(tenant, reader);
}

errs::Result<VerifyResult> PostgresJournal::VerifyChain(const tenant::ID& tenant,
                                                        BatchReader& reader) const {
  // A row's check needs only the stored hash of the row before it, so the
  // next batches are checked while the oldest is still being checked; the
  // answers are taken oldest first, and the first broken row ends the walk.
  // Each batch in flight has a checker per piece: each keeps its opener (the
  // cipher's key schedule and associated data), frame buffer and hash state
  // for the whole chain.
  std::vector<EntryChecker> checkers;
  for (int i = 0; i < kVerifyLanes * kVerifyInFlight; ++i) {
    KV_ASSIGN_OR_RETURN(EntryChecker checker, EntryChecker::New(db().cipher(), tenant));
    checkers.push_back(std::move(checker));
  }
  const std::span<EntryChecker> all(checkers);
  // A batch is split among no more threads than the cores this thread may
  // run on: more pieces than cores only add hand-offs and switches.
  const std::size_t lanes = LanesForCores();
  struct InFlight {
    pg::Rows result;
    std::vector<ChainRow> rows;  // views into result
    std::string prev_hash;       // the stored hash before the first row
    std::unique_ptr<BatchCheck> check;
  };
  // Declared after the checkers: in-flight checks are waited for when this
  // goes, before the checkers they use.
  std::deque<std::unique_ptr<InFlight>> flight;
  VerifyResult result{.head = GenesisHash()};
  std::int64_t next_seq = 1;
  std::string next_prev = GenesisHash();
  std::size_t started = 0;
  bool read_all = false;
  while (true) {
    while (!read_all && flight.size() < static_cast<std::size_t>(kVerifyInFlight)) {
      errs::Result<pg::Rows> batch = reader.Next(next_seq);
      if (!batch) return errs::Fail(errs::Errorf("postgres: read journal: %w", batch.error()));
      if (batch->empty()) {
        read_all = true;
        break;
      }
      auto f = std::make_unique<InFlight>();
      f->result = std::move(*batch);
      if (auto scanned = ScanChainRows(f->result, f->rows); !scanned) {
        return errs::Fail(errs::Errorf("postgres: read journal: %w", scanned.error()));
      }
      f->prev_hash = std::move(next_prev);
      // The checkers of the batch that went out of flight before this one.
      const std::size_t slot = started++ % kVerifyInFlight;
      f->check =
          std::make_unique<BatchCheck>(db().chain_checks(), all.subspan(slot * kVerifyLanes, lanes),
                                       f->rows, next_seq, f->prev_hash, false);
      next_seq += static_cast<std::int64_t>(f->rows.size());
      next_prev = std::string(f->rows.back().hash);
      flight.push_back(std::move(f));
    }
    if (flight.empty()) return result;
    InFlight& oldest = *flight.front();
    KV_ASSIGN_OR_RETURN(const std::size_t broken, oldest.check->Broken());
    if (broken < oldest.rows.size()) {
      result.entries += static_cast<std::int64_t>(broken) + 1;
      result.broken_at = oldest.rows[broken].seq;
      if (broken > 0) result.head = std::string(oldest.rows[broken - 1].hash);
      return result;
    }
    result.entries += static_cast<std::int64_t>(oldest.rows.size());
    result.head = std::string(oldest.rows.back().hash);
    flight.pop_front();
  }
}

}  // namespace

std::unique_ptr<store::Journal> NewJournal(Store& store) {
  return std::make_unique<PostgresJournal>(store);
}

}  // namespace kalvento::store::postgres::internal
