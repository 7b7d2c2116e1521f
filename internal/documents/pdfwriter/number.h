#pragma once

// Number texts of the documents: coordinates, fixed-point decimals with exact
// rounding, and the German two-place decimal of shown values.

#include <cstdint>
#include <string>
#include <variant>

namespace kalvento::documents::pdfwriter {

// A value shown as a number on a document. Absent (monostate) and booleans
// are never numbers; a text is read as a decimal number; a null reference is
// no number.
using Value =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, long long, float, double,
                 std::string, const std::int64_t*, const double*, const std::string*>;

// The shortest plain decimal text that reads back as the same double, never
// in exponent form ("595", "0.7", "0.0000001", "-3.5"); "NaN", "+Inf",
// "-Inf".
std::string Coord(double x);

// x with `decimals` places: the exact binary value rounded, an exact half
// rounding up (away from zero), a minus sign for every x below zero
// ("-0.00"). |x| >= 1e21 is written in shortest exponent form ("1e+21");
// "NaN", "Infinity", "-Infinity".
std::string Fixed(int decimals, double x);

// Fixed without the exponent form: 1e21 is written in full.
std::string FixedPlain(int decimals, double x);

// The German decimal with two places ("1234,50", "-0,00"), or "–" (en dash)
// when the value is no number or not-a-number.
std::string FormatNumber(const Value& value);

// The value as a double when it is a number (NaN included).
bool ToNumber(const Value& value, double& out);

}  // namespace kalvento::documents::pdfwriter
