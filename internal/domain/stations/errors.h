#pragma once

// The three fault types that every part of the stations component reports.
// Each is an error payload found with errs::As through any wrapping; callers
// decide by its code. Each also tests equal (errs::Is) to the system fault of
// the same code.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// A refused input field. Limits count bytes of the UTF-8 text.
struct ValidationError final : errs::Node {
  // "%s is required", "%s is longer than %d characters", or for every other
  // code "%s is malformed: %q" (field, value).
  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;

  apperr::Code code;
  std::string field;
  std::string value;
  std::int64_t limit = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// A room that cannot do what was asked of it.
struct RoomError final : errs::Node {
  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;

  apperr::Code code;
  Room room = Room::kNone;
};

// A station or document that a print or filling setting cannot take.
struct StationError final : errs::Node {
  std::string Message() const override;
  bool Matches(const errs::Error& target) const override;

  apperr::Code code;
  StationID station;
  Document doc = Document::kLabel;
};

// validation.required on field.
errs::Error Required(std::string field);
// validation.too_long on field with the value and the limit.
errs::Error TooLong(std::string field, std::string value, std::int64_t limit);
// validation.malformed on field with the value.
errs::Error Malformed(std::string field, std::string value);
errs::Error RoomFault(apperr::Code code, Room room);
errs::Error StationFault(apperr::Code code, StationID station, Document doc = Document::kLabel);

}  // namespace kalvento::domain::stations
