/*
 * Joins a prefix, a date stamp and a counter into document numbers, without any shared state. The
 * FD and FP numbers go through DerivedNumber, which gives up on a missing or unusable date and
 * ends in a dash with no counter. The FA and RH numbers go through ZeroStamp, which puts the
 * current instant or zeros in its place, so they keep their full shape.
 */
#include "internal/documents/docnum/docnum.h"

#include <cstdio>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::docnum {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of a final "D<digits>", or "" when the number does not end so.
std::string_view TrailingRun(std::string_view number) {
  // Walks back over the final digits. Both bounds are tested before number[start - 1] is read, so
  // an empty text or one of digits alone gives "" too. The result points into the caller's text.
  std::size_t start = number.size();
  while (start > 0 && IsDigit(number[start - 1])) --start;
  if (start == number.size() || start == 0 || number[start - 1] != 'D') return {};
  return number.substr(start);
}

std::string PadCounter(std::string_view digits) {
  return digits.size() == 1 ? "0" + std::string(digits) : std::string(digits);
}

std::string UncutCounter(std::string_view number) {
  const std::string_view digits = TrailingRun(number);
  return digits.empty() ? "01" : PadCounter(digits);
}

// The flag outranks the date: a batch marked unusable counts as undated even if its date field is
// filled.
clock::Instant UsableDate(const Batch& b) { return b.date_unusable ? clock::kZeroInstant : b.date; }

std::string DerivedNumber(std::string_view prefix, const Batch& batch, const date::time_zone* zone,
                          std::string_view separator) {
  const auto [stamp, ok] = DateStamp(UsableDate(batch), zone);
  if (!ok) return std::string(prefix) + "\u2013";
  return std::string(prefix) + stamp + std::string(separator) + RunCounter(batch.number);
}

std::string ZeroStamp(clock::Instant t, bool unusable, clock::Instant fallback,
                      const date::time_zone* zone) {
  // Tested first, so an unusable date is never replaced by the fallback; only a zero instant is,
  // and a zero fallback gives zeros as well.
  if (unusable) return "000000";
  const auto [stamp, ok] = DateStamp(clock::IsZero(t) ? fallback : t, zone);
  return ok ? stamp : "000000";
}

std::string OrderNumberTail(std::string_view order_number) {
  std::string digits;
  for (char c : order_number) {
    if (IsDigit(c)) digits += c;
  }
  // The early return also keeps 5 - digits.size() from wrapping below zero. "A-1-2" gives "12" and
  // then "00012"; "1234567" gives "34567".
  if (digits.size() > 5) return digits.substr(digits.size() - 5);
  return std::string(5 - digits.size(), '0') + digits;
}

}  // namespace

std::pair<std::string, bool> DateStamp(clock::Instant t, const date::time_zone* zone) {
  if (zone == nullptr) {
    throw errs::Panic(
        "docnum: DateStamp requires an explicit location; an implicit UTC fallback misdates "
        "every document produced after 22:00 local time");
  }
  // Comes after the zone check, so a null zone throws even for the zero instant.
  if (clock::IsZero(t)) return {"", false};
  const clock::Civil c = clock::ToCivil(t, zone);
  char buf[16];
  // The added 100 keeps the two digits non-negative for years before 0: -1 gives 99, and 2025
  // stays 25.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", ((c.year % 100) + 100) % 100, c.month, c.day);
  return {buf, true};
}

std::string RunCounter(std::string_view batch_number) {
  const std::string_view digits = TrailingRun(batch_number);
  if (digits.empty()) return "01";
  return PadCounter(digits.size() > 2 ? digits.substr(digits.size() - 2) : digits);
}

std::string BatchDesignation(const Batch& batch, const date::time_zone* zone) {
  return DerivedNumber("FD", batch, zone, "");
}

std::string FlowerTestProtocolNumber(const Batch& batch, const date::time_zone* zone) {
  return DerivedNumber("FP", batch, zone, "-");
}

std::string ExtractTestProtocolNumber(const Batch& batch, const date::time_zone* zone) {
  return DerivedNumber("FP", batch, zone, "");
}

std::string ExtractInspectionInstructionNumber(const Batch& batch, clock::Instant now,
                                               const date::time_zone* zone) {
  return "FA" + ZeroStamp(batch.date, batch.date_unusable, now, zone) + "-" +
         UncutCounter(batch.number);
}

std::string CompoundingNumber(std::string_view given, std::string_view order_number,
                              clock::Instant recorded, bool recorded_unusable,
                              const date::time_zone* zone, clock::Instant now) {
  if (!given.empty()) return std::string(given);
  return "RH-" + ZeroStamp(recorded, recorded_unusable, now, zone) + "-" +
         OrderNumberTail(order_number);
}

}  // namespace kalvento::documents::docnum
