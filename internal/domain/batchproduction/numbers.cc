#include "internal/domain/batchproduction/numbers.h"

#include <charconv>
#include <cmath>
#include <string>

#include "internal/domain/batchproduction/error.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::batchproduction {
namespace {

bool IsNrByte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// A plain decimal: optional sign, digits with at most one point, an optional
// exponent; no hexadecimal, no words such as inf or nan.
bool IsPlainDecimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

}  // namespace

errs::Result<Charge> ParseCharge(std::string_view text) {
  const std::string upper = textfold::Upper(textfold::TrimSpace(text));
  std::string kept;
  for (char c : upper) {
    if (IsNrByte(c)) kept.push_back(c);
  }
  if (kept.empty()) return errs::Fail(CodeError("batch.charge_required"));
  return NumberMaker::MakeCharge(std::move(kept));
}

errs::Result<Nr> NewNr(const Charge& charge, std::int64_t sequence) {
  if (charge.IsZero()) return errs::Fail(CodeError("batch.charge_required"));
  if (sequence < 1) {
    return errs::Fail(NewError(
        Fault{.code = "internal.error", .got = sequence, .cause = kErrChargeSequenceInvalid}));
  }
  std::string text = format::Sprintf("%s-D%02d", charge.String(), sequence);
  if (text.size() > kMaxNrLen) return errs::Fail(CodeError("batch.number_invalid"));
  return NumberMaker::MakeNr(std::move(text));
}

errs::Result<Nr> ParseNr(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty() || trimmed.size() > kMaxNrLen) {
    return errs::Fail(CodeError("batch.number_invalid"));
  }
  for (char c : trimmed) {
    if (!IsNrByte(c)) return errs::Fail(CodeError("batch.number_invalid"));
  }
  return NumberMaker::MakeNr(std::string(trimmed));
}

errs::Result<void> CheckCorrectionFactor(std::string_view text) {
  std::string s(textfold::TrimSpace(text));
  if (s.empty()) return {};
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  const auto invalid = [] { return errs::Fail(CodeError("batch.correction_factor_invalid")); };
  if (!IsPlainDecimal(s)) return invalid();
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return invalid();
  if (!std::isfinite(v) || v < 0.1 || v > 10) return invalid();
  return {};
}

}  // namespace kalvento::domain::batchproduction
