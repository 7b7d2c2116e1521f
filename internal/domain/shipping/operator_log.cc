/*
 * Counts shipments per person in one versioned list per tenant. Record normalises the name, reads
 * the whole list, merges the count in memory and saves against the version it read; a save that
 * meets a newer list starts over from a fresh read. No lock is held here, so the version check of
 * the repository is what keeps concurrent counts from overwriting each other. All sorts the same
 * rows for display and does no ageing.
 */
#include "internal/domain/shipping/operator_log.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/personname/personname.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::shipping {
namespace {

// One read and three more after lists written meanwhile.
constexpr int kRecordAttempts = 4;

// Decides by Unicode category: a tab is Cc and a zero-width joiner is Cf, so both are refused,
// while an ordinary blank passes.
bool ForbiddenInName(char32_t r) {
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// On kFull the caller saves nothing, so the ageing already done in memory is dropped as well.
enum class Merge { kSave, kFull };

// Ages rows and counts the name in; kFull when a new name finds no room.
Merge MergeInto(std::vector<OperatorRow>& rows, const std::string& name, clock::Instant at,
                std::chrono::nanoseconds window) {
  // Ageing runs before the search and the capacity check, so expired rows free their places first
  // and a person whose own row expired starts again at 1. A row exactly as old as the window
  // stays, and one without a time never ages.
  std::erase_if(rows, [&](const OperatorRow& row) {
    return !clock::IsZero(row.last_at) && at - row.last_at > window;
  });
  for (OperatorRow& row : rows) {
    if (SameOperatorName(row.name, name)) {
      ++row.shipments;
      // Times may arrive out of order; an earlier one counts but does not move the row back. The
      // first spelling of the name stays too.
      if (at > row.last_at) row.last_at = at;
      return Merge::kSave;
    }
  }
  if (rows.size() >= kMaxOperators) return Merge::kFull;
  rows.push_back(OperatorRow{.name = name, .shipments = 1, .last_at = at});
  return Merge::kSave;
}

}  // namespace

std::optional<std::string> NormalizeOperatorName(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t runes = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++runes) {
    const utf8::Rune r = utf8::DecodeRune(trimmed.substr(i));
    // U+FFFD is refused even when it is properly encoded in the text.
    if (!r.valid || r.value == utf8::kRuneError || ForbiddenInName(r.value)) return std::nullopt;
    i += r.size;
  }
  if (runes > kMaxOperatorNameRunes) return std::nullopt;
  return std::string(trimmed);
}

bool SameOperatorName(std::string_view a, std::string_view b) {
  return personname::Fold(a) == personname::Fold(b);
}

OperatorLog::OperatorLog(std::shared_ptr<OperatorLogRepository> repo) : repo_(std::move(repo)) {}

errs::Result<bool> OperatorLog::Record(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view name, clock::Instant at,
                                       std::chrono::nanoseconds window) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  const std::optional<std::string> normalized = NormalizeOperatorName(name);
  if (!normalized) return false;
  // A zero or negative window would age out every dated row older than this shipment.
  if (window <= std::chrono::nanoseconds::zero()) window = kDefaultOperatorWindow;
  errs::Error last;
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    // Read again on each attempt: the previous rows already hold this shipment, and their version
    // is outdated.
    auto list = repo_->Operators(ctx, tenant);
    if (!list) return errs::Fail(Raise("internal.error", {}, list.error()));
    if (MergeInto(list->rows, *normalized, at, window) == Merge::kFull) return false;
    auto saved = repo_->Save(ctx, tenant, list->rows, list->version);
    if (saved) return true;
    // Only a changed list is worth another attempt; any other fault ends the call at once.
    if (!errs::Is(saved.error(), kErrOperatorsChanged)) {
      return errs::Fail(Raise("internal.error", {}, saved.error()));
    }
    last = saved.error();
  }
  return errs::Fail(Raise("resource.conflict", {}, last));
}

errs::Result<std::vector<OperatorRow>> OperatorLog::All(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        bool allowed) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  if (!allowed) return errs::Fail(Raise("authz.forbidden"));
  auto list = repo_->Operators(ctx, tenant);
  if (!list) return errs::Fail(Raise("internal.error", {}, list.error()));
  std::vector<OperatorRow> rows = std::move(list->rows);
  std::stable_sort(rows.begin(), rows.end(), [](const OperatorRow& a, const OperatorRow& b) {
    if (a.shipments != b.shipments) return a.shipments > b.shipments;
    return personname::Fold(a.name) < personname::Fold(b.name);
  });
  return rows;
}

}  // namespace kalvento::domain::shipping
