/*
 * Encodes typed values into the binary form a statement parameter is sent in; signed values are
 * cast to unsigned of the same width first, which keeps their bits.
 */
#include "internal/platform/pg/param.h"

#include <chrono>

#include "internal/platform/pg/wire.h"

namespace kalvento::pg {

Param Param::Int64(std::int64_t v) {
  return Param(Kind::kInt64, wire::PutInt(static_cast<std::uint64_t>(v), 8));
}

Param Param::Int32(std::int32_t v) {
  return Param(Kind::kInt32, wire::PutInt(static_cast<std::uint32_t>(v), 4));
}

Param Param::Bool(bool v) { return Param(Kind::kBool, std::string(1, v ? '\1' : '\0')); }

// Sent as 8 bytes, like an int64, holding the count that ToServerMicros gives.
Param Param::Time(clock::Instant v) {
  return Param(Kind::kTime, wire::PutInt(static_cast<std::uint64_t>(wire::ToServerMicros(v)), 8));
}

}  // namespace kalvento::pg
