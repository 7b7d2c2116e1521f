#pragma once

// Rules both labels share.

#include <string>
#include <string_view>

namespace kalvento::documents::label {

class Stream;
struct Pharmacy;

// The smallest type of the labels, which their legibility rating counts on.
inline constexpr double kSmallestType = 7;
// Texts keep this far from the page's edge, and the left column this far
// from the right one.
inline constexpr double kMargin = 6;
inline constexpr double kGutter = 8;

// The pharmacy's name (in `name_width`), its address (over up to three
// lines) and its phone (both in `width`) in the sender column at x, from 76
// down.
void SenderLines(Stream& s, const Pharmacy& pharmacy, double x, double name_width, double width);

// The first n characters (not bytes) of the text.
std::string Truncate(std::string_view text, std::size_t n);

}  // namespace kalvento::documents::label
