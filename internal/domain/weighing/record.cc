#include "internal/domain/weighing/record.h"

#include "internal/domain/weighing/error.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::weighing {
namespace {

using namespace std::chrono_literals;

constexpr auto kConfirmationLimit = 5min;
constexpr auto kClockAhead = 2s;

errs::Error LineFault(const Record& r, apperr::Code code, int line, const Comparison& c,
                      Mass item_target) {
  return NewError(Fault{.code = code,
                        .order = r.order.String(),
                        .line = line,
                        .target = c.target,
                        .measured = c.measured,
                        .deviation = c.deviation,
                        .tolerance = r.comparison.tolerance.Band(item_target),
                        .recorded_at = r.recorded_at});
}

// The order's comparison: within or not-applicable pass.
errs::Result<void> CheckAggregate(const Record& r) {
  const Comparison& c = r.comparison;
  if (PermitsRelease(c.status)) return {};
  apperr::Code code = "weighing.target_unknown";
  if (c.status == ToleranceStatus::kExceeded) code = "weighing.tolerance_exceeded";
  return errs::Fail(NewError(Fault{.code = code,
                                   .order = r.order.String(),
                                   .target = c.target,
                                   .measured = c.measured,
                                   .deviation = c.deviation,
                                   .tolerance = c.tolerance.Band(c.target),
                                   .recorded_at = r.recorded_at}));
}

bool LowerHex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

bool IsWhite(char32_t r) {
  return r == ' ' || (r >= 0x09 && r <= 0x0D) || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// 1 to 128 bytes of valid UTF-8, no white space at either end, no control
// character.
bool CaptureIdentity(std::string_view s) {
  if (s.empty() || s.size() > 128 || !utf8::Valid(s)) return false;
  std::size_t pos = 0;
  char32_t first = 0, last = 0;
  while (pos < s.size()) {
    const utf8::Rune r = utf8::DecodeRune(s.substr(pos));
    if (r.value <= 0x1F || (r.value >= 0x7F && r.value <= 0x9F)) return false;
    if (pos == 0) first = r.value;
    last = r.value;
    pos += r.size;
  }
  return !IsWhite(first) && !IsWhite(last);
}

}  // namespace

Comparison Record::CompareItem(const RecordItem& item) const {
  if (!item.measured_set || !item.target_stated || comparison.tolerance.IsZero()) return {};
  const bool complete = item.target.Milligrams() >= 0 && item.target.Milligrams() <= kMaxMilligrams;
  return CompareMass(Target(complete ? item.target : Mass(), complete, 1), item.measured,
                     comparison.tolerance);
}

errs::Result<void> Record::CheckItems() const {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Comparison c = CompareItem(items[i]);
    if (c.status == ToleranceStatus::kExceeded) {
      return errs::Fail(LineFault(*this, "weighing.item_tolerance_exceeded",
                                  static_cast<int>(i + 1), c, items[i].target));
    }
    if (c.status == ToleranceStatus::kTargetUnknown) {
      return errs::Fail(
          LineFault(*this, "weighing.target_unknown", static_cast<int>(i + 1), c, items[i].target));
    }
  }
  return {};
}

std::string Record::BatchNumber() const {
  for (const RecordItem& item : items) {
    if (!item.batch_number.empty()) return item.batch_number;
  }
  return {};
}

errs::Result<void> CheckRelease(const Record& record) {
  KV_TRY(record.CheckItems());
  return CheckAggregate(record);
}

errs::Result<void> CheckStatusChange(bool allow_deviation, const Record& record) {
  auto checked = CheckRelease(record);
  if (checked || !allow_deviation) return checked;
  const std::string code = CodeOf(checked.error());
  if (code == "weighing.tolerance_exceeded" || code == "weighing.item_tolerance_exceeded") {
    const ToleranceStatus s = record.comparison.status;
    if (s == ToleranceStatus::kWithin || s == ToleranceStatus::kExceeded ||
        s == ToleranceStatus::kNotApplicable) {
      return {};
    }
    return CheckAggregate(record);
  }
  return checked;
}

errs::Result<Confirmation> ConfirmedBy(Operator op, clock::Instant at, Measurement measurement) {
  if (op.IsZero()) return errs::Fail(CodeError("weighing.operator_missing"));
  KV_TRY(measurement.Validate());
  if (clock::IsZero(at)) return errs::Fail(CodeError("weighing.not_confirmed"));
  Confirmation c;
  c.op_ = std::move(op);
  c.at_ = at;
  c.measurement_ = measurement;
  c.given_ = true;
  return c;
}

errs::Result<Confirmation> ConfirmedAgo(Operator op, clock::Instant now,
                                        std::chrono::nanoseconds age, Measurement measurement) {
  const clock::Instant at =
      age >= std::chrono::nanoseconds(0) && !clock::IsZero(now) ? now - age : clock::kZeroInstant;
  return ConfirmedBy(std::move(op), at, measurement);
}

errs::Result<void> Confirmation::CheckFreshness(clock::Instant now) const {
  if (!given_) return errs::Fail(CodeError("weighing.not_confirmed"));
  const auto age = clock::Sub(now, at_);
  if (age > kConfirmationLimit) return errs::Fail(CodeError("weighing.confirmation_expired"));
  if (age < -kClockAhead) return errs::Fail(CodeError("weighing.clock_mismatch"));
  return {};
}

errs::Result<void> CaptureKey::Validate() const {
  if (!LowerHex(id, 32) || !CaptureIdentity(device_id) || !CaptureIdentity(user_id)) {
    return errs::Fail(kErrCaptureConflict);
  }
  return {};
}

errs::Result<void> CaptureRequest::Validate() const {
  KV_TRY(key.Validate());
  if (!LowerHex(digest, 64)) return errs::Fail(kErrCaptureConflict);
  return {};
}

}  // namespace kalvento::domain::weighing
