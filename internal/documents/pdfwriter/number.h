#pragma once

// Number texts of the documents: coordinates, fixed-point decimals with exact
// rounding, and the German two-place decimal of shown values.

#include <optional>
#include <string>

namespace kalvento::documents::pdfwriter {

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
// for not-a-number and an absent value. Masses are printed from their
// milligrams instead (documents/grams).
std::string FormatNumber(double x);
std::string FormatNumber(const std::optional<double>& x);

}  // namespace kalvento::documents::pdfwriter
