// The settings every workstation of the pharmacy shares, each room's
// configuration and the workflow presets. Thin: the shared settings service
// checks, merges and refuses a stale revision.

#include <optional>
#include <string>
#include <utility>

#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/httpapi/system_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::httpapi::console {
namespace {

// The settings stay raw JSON text, which the handler passes on unparsed; their keys and values are
// the service's to judge. The revision names the state the edit was made from.
struct SharedSettingsEdit {
  std::string revision;
  jsonx::Raw settings;
  static const jsonx::Fields<SharedSettingsEdit>& JsonFields() {
    static const jsonx::Fields<SharedSettingsEdit> f{
        jsonx::Field<&SharedSettingsEdit::revision>("revision"),
        jsonx::Field<&SharedSettingsEdit::settings>("settings"),
    };
    return f;
  }
};

// Carries the preset's name and the revision it is applied to. The handler tests neither for being
// empty and passes both to the service as sent.
struct WorkflowPresetApply {
  std::string revision;
  std::string preset;
  static const jsonx::Fields<WorkflowPresetApply>& JsonFields() {
    static const jsonx::Fields<WorkflowPresetApply> f{
        jsonx::Field<&WorkflowPresetApply::revision>("revision"),
        jsonx::Field<&WorkflowPresetApply::preset>("preset"),
    };
    return f;
  }
};

// The first step of the routes below. When it returns false the route stops at once and writes
// nothing more, and the order means that a caller without a session learns nothing about the query
// or the wiring.
bool SettingsAccess(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return false;
  if (!RefuseQuery(w, r)) return false;
  // The handlers that use the service dereference record.sources.settings without a test, so this
  // must come before them.
  if (!Wired(w, record.sources.settings)) return false;
  NoteAdministrator(w);
  return true;
}

// Serves both methods and treats whatever is not GET as an update. Either way the answer is the
// view the service returned, so after a PUT the window has the current settings without a second
// request.
void SharedSettingsRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!SettingsAccess(record, w, r)) return;
  const servermanagement::SharedSettings& shared = *record.sources.settings;
  // Assigned in exactly one of the two branches, which then share the error answer and the JSON
  // below.
  errs::Result<servermanagement::SharedSettingsView> view;
  if (r.method == "GET") {
    view = shared.Read(r.context);
  } else {
    SharedSettingsEdit body;
    if (!response::DecodeJSON(w, r, body)) return;
    // An edit without a revision could not be recognised as stale, and one without settings would
    // change nothing, so both are refused before the service is called.
    if (body.revision.empty() || body.settings.empty()) {
      return response::Error(w, apperr::Invalid("request.invalid_parameter"));
    }
    view = shared.Update(r.context, body.revision, body.settings.text);
  }
  if (!view) return response::Error(w, view.error());
  response::JSON(w, 200, *view);
}

// Reads nothing from the shared settings, yet still answers through SettingsAccess and so needs
// the service to be wired.
void SharedRoomListRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!SettingsAccess(record, w, r)) return;
  stations::WriteRoomList(w);
}

// Reads or replaces one room's configuration. The room comes from the path and the revision from
// the body, and both methods answer in the same form.
void SharedRoomRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!SettingsAccess(record, w, r)) return;
  // Resolved before the body is read, so an unusable room ends the request whatever the body
  // holds.
  const std::optional<domain::stations::Room> room = stations::StationRoomParam(w, r);
  if (!room) return;
  const servermanagement::SharedSettings& shared = *record.sources.settings;
  errs::Result<servermanagement::SharedRoomView> view;
  if (r.method == "GET") {
    view = shared.Room(r.context, *room);
  } else {
    // Two layers: the outer result is a body that could not be read, the inner optional a body
    // that was not there. The second becomes "{}" below, so RevisedRoomConfigDraft decides what an
    // edit without content means.
    errs::Result<std::optional<std::string>> text = body::detail::ReadJSONBody(r);
    if (!text) return response::Error(w, body::DecodeFault(text.error()));
    errs::Result<stations::RevisedRoomConfig> edit =
        stations::RevisedRoomConfigDraft(text->value_or("{}"));
    if (!edit) return response::Error(w, edit.error());
    // The draft is moved into the service and must not be used after this call; the answer is
    // built from the returned view.
    view = shared.UpdateRoom(r.context, edit->revision, *room, std::move(edit->draft));
  }
  // Service errors pass through StationFault here and on the presets page, while the settings page
  // answers them as they are.
  if (!view) return response::Error(w, stations::StationFault(view.error()));
  jsonx::Value answer = stations::RoomConfigViewOf(*room, view->config);
  // Builds a new object so that the revision comes first. A configuration {"a":1,"b":2} at
  // revision "7" goes out as {"revision":"7","a":1,"b":2}. The values are moved across, so answer
  // is spent after the loop.
  jsonx::Value revised = jsonx::Value::MakeObject();
  revised.Add("revision", jsonx::Value::String(view->revision));
  for (jsonx::Value::Member& member : answer.object()) {
    revised.Add(member.name, std::move(member.value));
  }
  response::JSON(w, 200, revised);
}

// Lists the presets on GET and applies one otherwise. Both calls return the same view type, so
// applying a preset answers with the list as it then stands.
void WorkflowPresetsRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!SettingsAccess(record, w, r)) return;
  const servermanagement::SharedSettings& shared = *record.sources.settings;
  errs::Result<servermanagement::WorkflowPresetsView> view;
  if (r.method == "GET") {
    view = shared.WorkflowPresets(r.context);
  } else {
    WorkflowPresetApply body;
    if (!response::DecodeJSON(w, r, body)) return;
    view = shared.ApplyWorkflowPreset(r.context, body.revision, body.preset);
  }
  if (!view) return response::Error(w, stations::StationFault(view.error()));
  response::JSON(w, 200, *view);
}

}  // namespace

// GET and PUT of one path go to the same handler, which tells them apart by r.method. The {room}
// segment is what StationRoomParam reads, so the name must stay as it is there.
void RegisterSharedSettingsRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/settings", Route(record, SharedSettingsRoute));
  mux.Handle("PUT /api/v1/server-management/settings", Route(record, SharedSettingsRoute));
  mux.Handle("GET /api/v1/server-management/rooms", Route(record, SharedRoomListRoute));
  mux.Handle("GET /api/v1/server-management/rooms/{room}/config", Route(record, SharedRoomRoute));
  mux.Handle("PUT /api/v1/server-management/rooms/{room}/config", Route(record, SharedRoomRoute));
  mux.Handle("GET /api/v1/server-management/workflow-presets", Route(record, WorkflowPresetsRoute));
  mux.Handle("POST /api/v1/server-management/workflow-presets/apply",
             Route(record, WorkflowPresetsRoute));
}

}  // namespace kalvento::httpapi::console
