#pragma once

// The server's binary forms of the few types this layer reads and writes.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::pg::wire {

// Type OIDs of the built-in types.
enum Oid : unsigned {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kUnknown = 705,
  kBpchar = 1042,
  kVarchar = 1043,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kJsonb = 3802,
};

// Big-endian, `size` bytes.
std::string PutInt(std::uint64_t v, int size);
std::uint64_t GetUint(std::string_view b);

// Timestamps travel as microseconds since 2000-01-01T00:00:00Z.
std::int64_t ToServerMicros(clock::Instant t);  // truncated to whole microseconds
errs::Result<clock::Instant> FromServerMicros(std::int64_t us);

}  // namespace kalvento::pg::wire
