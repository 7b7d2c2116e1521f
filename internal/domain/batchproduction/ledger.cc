/*
 * Books the allocations of an order once and answers later requests for it from the stored marker.
 * The trimmed order number is hashed into the key under which the marker is filed. Apply looks for
 * that marker first, then checks the ledger's size, the allocations and the runs before it
 * commits. Because another booking may land between these reads, it looks for the marker again
 * before refusing over a run and after a commit that reports the order as already applied.
 */
#include <algorithm>
#include <string>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::batchproduction {
namespace {

errs::Result<void> TenantValid(const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(NewError(Fault{.code = "tenant.unknown", .cause = valid.error()}));
  }
  return {};
}

// Sets already_applied, so it fits stored markers only; Apply builds the result of a new booking
// itself.
FulfilmentResult ResultOf(const FulfilmentRecord& record) {
  return FulfilmentResult{true, record.applied_at, record.allocations};
}

// Checks the allocations and merges those of one run, keeping the order in
// which each run first appears.
errs::Result<std::vector<Allocation>> Normalise(const std::vector<Allocation>& in) {
  const auto count = static_cast<std::int64_t>(in.size());
  if (count < 1 || count > kMaxAllocations) {
    return errs::Fail(NewError(
        Fault{.code = "batch.allocations_invalid", .expected = kMaxAllocations, .got = count}));
  }
  std::vector<Allocation> merged;
  for (const Allocation& a : in) {
    if (a.nr.IsZero() || a.nr.String().size() > kMaxOrderNumberLen) {
      return errs::Fail(CodeError("batch.allocations_invalid"));
    }
    if (a.packages < 1 || a.packages > kMaxPackagesPerRun) {
      return errs::Fail(NewError(Fault{
          .code = "batch.allocations_invalid", .expected = kMaxPackagesPerRun, .got = a.packages}));
    }
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const Allocation& m) { return m.nr == a.nr; });
    if (same == merged.end()) {
      merged.push_back(a);
    } else {
      same->packages += a.packages;
    }
  }
  // Limits apply again after merging, since entries can pass alone and exceed them together: 60
  // and 50 for one run make 110, above 100.
  for (const Allocation& m : merged) {
    if (m.packages > kMaxPackagesPerRun) {
      return errs::Fail(NewError(Fault{.code = "batch.allocations_invalid",
                                       .nr = m.nr,
                                       .expected = kMaxPackagesPerRun,
                                       .got = m.packages}));
    }
  }
  return merged;
}

}  // namespace

// The key is the hex SHA-256 of the trimmed number, so " 1001 " and "1001" share one booking.
// Letter case is kept and gives different keys. The length limit counts bytes, not characters.
errs::Result<FulfilmentKey> NewFulfilmentKey(std::string_view number) {
  const std::string_view trimmed = textfold::TrimSpace(number);
  const auto invalid = [] { return errs::Fail(CodeError("batch.order_number_invalid")); };
  if (trimmed.empty() || trimmed.size() > kMaxOrderNumberLen) return invalid();
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const utf8::Rune r = utf8::DecodeRune(trimmed.substr(pos));
    pos += r.size;
    if (!r.valid) continue;  // reads as U+FFFD, which is allowed
    if (r.value < 0x20 || r.value == 0x7F || r.value == 0x2028 || r.value == 0x2029) {
      return invalid();
    }
  }
  return FulfilmentKey::FromText(encoding::EncodeHex(ossl::SHA256(trimmed)));
}

Ledger::Ledger(std::shared_ptr<const Clock> clock, std::shared_ptr<FulfilmentRepository> repo,
               Verifiers verifiers)
    : clock_(std::move(clock)), repo_(std::move(repo)), verifiers_(std::move(verifiers)) {
  // A constructor cannot return a Result, so a missing part is thrown here and Get and Apply need
  // no null checks.
  if (!clock_ || !repo_) throw errs::Panic("defektur: a ledger needs its clock and its store");
}

errs::Result<std::optional<FulfilmentResult>> Ledger::Get(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          std::string_view number) const {
  KV_TRY(TenantValid(tenant));
  KV_ASSIGN_OR_RETURN(const FulfilmentKey key, NewFulfilmentKey(number));
  KV_ASSIGN_OR_RETURN(const std::optional<FulfilmentRecord> marker, repo_->Marker(c, tenant, key));
  if (!marker) return std::nullopt;
  return ResultOf(*marker);
}

errs::Result<FulfilmentResult> Ledger::Apply(const ctx::Context& c, const tenant::ID& tenant,
                                             std::string_view number,
                                             const std::vector<Allocation>& allocations) const {
  KV_TRY(TenantValid(tenant));
  KV_ASSIGN_OR_RETURN(const FulfilmentKey key, NewFulfilmentKey(number));
  KV_ASSIGN_OR_RETURN(const std::optional<FulfilmentRecord> marker, repo_->Marker(c, tenant, key));
  // Answers before the size check and before the allocations are looked at, so a repeat succeeds
  // on a full ledger and returns the first booking even if it asks for other allocations.
  if (marker) return ResultOf(*marker);
  KV_ASSIGN_OR_RETURN(const std::int64_t markers, repo_->MarkerCount(c, tenant));
  if (markers >= kMaxMarkers) {
    return errs::Fail(NewError(
        Fault{.code = "batch.fulfilment_ledger_full", .expected = kMaxMarkers, .got = markers}));
  }
  // Merging must come before the stock check: two entries of 2 would each fit a run with 3 left,
  // but together they need 4.
  KV_ASSIGN_OR_RETURN(const std::vector<Allocation> merged, Normalise(allocations));
  std::vector<Nr> nrs;
  for (const Allocation& a : merged) nrs.push_back(a.nr);
  KV_ASSIGN_OR_RETURN(const auto runs, repo_->Batches(c, tenant, nrs));
  // The runs may have been read after another booking of this order landed
  // (and took the stock): its marker answers before any refusal drawn from
  // them.
  auto refuse = [&](errs::Error err) -> errs::Result<FulfilmentResult> {
    KV_ASSIGN_OR_RETURN(const std::optional<FulfilmentRecord> late, repo_->Marker(c, tenant, key));
    if (late) return ResultOf(*late);
    return errs::Fail(std::move(err));
  };
  // Read once, so the stored marker and the returned result carry the same time.
  const clock::Instant now = clock_->Now();
  for (const Allocation& a : merged) {
    auto run = runs.find(a.nr.String());
    if (run == runs.end()) return refuse(CodeError("batch.not_found", a.nr));
    if (!VerifyRelease(tenant, verifiers_, run->second).AllowsUse()) {
      return refuse(CodeError("batch.release_integrity_invalid", a.nr));
    }
    const std::int64_t left = run->second.Remaining();
    if (left < a.packages) {
      return refuse(
          NewError(Fault{.code = "batch.stock_insufficient", .nr = a.nr, .remaining = left}));
    }
  }
  auto committed = repo_->Commit(c, tenant, FulfilmentCommit{FulfilmentRecord{key, now, merged}});
  if (committed) return FulfilmentResult{false, now, merged};
  // Other commit errors, such as kErrStockMoved, go back to the caller unchanged, as does this one
  // when no marker is found.
  if (errs::Is(committed.error(), kErrAlreadyApplied)) {
    // Another booking of the same order came first: answer with it.
    KV_ASSIGN_OR_RETURN(const std::optional<FulfilmentRecord> first, repo_->Marker(c, tenant, key));
    if (first) return ResultOf(*first);
  }
  return errs::Fail(committed.error());
}

}  // namespace kalvento::domain::batchproduction
