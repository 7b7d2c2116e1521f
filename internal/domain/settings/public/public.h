#pragma once

// The public view of a pharmacy's settings: the form in which they reach the
// user interface. Every stored secret is replaced by a flag saying whether
// it is set; agent and roster members whose names look like secrets are
// left out.
//
// (The namespace carries a trailing underscore: "public" is a C++ keyword.)

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/settings/settings.h"
#include "internal/domain/workflow/policy.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::settings::public_ {

// A print or scale agent without its secrets. JSON: every field but
// "token", plus "hasToken", in key order.
struct Agent {
  std::map<std::string, jsonx::Raw> fields{};
  bool has_token = false;

  friend bool operator==(const Agent&, const Agent&) = default;
};
void JsonWrite(jsonx::Writer& w, const Agent& agent);
// Reads the written form back ("hasToken" becomes the flag).
errs::Result<void> JsonRead(jsonx::Decoder& d, Agent& agent);

struct Vododedi {
  bool sync_enabled = false;
  std::string source{};
  std::string api_base{};
  std::string catalog_path{};
  std::int64_t order_window_days = 0;
  bool has_partner_api_key = false;
  static const jsonx::Fields<Vododedi>& JsonFields();
};

struct QesAgent {
  std::string url{};
  bool has_token = false;
  static const jsonx::Fields<QesAgent>& JsonFields();
};

struct Hub {
  std::string url{};
  bool has_key = false;
  bool auto_push = false;
  std::int64_t auto_push_minutes = 0;
  static const jsonx::Fields<Hub>& JsonFields();
};

struct Interim {
  std::string url{};
  std::string email{};
  bool has_password = false;
  static const jsonx::Fields<Interim>& JsonFields();
};

struct StaffStation {
  std::vector<std::string> positions{};
  bool has_pin = false;
  static const jsonx::Fields<StaffStation>& JsonFields();
  friend bool operator==(const StaffStation&, const StaffStation&) = default;
};

struct Settings {
  settings::Pharmacy pharmacy{};
  settings::Cannabis cannabis{};
  workflow::Policy workflow{};
  settings::Watermark watermark{};
  bool barcode_on_prescription = false;
  settings::Print print{};
  std::vector<Agent> print_agents{};
  std::vector<Agent> scale_agents{};
  jsonx::Raw station_profiles{};
  jsonx::Raw room_config{};
  config::protocoltemplates::Templates protocol_templates{};
  public_::Vododedi vododedi{};
  public_::QesAgent qes_agent{};
  settings::Privacy privacy{};
  public_::Hub hub{};
  public_::Interim interim{};
  settings::Wawi wawi{};
  settings::Tables tables{};
  settings::Plugins plugins{};
  std::vector<jsonx::Raw> users{};
  std::map<std::string, public_::StaffStation> staff_stations{};
  std::string theme{};
  bool has_password = false;
  bool has_auswertung_admin = false;

  static const jsonx::Fields<Settings>& JsonFields();
};

// Whether a member name names a secret: one of its words (camel-case humps,
// or the parts between separators) is pin, or is or ends in hash, password,
// token, secret or apikey (plurals too), or two words read api key.
// "pinHash" and "partnerApiKey" are secrets, "shippingLabel" is not.
bool IsSecretKey(std::string_view name);

// The public view of the effective settings.
Settings Of(const settings::Settings& settings);

}  // namespace kalvento::domain::settings::public_
