#pragma once

// Plain decimal numbers of a fixed largest precision, as documents and
// device messages print sizes and factors.

#include <string>

namespace kalvento::format {

// A whole number below 1e15 in magnitude as an integer (negative zero as
// "0"); any other as `places` decimals, correctly rounded from the exact
// value of the float, with the trailing zeros and then a trailing point
// removed: 1.5, 2.718282 for 2.7182818 at six places, "-0" for -0.0000001.
// Not-a-number and the infinities, which no document can show, print "0".
std::string TrimmedDecimal(double value, int places);

}  // namespace kalvento::format
