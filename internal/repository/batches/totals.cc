/*
 * Keeps two kinds of derived documents in step with the stored runs: a package total for each
 * production day and, in each charge's reservation, a number no lower than its runs carry.
 * EnsureTotals builds both from a full scan and then writes a marker document, which makes later
 * calls return at once. From then on CountRun carries each run write into them as a difference,
 * and PackagesOf reads a day's total. The build has to come before the totals are relied on, since
 * neither CountRun nor PackagesOf checks the marker. Nothing is cached here: all state lives in
 * the store, and writes carry the version that was read.
 */
#include "internal/repository/batches/totals.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/batchproduction/numbers.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/repository/batches/codec.h"
#include "internal/repository/batches/documents.h"
#include "internal/store/errors.h"

namespace kalvento::repository::batches {
namespace {

namespace bp = domain::batchproduction;

constexpr std::string_view kBuiltID = "packages:built";

// JSON form of one day's total. ReadDay takes only packages from it; the day itself is found
// through the document id.
struct DayTotal {
  std::string record, day;
  std::int64_t packages = 0;
  static const jsonx::Fields<DayTotal>& JsonFields() {
    static const jsonx::Fields<DayTotal> f{
        jsonx::Field<&DayTotal::record>("record"),
        jsonx::Field<&DayTotal::day>("day"),
        jsonx::Field<&DayTotal::packages>("packages"),
    };
    return f;
  }
};

// The charge a run number names and its sequence: the text before the last
// "-D" in normal form and the positive decimal integer after it.
struct Numbered {
  bp::Charge charge;
  std::int64_t sequence = 0;
};
std::optional<Numbered> NumberedOf(std::string_view nr) {
  // The last "-D" splits the number, so a charge may contain "-D" itself: "A-D2-D15" splits into
  // "A-D2" and 15.
  const std::size_t at = nr.rfind("-D");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = nr.substr(at + 2);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole tail must be consumed, so "12a" is refused, as are an empty tail, zero, a negative
  // number and one too large for 64 bits. Leading zeros pass: "007" gives 7.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n <= 0) {
    return std::nullopt;
  }
  auto charge = bp::ParseCharge(nr.substr(0, at));
  // A charge that parses but is spelled differently from its normal form counts as no match, so
  // such a run never touches a reservation.
  if (!charge || charge->String() != nr.substr(0, at)) return std::nullopt;
  return Numbered{*std::move(charge), n};
}

// A day's stored total with the version it was read at (kCreateOnly for a
// day without one), so that its write answers a concurrent change.
struct StoredDay {
  std::int64_t packages = 0;
  std::int64_t version = store::kCreateOnly;
  std::string payload;  // as read, for the write that replaces it
};

// Reads a day's total together with what PutDay needs to replace it. A missing document is not an
// error but zero packages with kCreateOnly; other store errors and an undecodable payload are
// passed on, so a failed read is never taken for an empty day.
errs::Result<StoredDay> ReadDay(const ctx::Context& c, store::Documents& docs,
                                const tenant::ID& tenant, const std::string& day) {
  auto stored = docs.Get(c, tenant, Collection(), std::string(kTotalsPrefix) + day);
  if (!stored) {
    if (errs::Is(stored.error(), store::kErrNotFound)) return StoredDay{};
    return errs::Fail(stored.error());
  }
  DayTotal total;
  if (auto read = jsonx::Decode(stored->payload, total); !read) {
    return errs::Fail(errs::Errorf("batches: unreadable packages of %s: %w", day, read.error()));
  }
  return StoredDay{.packages = total.packages,
                   .version = stored->version,
                   .payload = std::move(stored->payload)};
}

// Replaces the day's total as read (none read: creates it).
errs::Result<void> PutDay(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                          const std::string& day, std::int64_t packages, StoredDay read) {
  KV_ASSIGN_OR_RETURN(
      std::string body,
      jsonx::Encode(DayTotal{.record = "packages", .day = day, .packages = packages}));
  // The payload as read goes along only when a document existed; for a new day there is nothing to
  // compare with and before stays empty.
  std::optional<store::PutRequest::Read> before;
  if (read.version != store::kCreateOnly) {
    before = store::PutRequest::Read{.version = read.version, .payload = std::move(read.payload)};
  }
  KV_TRY(docs.Put(c, tenant, Collection(),
                  store::PutRequest{.id = std::string(kTotalsPrefix) + day,
                                    .payload = std::move(body),
                                    .expected_version = read.version,
                                    .read = std::move(before)}));
  return {};
}

// Shifts a day's total by delta, which may be negative: 40 stored and -15 leave 25. A zero delta
// costs no read or write, and a run without a day is counted nowhere, as in EnsureTotals.
errs::Result<void> AddToDay(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                            const domain::production::Day& day, std::int64_t delta) {
  if (delta == 0 || day.IsZero()) return {};
  KV_ASSIGN_OR_RETURN(StoredDay stored, ReadDay(c, docs, tenant, day.String()));
  const std::int64_t packages = stored.packages + delta;
  return PutDay(c, docs, tenant, day.String(), packages, std::move(stored));
}

// Raises the charge's reservation to the run's number when it names one
// beyond it, so that the next number handed out follows it.
errs::Result<void> RaiseReservation(const ctx::Context& c, store::Documents& docs,
                                    const tenant::ID& tenant, const bp::Nr& nr) {
  const std::optional<Numbered> numbered = NumberedOf(nr.String());
  if (!numbered) return {};
  const std::string id = ReservationID(numbered->charge);
  // With no stored reservation this stays 0, and since a parsed sequence is at least 1, the first
  // numbered run creates the document.
  std::int64_t reserved = 0;
  std::int64_t version = store::kCreateOnly;
  auto stored = docs.Get(c, tenant, Collection(), id);
  if (stored) {
    KV_ASSIGN_OR_RETURN(reserved, DecodeReservation(stored->payload, numbered->charge.String()));
    version = stored->version;
  } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
    return errs::Fail(stored.error());
  }
  // A reservation only ever grows: with 7 reserved, run 5 changes nothing and run 9 raises it to
  // 9.
  if (reserved >= numbered->sequence) return {};
  KV_ASSIGN_OR_RETURN(std::string body, EncodeReservation(numbered->charge, numbered->sequence));
  KV_TRY(docs.Put(
      c, tenant, Collection(),
      store::PutRequest{.id = id, .payload = std::move(body), .expected_version = version}));
  return {};
}

}  // namespace

errs::Result<bool> TotalsBuilt(const ctx::Context& c, store::Documents& docs,
                               const tenant::ID& tenant) {
  // Only the marker's presence counts; its payload is not looked at.
  auto marker = docs.Get(c, tenant, Collection(), kBuiltID);
  if (marker) return true;
  if (errs::Is(marker.error(), store::kErrNotFound)) return false;
  return errs::Fail(marker.error());
}

errs::Result<void> EnsureTotals(const ctx::Context& c, store::Documents& docs,
                                const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const bool built, TotalsBuilt(c, docs, tenant));
  if (built) return {};
  std::map<std::string, std::int64_t> days;
  // Keyed by the charge's text, with the parsed charge kept beside the number because encoding and
  // the document id both need it.
  std::map<std::string, std::pair<bp::Charge, std::int64_t>> highest;
  // Each charge's stored reservation and the version it was read at.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> reserved;
  KV_TRY(EachDocument(c, docs, tenant, false, [&](const store::Record& r) -> errs::Result<void> {
    if (r.id.starts_with(kTotalsPrefix)) return {};
    // Reservations are picked out before the IsBookkeeping check, which would otherwise be free to
    // drop them before their number and version are noted.
    if (r.id.starts_with(kReservationPrefix)) {
      const std::string charge = r.id.substr(kReservationPrefix.size());
      KV_ASSIGN_OR_RETURN(const std::int64_t number, DecodeReservation(r.payload, charge));
      reserved[charge] = {number, r.version};
      return {};
    }
    if (IsBookkeeping(r.id)) return {};
    KV_ASSIGN_OR_RETURN(const bp::Batch run, DecodeRun(r.payload));
    if (!run.day.IsZero()) days[run.day.String()] += run.package_count;
    if (auto numbered = NumberedOf(run.nr.String())) {
      // A charge's first run inserts it with 0, then the maximum is taken, so runs 3, 9 and 4
      // leave 9 in whatever order they arrive.
      auto [it, made] = highest.try_emplace(numbered->charge.String(), numbered->charge, 0);
      it->second.second = std::max(it->second.second, numbered->sequence);
    }
    return {};
  }));
  for (const auto& [day, packages] : days) {
    KV_ASSIGN_OR_RETURN(StoredDay stored, ReadDay(c, docs, tenant, day));
    // The sum replaces the stored total instead of being added to it, so a total that already
    // exists is not counted twice.
    KV_TRY(PutDay(c, docs, tenant, day, packages, std::move(stored)));
  }
  for (const auto& [name, top] : highest) {
    const auto found = reserved.find(name);
    // A reservation at or above the highest run stays as it is: 12 reserved with run 9 on top must
    // not fall back to 9, or numbers already handed out could come again.
    if (found != reserved.end() && found->second.first >= top.second) continue;
    KV_ASSIGN_OR_RETURN(std::string body, EncodeReservation(top.first, top.second));
    KV_TRY(docs.Put(
        c, tenant, Collection(),
        store::PutRequest{.id = ReservationID(top.first),
                          .payload = std::move(body),
                          .expected_version = found != reserved.end() ? found->second.second
                                                                      : store::kCreateOnly}));
  }
  // Written last, so an error in any step above returns before the totals are marked as built.
  KV_TRY(docs.Put(c, tenant, Collection(),
                  store::PutRequest{.id = std::string(kBuiltID),
                                    .payload = R"({"record":"packages-built"})",
                                    .expected_version = store::kCreateOnly}));
  return {};
}

// Zero can also mean that the totals were not built yet, so EnsureTotals belongs before this call.
errs::Result<std::int64_t> PackagesOf(const ctx::Context& c, store::Documents& docs,
                                      const tenant::ID& tenant,
                                      const domain::production::Day& day) {
  KV_ASSIGN_OR_RETURN(const StoredDay stored, ReadDay(c, docs, tenant, day.String()));
  return stored.packages;
}

errs::Result<void> CountRun(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                            const bp::Batch* before, const bp::Batch* after) {
  // On an unchanged day one write of the difference is enough: 12 packages becoming 20 adds 8.
  // When the day changes, the old day loses 12 and the new one gains 20.
  if (before != nullptr && after != nullptr && before->day == after->day) {
    KV_TRY(AddToDay(c, docs, tenant, after->day, after->package_count - before->package_count));
  } else {
    if (before != nullptr) KV_TRY(AddToDay(c, docs, tenant, before->day, -before->package_count));
    if (after != nullptr) KV_TRY(AddToDay(c, docs, tenant, after->day, after->package_count));
  }
  // A removal leaves the reservation alone, so the removed run's number is not freed.
  if (after != nullptr) KV_TRY(RaiseReservation(c, docs, tenant, after->nr));
  return {};
}

}  // namespace kalvento::repository::batches
