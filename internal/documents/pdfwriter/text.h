#pragma once

// Text helpers of the content streams: escaping for PDF literal strings and
// the single-byte WinAnsi encoding in which every page's text is written.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::documents::pdfwriter {

// Escapes for a PDF literal string in one left-to-right pass: "Δ9" becomes
// "Delta-9" and "Δ" "Delta"; backslash and parentheses get a backslash;
// typographic quotes become straight ones, en and em dashes "-", the
// ellipsis "...", the no-break space a space.
std::string Escape(std::string_view text);
// Escape without the two delta replacements.
std::string EscapeWithoutDelta(std::string_view text);
// Only backslash and parentheses.
std::string EscapeMinimal(std::string_view text);

// The text (UTF-8) as WinAnsi bytes for a content stream: Latin-1 characters
// keep their byte, the 27 WinAnsi characters of 0x80-0x9F (€ „ “ ” ‚ ‘ ’ – —
// … • ™ Š š Œ œ Ž ž Ÿ ƒ ˆ ˜ † ‡ ‰ ‹ ›) get theirs, "Δ" is spelt "Delta", a
// character whose canonical decomposition starts with a letter WinAnsi holds
// prints that letter ("ą" prints "a"); anything else prints "?" per UTF-16
// unit. An invalid byte counts as U+FFFD.
std::string EncodeLatin1(std::string_view text);

// The length in UTF-16 units (a character above U+FFFF counts 2, an invalid
// byte 1).
std::size_t TextLength(std::string_view text);

}  // namespace kalvento::documents::pdfwriter
