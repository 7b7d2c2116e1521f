/*
 * Sorts status and reason words into their sets and converts masses between grams text and integer
 * milligrams. Word checks are exact and case-sensitive, against constants or the tables below.
 * Parsing stays in integers, so no decimal is lost to rounding, and bad text comes back as an
 * error built on kErrInvalidQuantity or kErrQuantityOutOfRange, not as a zero mass.
 * Quantity::Weight puts a presence check in front of ParseWeight, while Weight::String goes the
 * other way for display.
 */
#include "internal/domain/prescriptions/model.h"

#include <algorithm>
#include <array>
#include <span>

#include "internal/platform/format/format.h"

namespace kalvento::domain::prescriptions {
namespace {

// The only reasons an acceptance cycle counts.
constexpr std::array<std::string_view, 24> kAutoAcceptanceReasons = {
    kReasonAccepted,
    kReasonAcceptanceAttempted,
    kReasonAcceptanceFailed,
    kReasonAcceptanceNotConfirmed,
    kReasonAuditUnavailable,
    kReasonCancelled,
    kReasonCatalogInvalid,
    kReasonCatalogLimitExceeded,
    kReasonCatalogUnavailable,
    kReasonLeaseUnavailable,
    kReasonPrescriptionEmpty,
    kReasonPrescriptionInvalid,
    kReasonPrescriptionLimitExceeded,
    kReasonPrescriptionListUnavailable,
    kReasonPrescriptionStale,
    kReasonProviderNotAllowed,
    kReasonProviderUnknown,
    kReasonProductAmbiguous,
    kReasonProductOffline,
    kReasonProductUnmatched,
    kReasonRevalidationFailed,
    kReasonSourceUnsupported,
    kReasonStockInsufficient,
    kReasonTestMode,
};
// The one-l "canceled" here and the two-l "cancelled" above are different words in different sets;
// swapping them changes what IsAutoAcceptanceReason answers.
constexpr std::array<std::string_view, 4> kManualReasons = {
    kReasonCanceled, kReasonComplete, kReasonConfirmed, kReasonSourceUnavailable};

constexpr std::int64_t kMaxGrams = 1'000'000;
constexpr std::int64_t kMaxMilligrams = 1'000'000'000;
constexpr std::size_t kMaxDecimals = 3;

bool Contains(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// True for empty text as well, so callers must test for emptiness themselves.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool Status::Writable() const {
  return word_ == kStatusConfirmed || word_ == kStatusCanceled || word_ == kStatusComplete;
}

bool Status::NonConfirming() const { return word_ == kStatusCanceled || word_ == kStatusComplete; }

bool Reason::IsAutoAcceptanceReason() const { return Contains(kAutoAcceptanceReasons, word_); }

bool Reason::Valid() const { return IsAutoAcceptanceReason() || Contains(kManualReasons, word_); }

std::string Weight::String() const {
  const char* sign = mg_ < 0 ? "-" : "";
  // The magnitude of the most negative count does not fit a signed value.
  const std::uint64_t abs = mg_ < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mg_)
                                    : static_cast<std::uint64_t>(mg_);
  const std::uint64_t whole = abs / 1000;
  const std::uint64_t frac = abs % 1000;
  if (frac == 0) return format::Sprintf("%s%d g", sign, whole);
  // Padding keeps the place value: 1 mg gives "001" and prints 0.001 g, where a bare "1" would
  // read as 0.1 g. Since frac is not zero here, the trimming loop stops at a nonzero digit.
  std::string digits = format::Sprintf("%03d", frac);
  while (digits.back() == '0') digits.pop_back();
  return format::Sprintf("%s%d.%s g", sign, whole, digits);
}

errs::Result<Weight> ParseWeight(std::string_view text) {
  if (text.empty()) return errs::Fail(errs::Errorf("%w: empty", kErrInvalidQuantity));
  // Only the first separator splits the text; a second one, as in "1.5.0", stays in frac and fails
  // the digit check.
  const std::size_t sep = text.find_first_of(".,");
  const bool has_sep = sep != std::string_view::npos;
  const std::string_view whole = text.substr(0, sep);
  const std::string_view frac = has_sep ? text.substr(sep + 1) : std::string_view();
  auto invalid = [&] { return errs::Fail(errs::Errorf("%w: %q", kErrInvalidQuantity, text)); };
  if (!AllDigits(whole) || !AllDigits(frac)) return invalid();
  if (whole.empty() && frac.empty()) return invalid();
  if (has_sep && frac.empty()) return invalid();
  if (frac.size() > kMaxDecimals) {
    return errs::Fail(
        errs::Errorf("%w: %q has more than %d decimals", kErrInvalidQuantity, text, kMaxDecimals));
  }
  auto out_of_range = [&] {
    return errs::Fail(errs::Errorf("%w: %q", kErrQuantityOutOfRange, text));
  };
  std::int64_t grams = 0;
  for (const char c : whole) {
    // Leading zeros are allowed, so the bound is checked digit by digit.
    grams = grams * 10 + (c - '0');
    // Stopping here keeps grams at or below 10,000,009, so a digit string of any length cannot
    // overflow.
    if (grams > kMaxGrams) return out_of_range();
  }
  std::int64_t mg = 0;
  // Missing decimals count as zeros: "5" becomes 500 mg, "25" becomes 250.
  for (std::size_t i = 0; i < kMaxDecimals; ++i) {
    mg = mg * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  }
  const std::int64_t total = grams * 1000 + mg;
  // Exactly 1,000,000 g passes the loop above, so "1000000.001" is caught only here, as
  // 1,000,000,001 mg.
  if (total > kMaxMilligrams) return out_of_range();
  return Weight(total);
}

errs::Result<prescriptions::Weight> Quantity::Weight() const {
  if (!present) return errs::Fail(errs::Errorf("%w: absent", kErrInvalidQuantity));
  return ParseWeight(raw);
}

}  // namespace kalvento::domain::prescriptions
