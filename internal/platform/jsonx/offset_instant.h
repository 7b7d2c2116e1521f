#pragma once

// A point in time that travels in JSON as an RFC 3339 text and remembers
// the UTC offset it was read with.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::jsonx {

class OffsetInstant {
 public:
  // The zero instant.
  OffsetInstant() = default;
  // The instant as seen at that UTC offset (the offset only matters to
  // readers who ask for it; the JSON form is always UTC).
  explicit OffsetInstant(clock::Instant t, std::chrono::seconds offset = std::chrono::seconds(0))
      : time_(t), offset_(offset) {}

  clock::Instant Time() const { return time_; }
  // The offset the instant was read with ("Z" and the zero instant: 0).
  std::chrono::seconds Offset() const { return offset_; }

  // The JSON string of the instant in UTC with up to nine fraction digits,
  // trailing zeros dropped: "2024-05-01T12:00:00.123Z"; the zero instant is
  // "0001-01-01T00:00:00Z".
  std::string MarshalJSON() const;
  // Reads an RFC 3339 JSON string with any offset and keeps that offset;
  // null gives the zero instant; anything else is a decoding fault.
  errs::Result<void> UnmarshalJSON(std::string_view data);

  friend bool operator==(const OffsetInstant&, const OffsetInstant&) = default;

 private:
  clock::Instant time_{};
  std::chrono::seconds offset_{0};
};

void JsonWrite(jsonx::Writer& w, const OffsetInstant& t);
errs::Result<void> JsonRead(jsonx::Decoder& d, OffsetInstant& t);

}  // namespace kalvento::jsonx
