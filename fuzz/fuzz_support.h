#pragma once

// Helpers shared by the fuzz targets: splitting the fuzzer's bytes into
// typed pieces, and a property check that fails loudly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace kalvento::fuzz {

// Consumes the input from the front; every Take gives a value even when the
// bytes have run out (zero or empty), so a target never needs to check.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool Bool() { return (Byte() & 1) != 0; }
  template <class T>
  T Integer() {
    T v{};
    const std::size_t n = rest_.size() < sizeof v ? rest_.size() : sizeof v;
    std::memcpy(&v, rest_.data(), n);
    rest_.remove_prefix(n);
    return v;
  }
  // A text of up to max bytes, its length given by the next byte.
  std::string_view Text(std::size_t max = 255) {
    std::size_t n = Byte();
    if (n > max) n = max;
    if (n > rest_.size()) n = rest_.size();
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  // Up to the first occurrence of sep (dropped), or everything left.
  std::string_view Until(char sep) {
    const std::size_t at = rest_.find(sep);
    std::string_view out = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return out;
  }
  std::string_view Rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Prints what broke and aborts, so libFuzzer and the replay driver both
// report the input.
[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: fuzz property broken: %s\n", file, line, what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace kalvento::fuzz

// Checks a property of the code under test; `detail` is any text worth
// printing when it fails (the values compared).
#define KV_FUZZ_CHECK(cond, detail)                                         \
  do {                                                                      \
    if (!(cond)) ::kalvento::fuzz::Fail(__FILE__, __LINE__, #cond, detail); \
  } while (false)
