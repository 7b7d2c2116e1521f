#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/setup/device_assignments.h"

namespace kalvento::httpapi::scale {

namespace {

struct DevicesView {
  bool ok = true;
  std::string printer;
  std::string scale;
  std::string scale_dialect;
  std::int64_t scale_baud = 0;
  std::string card_reader;
  std::vector<std::string> dialects;
  bool scale_running = false;
  // The balance running now, whichever chose it; left out without one.
  setup::ScaleInUse scale_in_use;

  static const jsonx::Fields<DevicesView>& JsonFields() {
    static const jsonx::Fields<DevicesView> fields{
        jsonx::Field<&DevicesView::ok>("ok"),
        jsonx::Field<&DevicesView::printer>("printer"),
        jsonx::Field<&DevicesView::scale>("scale"),
        jsonx::Field<&DevicesView::scale_dialect>("scaleDialect"),
        jsonx::Field<&DevicesView::scale_baud>("scaleBaud", jsonx::kOmitEmpty),
        jsonx::Field<&DevicesView::card_reader>("cardReader"),
        jsonx::Field<&DevicesView::dialects>("dialects"),
        jsonx::Field<&DevicesView::scale_running>("scaleRunning"),
        jsonx::Field<&DevicesView::scale_in_use>("scaleInUse", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

DevicesView DevicesViewOf(const setup::DeviceState& state) {
  const setup::Devices& d = state.devices;
  DevicesView view{.printer = d.printer,
                   .scale = d.scale,
                   .scale_dialect = d.scale_dialect,
                   .scale_baud = d.scale_baud,
                   .card_reader = d.card_reader,
                   .dialects = {},
                   .scale_running = state.scale_running,
                   .scale_in_use = state.scale_in_use};
  for (std::string_view dialect : setup::ScaleDialects()) view.dialects.emplace_back(dialect);
  return view;
}

void Answer(httpx::ResponseWriter& w, const errs::Result<setup::DeviceState>& state) {
  if (!state) return response::Error(w, state.error());
  response::JSON(w, 200, DevicesViewOf(*state));
}

}  // namespace

void RegisterDevices(chain::APIMux& mux, DevicesDeps deps) {
  // One per installation: the handler is built once.
  auto shared = std::make_shared<setup::DeviceAssignments>(
      std::move(deps.assignment), deps.setup.get(), std::move(deps.runtime));
  mux.Handle("GET /api/v1/devices", [shared](httpx::ResponseWriter& w, httpx::Request& r) {
    if (!chain::SettingsTenant(w, r)) return;
    Answer(w, shared->Read(r.context));
  });
  mux.Handle("PUT /api/v1/devices", [shared](httpx::ResponseWriter& w, httpx::Request& r) {
    // The tenant only authorises the call: the assignment is the
    // installation's.
    if (!DeviceConfigurationTenant(w, r)) return;
    setup::Devices devices;
    if (!response::DecodeJSON(w, r, devices)) return;
    Answer(w, shared->Write(r.context, devices));
  });
}

}  // namespace kalvento::httpapi::scale
