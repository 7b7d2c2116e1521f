#include "internal/domain/stations/errors.h"

#include <memory>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::stations {
namespace {

// Whether target is itself a system fault with the code.
bool SameCode(const errs::Error& target, apperr::Code code) {
  const auto* fault = dynamic_cast<const apperr::Fault*>(target.node());
  return fault != nullptr && fault->code() == code;
}

}  // namespace

std::string ValidationError::Message() const {
  if (code == "validation.required") return format::Sprintf("%s is required", field);
  if (code == "validation.too_long") {
    return format::Sprintf("%s is longer than %d characters", field, limit);
  }
  return format::Sprintf("%s is malformed: %q", field, value);
}

bool ValidationError::Matches(const errs::Error& target) const { return SameCode(target, code); }

std::string RoomError::Message() const {
  if (code == "station.room_has_no_inbox") {
    return format::Sprintf("room %q has no order inbox", String(room));
  }
  if (code == "station.room_offers_no_such_document") {
    return format::Sprintf("room %q offers no such document", String(room));
  }
  if (code == "station.room_offers_no_such_status") {
    return format::Sprintf("room %q offers no such status", String(room));
  }
  return format::Sprintf("room %q: %s", String(room), code.String());
}

bool RoomError::Matches(const errs::Error& target) const { return SameCode(target, code); }

std::string StationError::Message() const {
  if (code == "print.station_unknown") {
    return format::Sprintf("workstation %q is not in the station table", station.String());
  }
  if (code == "station.print_setting_enforced") {
    return format::Sprintf("document %q fixes paper and scaling for every workstation",
                           String(doc));
  }
  return format::Sprintf("workstation %q: %s", station.String(), code.String());
}

bool StationError::Matches(const errs::Error& target) const { return SameCode(target, code); }

errs::Error Required(std::string field) {
  auto e = std::make_shared<ValidationError>();
  e->code = "validation.required";
  e->field = std::move(field);
  return errs::Error(std::move(e));
}

errs::Error TooLong(std::string field, std::string value, std::int64_t limit) {
  auto e = std::make_shared<ValidationError>();
  e->code = "validation.too_long";
  e->field = std::move(field);
  e->value = std::move(value);
  e->limit = limit;
  return errs::Error(std::move(e));
}

errs::Error Malformed(std::string field, std::string value) {
  auto e = std::make_shared<ValidationError>();
  e->code = "validation.malformed";
  e->field = std::move(field);
  e->value = std::move(value);
  return errs::Error(std::move(e));
}

errs::Error RoomFault(apperr::Code code, Room room) {
  auto e = std::make_shared<RoomError>();
  e->code = code;
  e->room = room;
  return errs::Error(std::move(e));
}

errs::Error StationFault(apperr::Code code, StationID station, Document doc) {
  auto e = std::make_shared<StationError>();
  e->code = code;
  e->station = std::move(station);
  e->doc = doc;
  return errs::Error(std::move(e));
}

}  // namespace kalvento::domain::stations
