#pragma once

// What a request fault may leave in memory: the method, the path without
// query or fragment, and a code of the fault-code shape. Lengths count
// Unicode characters (code points), not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::domain::monitoring {

inline constexpr std::size_t kMaxMethodChars = 16;
inline constexpr std::size_t kMaxPathChars = 256;
inline constexpr std::size_t kMaxCodeBytes = 64;

// Trimmed, upper case, at most kMaxMethodChars characters.
std::string RedactMethod(std::string_view method);

// Trimmed; the escaped path of a URL reference, or, when the text is none,
// the text cut before the first "?" and then before the first "#"; at most
// kMaxPathChars characters.
std::string RedactPath(std::string_view path);

// Whether code has the shape area.reason: 1 to kMaxCodeBytes bytes of a-z,
// 0-9, "_" and ".", at least one ".", and every dot-separated part non-empty
// and starting with a letter.
bool IsCode(std::string_view code);

}  // namespace kalvento::domain::monitoring
