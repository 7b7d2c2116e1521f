// Format strings: the run-time printer with a fuzzed format over a fuzzed list of
// arguments of every kind must never fail; the shortest float text reads
// back as the same number; quoting and duration texts never fail.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::fuzz {
namespace {

// Texts and errors live here while the arguments view them.
struct Store {
  std::vector<std::string> texts;
  std::vector<std::vector<std::int64_t>> int_lists;
  std::vector<std::vector<std::string>> text_lists;
};

format::Arg TakeArg(Input& in, Store& store) {
  switch (in.Byte() % 12) {
    case 0:
      return format::Arg(in.Bool());
    case 1:
      return format::Arg(in.Integer<std::int64_t>());
    case 2:
      return format::Arg(in.Integer<std::uint64_t>());
    case 3:
      return format::Arg(in.Integer<double>());
    case 4:
      return format::Arg(in.Integer<float>());
    case 5:
      return format::Arg(in.Text(64));
    case 6:
      return format::Arg(static_cast<char>(in.Byte()));
    case 7:
      return format::Arg(std::chrono::nanoseconds(in.Integer<std::int64_t>()));
    case 8: {
      const std::uint8_t n = in.Byte() % 4;
      std::vector<std::int64_t> list;
      for (std::uint8_t i = 0; i < n; ++i) list.push_back(in.Integer<std::int32_t>());
      store.int_lists.push_back(std::move(list));
      return format::Arg(store.int_lists.back());
    }
    case 9: {
      const std::uint8_t n = in.Byte() % 4;
      std::vector<std::string> list;
      for (std::uint8_t i = 0; i < n; ++i) list.emplace_back(in.Text(16));
      store.text_lists.push_back(std::move(list));
      return format::Arg(store.text_lists.back());
    }
    case 10:
      return format::Arg(in.Bool() ? errs::New(std::string(in.Text(32))) : errs::Error());
    default:
      return format::Arg(nullptr);
  }
}

void FloatRoundTrip(double v) {
  if (!std::isfinite(v)) return;
  const std::string text = format::FloatString(v);
  const double back = std::strtod(text.c_str(), nullptr);
  KV_FUZZ_CHECK(back == v && std::signbit(back) == std::signbit(v), text);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  fuzz::Store store;
  store.int_lists.reserve(8);
  store.text_lists.reserve(8);
  const std::uint8_t count = in.Byte() % 8;
  std::vector<format::Arg> args;
  for (std::uint8_t i = 0; i < count; ++i) args.push_back(fuzz::TakeArg(in, store));
  const std::string_view fmt = in.Rest();

  const format::Formatted out = format::FormatWrapping(fmt, args);
  for (const std::size_t w : out.wrapped) KV_FUZZ_CHECK(w < args.size(), out.text);
  const errs::Error wrapped = errs::ErrorfRuntime(fmt, std::string(fmt), errs::New("cause"));
  KV_FUZZ_CHECK(wrapped, "Errorf gave no error");
  wrapped.Message();

  format::Quote(fmt);
  format::QuoteASCII(fmt);
  fuzz::Input numbers(data, size);
  fuzz::FloatRoundTrip(numbers.Integer<double>());
  format::DurationString(std::chrono::nanoseconds(numbers.Integer<std::int64_t>()));
  return 0;
}
