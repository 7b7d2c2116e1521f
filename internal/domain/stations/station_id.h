#pragma once

// The validated identifier of a station: 1 to 128 bytes of "a"-"z", "0"-"9",
// "-" and "_", not beginning with "-" or "_". Only ParseStationID and
// MustStationID make one; the zero value is the empty identifier.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

inline constexpr std::size_t kMaxStationIDBytes = 128;

class StationID;
errs::Result<StationID> ParseStationID(std::string_view text);

class StationID {
 public:
  StationID() = default;

  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }

  friend auto operator<=>(const StationID&, const StationID&) = default;
  friend bool operator==(const StationID&, const StationID&) = default;

 private:
  friend errs::Result<StationID> ParseStationID(std::string_view text);
  explicit StationID(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The identifier, or a ValidationError on field "id": validation.required
// for the empty text, validation.too_long (limit 128) for a longer one,
// validation.malformed for a byte outside the alphabet or a leading "-" or
// "_". Checked in that order.
errs::Result<StationID> ParseStationID(std::string_view text);

// For texts known to be valid; a bad one is a programming error (throws
// errs::Panic "stations.MustStationID: " and the fault's text).
StationID MustStationID(std::string_view text);

}  // namespace kalvento::domain::stations

template <>
struct std::hash<kalvento::domain::stations::StationID> {
  std::size_t operator()(const kalvento::domain::stations::StationID& id) const noexcept {
    return std::hash<std::string>()(id.String());
  }
};
