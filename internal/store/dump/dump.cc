/*
 * Implements the dump format's shared pieces: the manifest's one-line summary and the strict
 * conversions for instants and scopes. Both parsers report refusals as kErrMismatch, so callers
 * can test for a damaged file in one way.
 */
#include "internal/store/dump/dump.h"

#include "internal/platform/format/format.h"

namespace kalvento::store::dump {

std::string Manifest::String() const {
  return format::Sprintf(
      "%d scopes, %d documents, %d index entries, %d protocol entries, key %v, taken %s",
      tenants.size(), documents, indexes, journal_rows, key_ids, clock::FormatRFC3339(created_at));
}

std::string FormatTime(clock::Instant t) { return clock::FormatMicros(t); }

errs::Result<clock::Instant> ParseTime(std::string_view field, std::string_view text) {
  // "d" stands for a digit; every other byte must be as shown.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  const auto refuse = [&] {
    return errs::Fail(errs::Errorf("%w: %s %q is not an instant this format can carry",
                                   kErrMismatch, field, text));
  };
  // Checked before the loop, which indexes text by the length of kShape.
  if (text.size() != kShape.size()) return refuse();
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return refuse();
  }
  // The shape is right; the calendar ranges are the parser's to check.
  auto parsed = clock::ParseRFC3339(text);
  // A month 13 passes the shape check and is refused only here.
  if (!parsed) return refuse();
  return *parsed;
}

errs::Result<tenant::ID> ParseScope(std::string_view text) {
  if (text == tenant::Platform().String()) return tenant::Platform();
  if (auto grammar = tenant::CheckGrammar(text); !grammar) {
    // Two %w keep both faults testable: the mismatch and the grammar fault behind it.
    return errs::Fail(errs::Errorf("%w: %w", kErrMismatch, grammar.error()));
  }
  auto scope = tenant::ParseScope(text);
  if (!scope) return errs::Fail(errs::Errorf("%w: %w", kErrMismatch, scope.error()));
  return *scope;
}

}  // namespace kalvento::store::dump
