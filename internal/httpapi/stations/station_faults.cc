#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/safe_params.h"

namespace kalvento::httpapi::stations {

std::optional<apperr::Params> StationParams(const domain::stations::ValidationError& e) {
  apperr::ParamMap map;
  if (apperr::FieldByName(e.field)) map["field"] = e.field;
  if (e.limit > 0) map["limit"] = e.limit;
  if (e.code == apperr::Code("validation.out_of_range")) {
    map["min"] = e.min;
    map["max"] = e.max;
  }
  return apperr::SafeParams(map, "httpapi: station error parameters were dropped");
}

errs::Error StationFault(const errs::Error& err) {
  namespace st = domain::stations;
  if (!err || apperr::From(err)) return err;
  if (const auto v = errs::As<st::ValidationError>(err)) {
    return apperr::New(v->code).WithParams(StationParams(*v)).Wrap(err);
  }
  if (const auto room = errs::As<st::RoomError>(err)) {
    return apperr::New(room->code).Wrap(err);
  }
  if (const auto station = errs::As<st::StationError>(err)) {
    return apperr::New(station->code).Wrap(err);
  }
  return err;
}

}  // namespace kalvento::httpapi::stations
