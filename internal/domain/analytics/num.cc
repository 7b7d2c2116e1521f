/*
 * Reads, writes and rounds the optional number. Input text goes through UnmarshalJSON to
 * ParseDecimal, which ends in Num::Of, the gate that keeps NaN and infinities out; whatever fails
 * on the way becomes the unset Num instead of an error. The jsonx hooks at the end of the Num part
 * reuse that path for reading and write unset as null. The rounding helpers work on plain doubles
 * and do not touch Num.
 */
#include "internal/domain/analytics/num.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <system_error>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::analytics {
namespace {

// A decimal number with a point and an optional exponent; a leading sign is
// allowed. Values too large for a double are refused; values too small read
// as a signed zero.
Num ParseDecimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus. The check on the first
  // character below then also refuses a second sign, as in "+-5".
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // from_chars also reads "inf", "nan" and their spellings; none of them is
  // a usable number.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return {};
  double v = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The whole text has to be used up, so "12abc" and "1,5" are unset rather than 12 and 1.
  if (end != body.data() + body.size()) return {};
  if (ec == std::errc::result_out_of_range) {
    // Tell an underflow (a negative exponent, or no digit before the
    // exponent but zeros) from an overflow.
    const auto e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    // from_chars leaves v untouched when out of range, so the text itself must decide: "1e-400"
    // becomes zero, "1e400" stays unset.
    const bool tiny = e != std::string_view::npos
                          ? body.substr(e + 1).starts_with('-')
                          : mantissa.find_first_not_of("0") == std::string_view::npos ||
                                mantissa.starts_with("0.") || mantissa.starts_with(".");
    if (!tiny) return {};
    return Num::Of(negative ? -0.0 : 0.0);
  }
  if (ec != std::errc()) return {};
  return Num::Of(negative ? -v : v);
}

}  // namespace

Num Num::Of(double v) {
  Num n;
  // An unset Num keeps v_ at 0, so the defaulted comparison finds any two unset values equal.
  if (!std::isfinite(v)) return n;
  n.v_ = v;
  n.ok_ = true;
  return n;
}

Num Num::FromCents(double cents) { return Of(cents / 100); }

std::string Num::MarshalJSON() const {
  if (!ok_) return "null";
  std::string out;
  jsonx::AppendFloat(out, v_);
  return out;
}

Num Num::UnmarshalJSON(std::string_view raw) {
  std::string_view text = textfold::TrimSpace(raw);
  if (text.empty() || text == "null" || text == "{}") return {};
  // Declared outside the branch because text may point into it until ParseDecimal has run.
  std::string decoded;
  if (text.front() == '"') {
    auto v = jsonx::Parse(text);
    if (!v || !v->is_string()) return {};
    decoded = v->text();
    text = textfold::TrimSpace(decoded);
  }
  return ParseDecimal(text);
}

void PrintTo(const Num& n, std::ostream* os) { *os << n.MarshalJSON(); }

void JsonWrite(jsonx::Writer& w, const Num& n) {
  if (n.IsSet()) {
    w.Double(n.Value());
  } else {
    w.Null();
  }
}

errs::Result<void> JsonRead(jsonx::Decoder& d, Num& n) {
  KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
  // Only a failing Skip is an error here. A value that is no number still overwrites n, with
  // unset.
  n = Num::UnmarshalJSON(raw);
  return {};
}

// A set zero is not empty.
bool JsonEmpty(const Num& n) { return !n.IsSet(); }

double RoundHalfUp(int places, double x) {
  if (!std::isfinite(x)) return x;
  const double p = std::pow(10.0, places);
  // Halves go up for negatives too: to zero places 2.5 gives 3, but -2.5 gives -2.
  return std::floor(x * p + 0.5) / p;
}

std::tuple<double, double, double> SplitPots(double a, double b, double c) {
  double pots[3] = {RoundHalfUp(2, a), RoundHalfUp(2, b), RoundHalfUp(2, c)};
  const double total = RoundHalfUp(2, (b + a) + c);
  // Rounded again so that binary noise does not pass for a residue. With three times 0.125 the
  // pots are 0.13 each, the total is 0.38 and the residue -0.01; the first pot becomes 0.12 and
  // the sum fits.
  const double residue = RoundHalfUp(2, total - (pots[0] + pots[1] + pots[2]));
  if (residue != 0) {
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
      if (std::fabs(pots[i]) > std::fabs(pots[largest])) largest = i;
    }
    pots[largest] = RoundHalfUp(2, pots[largest] + residue);
  }
  return {pots[0], pots[1], pots[2]};
}

}  // namespace kalvento::domain::analytics
