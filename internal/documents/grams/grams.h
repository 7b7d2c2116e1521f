#pragma once

// How the documents print a mass: grams with two places and a decimal comma
// ("10,00", "-0,25"), rounded half away from zero from the exact
// milligrams. A mass is never a binary fraction on its way to the page, so
// 1005 mg prints 1,01 (1.005 as a double lies below the half and would
// print 1,00).

#include <optional>
#include <string>

#include "internal/domain/weighing/values.h"

namespace kalvento::documents::grams {

using domain::weighing::Mass;

// "10,00"; a minus sign for every mass below zero ("-0,00" for -1 mg).
std::string Format(Mass mass);

// Format, or the en dash "–" for an absent mass.
std::string Format(const std::optional<Mass>& mass);

// A mass the runs and product types store as milligrams, where 0 stands for
// none stated.
std::optional<Mass> Stated(std::int64_t milligrams);

// The mass times a correction factor, rounded half up to whole centigrams
// (the two places the documents print); a factor that is no finite number
// above zero counts as 1.
Mass Scaled(Mass mass, double factor);

}  // namespace kalvento::documents::grams
