/*
 * Turns names into sort keys and compares by key first, then by the original bytes, so that only
 * identical names compare equal.
 */
#include "internal/domain/consumables/names.h"

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::consumables {

std::string SortKey(std::string_view name) {
  // Lower-casing comes first because the branches below match small letters only: "Größe" becomes
  // "größe", then "grosse".
  const std::string lower = textfold::Lower(textfold::TrimSpace(name));
  std::string key;
  // Enough for the whole key, since no two-byte letter is replaced by more than two bytes.
  key.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    const std::string_view rest = std::string_view(lower).substr(i);
    if (rest.starts_with("ä")) {
      key += 'a';
    } else if (rest.starts_with("ö")) {
      key += 'o';
    } else if (rest.starts_with("ü")) {
      key += 'u';
    } else if (rest.starts_with("ß")) {
      key += "ss";
    } else {
      // Other characters are copied byte by byte, so longer UTF-8 sequences pass through
      // unchanged.
      key += lower[i];
      ++i;
      continue;
    }
    i += 2;  // each of the four is two bytes in UTF-8
  }
  return key;
}

int CompareNames(std::string_view a, std::string_view b) {
  return CompareKeyedNames(SortKey(a), a, SortKey(b), b);
}

int CompareKeyedNames(std::string_view key_a, std::string_view a, std::string_view key_b,
                      std::string_view b) {
  const int by_key = key_a.compare(key_b);
  if (by_key != 0) return by_key < 0 ? -1 : 1;
  const int by_name = a.compare(b);
  return by_name < 0 ? -1 : (by_name > 0 ? 1 : 0);
}

}  // namespace kalvento::domain::consumables
