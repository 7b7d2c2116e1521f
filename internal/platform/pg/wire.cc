/*
 * Converts integers and timestamps between C++ values and the server's big-endian binary form,
 * shifting timestamps between the Unix epoch and the server's.
 */
#include "internal/platform/pg/wire.h"

#include <chrono>
#include <limits>

namespace kalvento::pg::wire {
namespace {

// 2000-01-01T00:00:00Z in microseconds since the Unix epoch.
constexpr std::int64_t kServerEpochMicros = 946684800LL * 1000000;

}  // namespace

std::string PutInt(std::uint64_t v, int size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  // Fills from the last byte backwards, so PutInt(258, 2) gives 01 02; bits that do not fit in
  // size bytes are dropped.
  for (int i = size - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

std::uint64_t GetUint(std::string_view b) {
  std::uint64_t v = 0;
  // The bytes are read as unsigned char, since a negative char would smear its sign over the
  // higher bits.
  for (unsigned char ch : b) v = (v << 8) | ch;
  return v;
}

std::int64_t ToServerMicros(clock::Instant t) {
  // floor rounds down before the epoch as well: -1 ns becomes -1 us, not 0.
  auto us = std::chrono::floor<std::chrono::microseconds>(t.time_since_epoch()).count();
  return us - kServerEpochMicros;
}

errs::Result<clock::Instant> FromServerMicros(std::int64_t us) {
  using Limits = std::numeric_limits<std::int64_t>;
  // The server sends infinity and -infinity as these two extremes.
  if (us == Limits::max() || us == Limits::min()) {
    return errs::Fail(errs::New("pg: infinite timestamp"));
  }
  // The instant's nanosecond range is far smaller than the server's.
  constexpr std::int64_t kMaxUnixMicros = Limits::max() / 1000;
  constexpr std::int64_t kMinUnixMicros = Limits::min() / 1000;
  // The epoch is subtracted from the limits instead of added to us, so the comparison cannot
  // overflow and the sum below stays in range.
  if (us > kMaxUnixMicros - kServerEpochMicros || us < kMinUnixMicros - kServerEpochMicros) {
    return errs::Fail(errs::New("pg: timestamp out of range"));
  }
  return clock::Instant(std::chrono::microseconds(us + kServerEpochMicros));
}

}  // namespace kalvento::pg::wire
