#pragma once

// A member codec for a code that travels as its bare number:
//   jsonx::Field<&Line::kind, jsonx::ByteNumber>("Kind")
// The member is an enumeration (its underlying value is written) or a value
// type that holds one byte (value() and a constructor from it). Reading takes
// a whole number 0 … 255, so a code the program does not know still crosses
// and the receiving checks can refuse it; null leaves the member as it was.
// A member is empty when its number is 0.

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::jsonx {

namespace detail {
// How a refused number is named, and whether "-0" reads as 0: as an unsigned
// byte ("uint8", no sign at all) or as a signed integer ("int").
enum class ByteRead : std::uint8_t { kUint8, kInt };
}  // namespace detail

template <detail::ByteRead R>
struct ByteNumberCodec {
  template <class M>
  static auto Number(const M& v) {
    if constexpr (std::is_enum_v<M>) {
      return static_cast<std::underlying_type_t<M>>(v);
    } else {
      return v.value();
    }
  }
  template <class M>
  static void Write(Writer& w, const M& v) {
    const auto n = Number(v);
    if constexpr (std::is_signed_v<decltype(n)>) {
      w.Int(n);
    } else {
      w.Uint(n);
    }
  }
  template <class M>
  static errs::Result<void> Read(Decoder& d, M& v) {
    using N = decltype(Number(v));
    if constexpr (R == detail::ByteRead::kInt) {
      std::int64_t n = static_cast<std::int64_t>(Number(v));
      KV_TRY(d.ReadInt(n, 0, 255, "int"));
      v = M(static_cast<N>(n));
    } else {
      std::uint64_t n = static_cast<std::uint64_t>(Number(v));
      KV_TRY(d.ReadUint(n, 255, "uint8"));
      v = M(static_cast<N>(n));
    }
    return {};
  }
  template <class M>
  static bool Empty(const M& v) {
    return Number(v) == 0;
  }
};

// Refused numbers name the type "uint8"; "-0" is refused.
using ByteNumber = ByteNumberCodec<detail::ByteRead::kUint8>;
// Refused numbers name the type "int"; "-0" reads as 0.
using ByteNumberInt = ByteNumberCodec<detail::ByteRead::kInt>;

}  // namespace kalvento::jsonx
