// Balance lines: the framer takes any bytes in any chunking and never yields
// an empty or over-long line or one holding a terminator; every dialect's
// parser answers every line with a reading or a failure of its kinds, and a
// reading it gives keeps the line as received.

#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/scale/dialect.h"
#include "devices/scale/errors.h"
#include "fuzz/fuzz_support.h"

namespace kalvento::fuzz {
namespace {

using devices::scale::Dialect;

void CheckParse(const Dialect& d, const std::string& line) {
  auto r = d.Parse(line, clock::Instant{});
  if (r) {
    KV_FUZZ_CHECK(r->raw == line, line);
    if (r->HasValue()) {
      // A value always prints and reads back to the same mass.
      auto text = r->value.MarshalText();
      KV_FUZZ_CHECK(text.has_value(), line);
      auto back = devices::scale::ParseWeightText(*text);
      KV_FUZZ_CHECK(back.has_value() && back->Compare(r->value).value_or(1) == 0, *text);
    }
    return;
  }
  using namespace devices::scale;
  KV_FUZZ_CHECK(errs::Is(r.error(), kErrMalformedLine) ||
                    errs::Is(r.error(), kErrUnsupportedUnit) ||
                    errs::Is(r.error(), kErrUnknownUnit) || errs::Is(r.error(), kErrOutOfRange),
                r.error().Message());
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const auto& dialects = devices::scale::Dialects();
  const devices::scale::Dialect& dialect = dialects[in.Byte() % dialects.size()];
  // A small limit makes the over-long path reachable.
  const std::size_t max = in.Bool() ? devices::scale::kMaxLine : 1 + in.Byte() % 32;
  devices::scale::Framer framer(max);
  while (!in.empty()) {
    const std::size_t chunk = 1 + in.Byte() % 64;
    std::string_view bytes = in.Rest();
    const std::string_view piece = bytes.substr(0, chunk);
    fuzz::Input rest(reinterpret_cast<const std::uint8_t*>(bytes.data() + piece.size()),
                     bytes.size() - piece.size());
    in = rest;
    auto pushed = framer.Push(piece);
    KV_FUZZ_CHECK(!pushed.err || errs::Is(pushed.err, devices::scale::kErrLineTooLong),
                  pushed.err.Message());
    for (const std::string& line : pushed.lines) {
      KV_FUZZ_CHECK(!line.empty() && line.size() <= max, line);
      KV_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, line);
      fuzz::CheckParse(dialect, line);
    }
  }
  return 0;
}
