// Weight texts: whatever ParseWeightText accepts prints back to a text that
// parses to the same representation, converts without losing mass, and
// compares and adds without throwing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/scale/errors.h"
#include "devices/scale/weight.h"
#include "fuzz/fuzz_support.h"

// Splits the input at its first newline into two weight texts. The first must parse or fail with
// one of four known errors, which ends the run; a refused second text just skips the pair checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  using namespace kalvento::devices::scale;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Without a newline this is npos, so substr(0, cut) below takes the whole input.
  const std::size_t cut = text.find('\n');
  auto a = ParseWeightText(text.substr(0, cut));
  if (!a) {
    KV_FUZZ_CHECK(errs::Is(a.error(), kErrMalformedLine) || errs::Is(a.error(), kErrOutOfRange) ||
                      errs::Is(a.error(), kErrUnknownUnit) ||
                      errs::Is(a.error(), kErrUnsupportedUnit),
                  a.error().Message());
    return 0;
  }
  const std::string printed = a->String();
  auto again = ParseWeightText(printed);
  KV_FUZZ_CHECK(again.has_value() && again->Mantissa() == a->Mantissa() &&
                    again->Decimals() == a->Decimals() && again->unit() == a->unit(),
                printed);
  for (Unit u : {Unit::kMilligram, Unit::kGram, Unit::kKilogram}) {
    auto moved = a->In(u);
    // value_or(0) lets a Compare that fails pass; only a non-zero answer counts as lost mass.
    if (moved)
      KV_FUZZ_CHECK(moved->Compare(*a).value_or(0) == 0, moved->String() + " vs " + printed);
  }
  if (cut != std::string_view::npos) {
    auto b = ParseWeightText(text.substr(cut + 1));
    if (b) {
      auto cmp = a->Compare(*b);
      auto sum = a->Add(*b);
      if (cmp && *cmp == 0 && sum) {
        auto doubled = a->Add(*a);
        // Equal weights must give equal sums: for 1 g and 1000 mg, a+a and a+b are both 2 g. Here
        // value_or(1) makes a failed Compare count as a mismatch, while a refused doubling is
        // accepted.
        KV_FUZZ_CHECK(!doubled || doubled->Compare(*sum).value_or(1) == 0, printed);
      }
    }
  }
  return 0;
}
