#pragma once

// The JSON form of a settle state, as a relayed balance answers a weight or
// status query: one object with the members "Advice", "Ready", "HasReading",
// "Mass", "BelowTareBy", "Stability", "Stable", "Spread", "Held", "Polls"
// and "TimedOut" in this order, masses in milligrams, the hold in
// nanoseconds, advice and stability as their numbers. Reading takes any
// advice and stability that fits a byte, so that a checker can refuse codes
// it does not know instead of the decoder.

#include <chrono>
#include <cstdint>
#include <limits>

#include "internal/domain/weighing/bench.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::weighing {

// Member codecs of the weighing values, for records that carry them.

// A count of milligrams (a mass or a deviation) written as its number.
template <class M>
struct MilligramJson {
  static void Write(jsonx::Writer& w, const M& v) { w.Int(v.Milligrams()); }
  static errs::Result<void> Read(jsonx::Decoder& d, M& v) {
    std::int64_t n = v.Milligrams();
    KV_TRY(d.ReadInt(n, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "int64"));
    v = M(n);
    return {};
  }
  static bool Empty(const M& v) { return v.Milligrams() == 0; }
};

struct NanosJson {
  static void Write(jsonx::Writer& w, const std::chrono::nanoseconds& v) { w.Int(v.count()); }
  static errs::Result<void> Read(jsonx::Decoder& d, std::chrono::nanoseconds& v) {
    std::int64_t n = v.count();
    KV_TRY(d.ReadInt(n, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "int64"));
    v = std::chrono::nanoseconds(n);
    return {};
  }
  static bool Empty(const std::chrono::nanoseconds& v) { return v.count() == 0; }
};

const jsonx::FieldTable& JsonFields(const State*);

}  // namespace kalvento::domain::weighing
