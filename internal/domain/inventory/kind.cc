#include "internal/domain/inventory/kind.h"

#include <array>
#include <optional>
#include <string>

#include "internal/domain/inventory/text.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::inventory {
namespace {

// Words in a product name that mark an extract or another preparation.
constexpr std::array<std::string_view, 9> kExtractWords = {
    "lösung", "loesung", "kartusche", "vape", "extrakt", "extract", "tropfen", "spray", "kapsel"};

constexpr std::string_view kOil = "öl";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The character that ends just before pos, if any.
bool WordCharBefore(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  // Step back over continuation bytes to the start of the character.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const textfold::Rune r = textfold::DecodeRune(text, start);
  if (start + r.size != pos) return false;  // a stray byte: no word character
  return IsWordChar(r.value);
}

bool WordCharAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  return IsWordChar(textfold::DecodeRune(text, pos).value);
}

// "undeclared" is the name of no kind: it does not parse.
constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kUndeclared, enumtable::kUnnamed},
    {Kind::kFlower, "flower"},
    {Kind::kExtract, "extract"},
    {Kind::kFlower, "bluete"},
    {Kind::kFlower, "blüte"},
    {Kind::kExtract, "extrakt"},
});

constexpr auto kOutcomes = enumtable::Of<MatchOutcome>({
    {MatchOutcome::kNone, "none"},
    {MatchOutcome::kAmbiguous, "ambiguous"},
    {MatchOutcome::kUnique, "unique"},
});

}  // namespace

std::string_view String(Kind kind) { return kKinds.NameOr(kind, "undeclared"); }

std::string_view String(MatchOutcome outcome) { return kOutcomes.NameOr(outcome, "none"); }

ParsedKind ParseKind(std::string_view text) {
  const std::optional<Kind> kind = kKinds.Parse(Lower(Trim(text)));
  if (!kind) return {};
  return {*kind, true};
}

bool ContainsOilWord(std::string_view lowered) {
  std::size_t from = 0;
  while (from <= lowered.size()) {
    const std::size_t at = lowered.find(kOil, from);
    if (at == std::string_view::npos) return false;
    if (!WordCharBefore(lowered, at) && !WordCharAt(lowered, at + kOil.size())) return true;
    from = at + 2;
  }
  return false;
}

Kind KindOf(std::string_view t1, std::string_view t2, std::string_view t3, std::string_view name) {
  // The first text given decides, even one of blanks.
  std::string_view declared;
  for (std::string_view t : {t1, t2, t3}) {
    if (!t.empty()) {
      declared = t;
      break;
    }
  }
  if (!declared.empty()) {
    const std::string word = Lower(Trim(declared));
    if (Contains(word, "extra")) return Kind::kExtract;
    if (Contains(word, "flow") || Contains(word, "blü") || Contains(word, "blue")) {
      return Kind::kFlower;
    }
  }
  const std::string lowered = Lower(name);
  for (std::string_view w : kExtractWords) {
    if (Contains(lowered, w)) return Kind::kExtract;
  }
  if (ContainsOilWord(lowered)) return Kind::kExtract;
  return Kind::kFlower;
}

}  // namespace kalvento::domain::inventory
