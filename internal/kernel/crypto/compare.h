#pragma once

#include <string_view>

namespace kalvento::crypto {

// Whether two texts are the same secret, compared in constant time (only the
// lengths show in the timing). An empty text is never a secret, so two empty
// texts are unequal.
bool EqualSecretString(std::string_view a, std::string_view b);

}  // namespace kalvento::crypto
