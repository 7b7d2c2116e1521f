#pragma once

// The optional number of the analytics: zero told apart from unknown.
// Amounts, prices per gram and purchase prices travel as Num between the
// shop integration, the catalogues and the reports. A Num is only ever set
// with a finite value; the zero Num is unset.

#include <string>
#include <string_view>
#include <tuple>

#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {
class Writer;
class Decoder;
}  // namespace kalvento::jsonx

namespace kalvento::domain::analytics {

class Num {
 public:
  Num() = default;
  // Set with v; a NaN or an infinite v gives the unset Num.
  static Num Of(double v);
  // From cents (v / 100).
  static Num FromCents(double cents);

  std::pair<double, bool> Get() const { return {v_, ok_}; }
  bool IsSet() const { return ok_; }
  // The value; 0 when unset.
  double Value() const { return v_; }

  // A JSON number (shortest form that reads back the same), or null.
  std::string MarshalJSON() const;
  // Never fails: empty, null, {}, a text that is no decimal number, NaN or
  // a magnitude beyond the largest double give unset. A JSON string is read
  // by its trimmed content.
  static Num UnmarshalJSON(std::string_view raw);

  friend bool operator==(const Num&, const Num&) = default;

 private:
  double v_ = 0;
  bool ok_ = false;
};

void PrintTo(const Num& n, std::ostream* os);

// The JSON member form of Num for jsonx field tables.
void JsonWrite(jsonx::Writer& w, const Num& n);
errs::Result<void> JsonRead(jsonx::Decoder& d, Num& n);
bool JsonEmpty(const Num& n);

// x rounded to `places` decimals, halves towards plus infinity: floor(x * p
// + 0.5) / p on the binary value, so 1.005 to two places is 1.00. NaN and
// infinities come back unchanged.
double RoundHalfUp(int places, double x);

// Three amounts rounded to cents that add up to their rounded total: the
// residue goes to the pot with the largest absolute rounded value (the first
// of them on a tie).
std::tuple<double, double, double> SplitPots(double a, double b, double c);

}  // namespace kalvento::domain::analytics
