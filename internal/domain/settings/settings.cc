/*
 * Maps the settings types to their JSON members, builds the default settings, and renders settings
 * as text with the secrets hidden. The JsonFields tables drive both encoding and decoding, so a
 * member name in them is part of the stored document format. Defaults are built once per process
 * and handed out as copies. The functions at the end tell, by JSON name, which top-level members a
 * patch may change and which bracket a raw collection starts with.
 */
#include "internal/domain/settings/settings.h"

#include "internal/domain/orders/status.h"
#include "internal/domain/settings/shared_fields.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::domain::settings {

// The table is a function-local static, built on the first call and shared afterwards; C++ makes
// that first build thread-safe. The other JsonFields functions work the same way. Renaming a
// string here would cut the field off from values already stored under the old name.
const jsonx::Fields<Pharmacy>& Pharmacy::JsonFields() {
  using T = Pharmacy;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::name>("name"),
      jsonx::Field<&T::official_name>("officialName"),
      jsonx::Field<&T::street>("street"),
      jsonx::Field<&T::zip>("zip"),
      jsonx::Field<&T::city>("city"),
      jsonx::Field<&T::license_number>("licenseNumber"),
      jsonx::Field<&T::phone>("phone"),
      jsonx::Field<&T::email>("email"),
      jsonx::Field<&T::logo_text>("logoText"),
      jsonx::Field<&T::logo_url>("logoUrl"),
      jsonx::Field<&T::brand_color>("brandColor"),
  };
  return fields;
}

const jsonx::Fields<PrintConfig>& PrintConfig::JsonFields() {
  using T = PrintConfig;
  // The agent id is left out of the JSON when empty, so a configuration without an agent has no
  // "agentId" member at all.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::printer>("printer"),
      jsonx::Field<&T::paper_size>("paperSize"),
      jsonx::Field<&T::scale>("scale"),
      jsonx::Field<&T::orientation>("orientation"),
      jsonx::Field<&T::agent_id>("agentId", jsonx::kOmitEmpty),
  };
  return fields;
}

// Many JSON names differ from the field names, partly by language: label_enabled is stored as
// "cannabisEtikettEnabled", protocol_enabled as "protokollEnabled". Go by this table when reading
// a stored document or writing a patch.
const jsonx::Fields<Cannabis>& Cannabis::JsonFields() {
  using T = Cannabis;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::label_enabled>("cannabisEtikettEnabled"),
      jsonx::Field<&T::qr_on_label_enabled>("qrOnEtikettEnabled"),
      jsonx::Field<&T::protocol_enabled>("protokollEnabled"),
      jsonx::Field<&T::auto_acceptance>("autoRezeptannahme"),
      jsonx::Field<&T::require_product_type>("produkttypPflicht"),
      jsonx::Field<&T::staff_pin_timeout_hours>("staffPinTimeoutHours"),
      jsonx::Field<&T::auto_acceptance_send_mail>("autoRezeptannahmeSendMail"),
      jsonx::Field<&T::auto_acceptance_send_bcc>("autoRezeptannahmeSendBcc"),
      jsonx::Field<&T::auto_acceptance_mail_subject>("autoRezeptannahmeMailSubject"),
      jsonx::Field<&T::auto_acceptance_mail_text>("autoRezeptannahmeMailText"),
      jsonx::Field<&T::auto_acceptance_mail_template_id>("autoRezeptannahmeMailTemplateId"),
      jsonx::Field<&T::acceptance_mode>("autoRezeptModus"),
      jsonx::Field<&T::telemedicine_allow_list>("autoRezeptTelemediziner"),
      jsonx::Field<&T::ha_number>("haNumber"),
      jsonx::Field<&T::default_packaging>("defaultPackmittel"),
      jsonx::Field<&T::packaging_options>("packmittelOptions"),
      jsonx::Field<&T::operator_options>("abfuellerOptions"),
      jsonx::Field<&T::boveda_enabled>("bovedaEnabled"),
      jsonx::Field<&T::boveda_options>("bovedaOptions"),
      jsonx::Field<&T::boveda_on_protocol>("bovedaOnProtocol"),
      jsonx::Field<&T::weigh_tolerance_percent>("weighTolerancePercent"),
      jsonx::Field<&T::block_status_on_tolerance_deviation>("blockStatusOnToleranceDeviation"),
      jsonx::Field<&T::responsible_pharmacist>("responsiblePharmacist"),
      jsonx::Field<&T::daily_pharmacist_name>("dailyPharmacistName"),
      jsonx::Field<&T::daily_pharmacist_date>("dailyPharmacistDate"),
      jsonx::Field<&T::label_printer>("cannabisEtikettPrinter"),
      jsonx::Field<&T::protocol_printer>("protokollPrinter"),
      jsonx::Field<&T::protocol_mode>("protokollMode"),
      jsonx::Field<&T::protocol_page_size>("protokollPageSize"),
  };
  return fields;
}

const jsonx::Fields<Watermark>& Watermark::JsonFields() {
  static const jsonx::Fields<Watermark> fields{
      jsonx::Field<&Watermark::enabled>("enabled"),
      jsonx::Field<&Watermark::text>("text"),
  };
  return fields;
}

const jsonx::Fields<Print>& Print::JsonFields() {
  static const jsonx::Fields<Print> fields{
      jsonx::Field<&Print::label>("etikett"),
      jsonx::Field<&Print::protocol>("protokoll"),
  };
  return fields;
}

// The partner key is written in clear by Encode and hidden only by Settings::String, so log the
// latter. EnableShowcase sets source to "demo".
const jsonx::Fields<Vododedi>& Vododedi::JsonFields() {
  using T = Vododedi;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::sync_enabled>("syncEnabled"),
      jsonx::Field<&T::source>("source"),
      jsonx::Field<&T::api_base>("apiBase"),
      jsonx::Field<&T::partner_api_key>("partnerApiKey"),
      jsonx::Field<&T::catalog_path>("catalogPath"),
      jsonx::Field<&T::order_window_days>("orderWindowDays"),
  };
  return fields;
}

const jsonx::Fields<QesAgent>& QesAgent::JsonFields() {
  static const jsonx::Fields<QesAgent> fields{
      jsonx::Field<&QesAgent::url>("url"),
      jsonx::Field<&QesAgent::token>("token"),
  };
  return fields;
}

const jsonx::Fields<Privacy>& Privacy::JsonFields() {
  using T = Privacy;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::label_payload_retention_days>("labelPayloadRetentionDays"),
      jsonx::Field<&T::label_marker_retention_days>("labelMarkerRetentionDays"),
      jsonx::Field<&T::staff_operator_analytics_enabled>("staffOperatorAnalyticsEnabled"),
  };
  return fields;
}

// The minutes are stored as entered; EffectiveAutoPushMinutes applies the default and the lower
// limit when the value is used.
const jsonx::Fields<Hub>& Hub::JsonFields() {
  static const jsonx::Fields<Hub> fields{
      jsonx::Field<&Hub::url>("url"),
      jsonx::Field<&Hub::key>("key"),
      jsonx::Field<&Hub::auto_push>("autoPush"),
      jsonx::Field<&Hub::auto_push_minutes>("autoPushMinutes"),
  };
  return fields;
}

const jsonx::Fields<Interim>& Interim::JsonFields() {
  // The password names its own codec, while the other two fields use the default one for their
  // type.
  static const jsonx::Fields<Interim> fields{
      jsonx::Field<&Interim::url>("url"),
      jsonx::Field<&Interim::email>("email"),
      // Stored with the settings, which are sealed as a whole.
      jsonx::Field<&Interim::password, ossl::SecretTextCodec>("password"),
  };
  return fields;
}

const jsonx::Fields<Wawi>& Wawi::JsonFields() {
  static const jsonx::Fields<Wawi> fields{jsonx::Field<&Wawi::write_enabled>("writeEnabled")};
  return fields;
}

const jsonx::Fields<Tables>& Tables::JsonFields() {
  static const jsonx::Fields<Tables> fields{
      jsonx::Field<&Tables::default_page_size>("defaultPageSize")};
  return fields;
}

const jsonx::Fields<Plugins>& Plugins::JsonFields() {
  static const jsonx::Fields<Plugins> fields{
      jsonx::Field<&Plugins::batch_production>("defektur"),
      jsonx::Field<&Plugins::wawi>("wawi"),
      jsonx::Field<&Plugins::analytics>("auswertung"),
  };
  return fields;
}

// Holds the raw number; an out-of-range value stays in the document and is replaced only in what
// Interval returns.
const jsonx::Fields<DataRefresh>& DataRefresh::JsonFields() {
  static const jsonx::Fields<DataRefresh> fields{
      jsonx::Field<&DataRefresh::interval_minutes>("intervalMinutes")};
  return fields;
}

const jsonx::Fields<StaffStation>& StaffStation::JsonFields() {
  static const jsonx::Fields<StaffStation> fields{
      jsonx::Field<&StaffStation::pin_hash>("pinHash"),
      jsonx::Field<&StaffStation::positions>("positions"),
  };
  return fields;
}

// The shared fields come first, followed by those listed here. A new top-level member needs more
// than its row: a secret must also be redacted in Settings::String, and one that clients may patch
// must be named in PatchableMembers.
const jsonx::Fields<Settings>& Settings::JsonFields() {
  using T = Settings;
  static const jsonx::Fields<T> fields{
      SharedSettingsFields<T>(),
      jsonx::Field<&T::data_refresh>("dataRefresh"),
      jsonx::Field<&T::tool_password_hash>("toolPasswordHash"),
      jsonx::Field<&T::users>("users"),
      jsonx::Field<&T::staff_stations>("staffStations"),
      jsonx::Field<&T::auswertung_admin_hash>("auswertungAdminHash"),
      jsonx::Field<&T::test_mode>("testMode"),
      jsonx::Field<&T::theme>("theme"),
  };
  return fields;
}

namespace {

// One room of the default room configuration.
struct RoomDefault {
  // Ordered by name, so the encoded defaults come out with the same member order each time.
  std::map<std::string, bool> documents;
  std::vector<std::string> statuses;

  static const jsonx::Fields<RoomDefault>& JsonFields() {
    static const jsonx::Fields<RoomDefault> fields{
        jsonx::Field<&RoomDefault::documents>("documents"),
        jsonx::Field<&RoomDefault::statuses>("statuses"),
    };
    return fields;
  }
};

// Resolves each listed room without any stored configuration and encodes the results as one object
// keyed by room name. A room missing from the list gets no entry in the defaults.
std::string BuildRoomDefaults() {
  using stations::Room;
  std::map<std::string, RoomDefault> rooms;
  for (Room room : {Room::kOffice, Room::kQuickPrint, Room::kBatchPrint, Room::kFilling,
                    Room::kShipping, Room::kPickup}) {
    const stations::RoomConfig config = stations::ResolveRoomConfig(room, {});
    RoomDefault entry;
    // The resolved configuration uses enum values; both keys and statuses are turned into their
    // names here because the JSON holds strings.
    for (const auto& [doc, on] : config.documents) entry.documents[std::string(String(doc))] = on;
    for (orders::Status s : config.statuses) entry.statuses.emplace_back(s.String());
    rooms[std::string(String(room))] = std::move(entry);
  }
  auto text = jsonx::Encode(rooms);
  if (!text) {
    // The defaults depend on no input, so a failure here is a programming error and is thrown
    // rather than returned as a result. A throw leaves the static in RoomDefaults unset, and the
    // next call tries again.
    throw errs::Panic("settings: room defaults are not encodable: " + text.error().Message());
  }
  return *std::move(text);
}

Settings BuildDefaults() {
  Settings s;
  s.cannabis.packaging_options = {"Terploc Beutel", "Apothekenglas 30 ml", "Apothekenglas 50 ml",
                                  "Weithalsdose 100 ml"};
  s.cannabis.boveda_options = {"4 g", "8 g"};
  s.workflow = workflow::Defaults();
  // The raw members start as empty JSON collections rather than empty text, with the brackets
  // CollectionOpening gives: a list for the print agents, an object for the station profiles.
  s.print_agents.text = "[]";
  s.station_profiles.text = "{}";
  // Runs inside the first call of Defaults and may build the room defaults in turn.
  // BuildRoomDefaults must therefore not call Defaults, since a static that is re-entered while
  // being initialized is undefined behavior.
  s.room_config.text = RoomDefaults();
  s.protocol_templates = config::protocoltemplates::Defaults();
  s.users.text = "[]";
  return s;
}

}  // namespace

// Both are fixed for the life of the process and read on every merge, so
// they are built once.
std::string RoomDefaults() {
  static const std::string defaults = BuildRoomDefaults();
  return defaults;
}

// Returns a copy, so a caller can lay a stored document over it without changing the defaults for
// others.
Settings Defaults() {
  static const Settings defaults = BuildDefaults();
  return defaults;
}

// Writes the secrets in clear, as the stored document needs them; use Settings::String for text
// meant to be read.
errs::Result<std::string> Encode(const Settings& settings) { return jsonx::Encode(settings); }

// Zero means not set and gives 60. Other values below 5, negative ones included, are raised to 5,
// and there is no upper limit: 3 gives 5, 15 stays 15.
std::int64_t Hub::EffectiveAutoPushMinutes() const {
  if (auto_push_minutes == 0) return 60;
  return auto_push_minutes < 5 ? 5 : auto_push_minutes;
}

// A value outside 5 to 60 falls back to 10 instead of moving to the nearest limit: 4 and 61 both
// give 10, while 5 and 60 are kept.
std::chrono::minutes DataRefresh::Interval() const {
  if (interval_minutes < 5 || interval_minutes > 60) return std::chrono::minutes(10);
  return std::chrono::minutes(interval_minutes);
}

namespace {

// An empty secret stays empty, so the text still shows whether one was set.
void Redact(std::string& secret) {
  if (!secret.empty()) secret = std::string(kRedacted);
}

void Redact(ossl::SecretBytes& secret) {
  if (!secret.empty()) secret = ossl::SecretBytes(kRedacted);
}

// An agent list with every token that is set redacted; text that does not
// read as a list is replaced whole.
std::string RedactedAgents(std::string_view list) {
  if (list.empty()) return "";
  auto value = jsonx::Parse(list);
  // Blank text becomes empty; other text that is no list may hold a token anywhere, so a quoted
  // marker stands in for all of it.
  if (!value || !value->is_array())
    return jsonx::IsBlank(list) ? "" : "\"" + std::string(kRedacted) + "\"";
  for (jsonx::Value& agent : value->array()) {
    if (!agent.is_object()) continue;
    // Goes through the members to the end instead of stopping at the first match, so a repeated
    // "token" is redacted as well.
    for (auto& member : agent.object()) {
      // Only an empty string counts as unset. A token of another type, such as a number, is
      // redacted too.
      if (member.name == "token" && !(member.value.is_string() && member.value.text().empty())) {
        member.value = jsonx::Value::String(std::string(kRedacted));
      }
    }
  }
  auto text = jsonx::Encode(*value);
  // On failure an empty list is returned, not the input, which would still show the tokens.
  return text ? *text : "[]";
}

}  // namespace

// Redacts a copy, so the settings themselves keep their secrets. Each secret is named here by
// hand; one that is not listed would appear in the text.
std::string Settings::String() const {
  Settings copy = *this;
  Redact(copy.vododedi.partner_api_key);
  Redact(copy.qes_agent.token);
  Redact(copy.hub.key);
  Redact(copy.interim.password);
  Redact(copy.tool_password_hash);
  Redact(copy.auswertung_admin_hash);
  for (auto& [id, station] : copy.staff_stations) Redact(station.pin_hash);
  copy.print_agents.text = RedactedAgents(print_agents.text);
  for (jsonx::Raw& agent : copy.scale_agents) {
    // A scale agent is one value, not a list, so brackets are put around it to reuse
    // RedactedAgents and removed afterwards: {"id":"s"} goes in as [{"id":"s"}] and comes back as
    // {"id":"s"}.
    agent.text = RedactedAgents("[" + agent.text + "]");
    // The size check keeps the unsigned subtraction from wrapping around on a text shorter than
    // two characters.
    if (agent.text.size() >= 2) agent.text = agent.text.substr(1, agent.text.size() - 2);
  }
  auto text = Encode(copy);
  // When the copy cannot be encoded, the fallback carries no settings value at all.
  return text ? *text : "settings{" + std::string(kRedacted) + "}";
}

// The list uses JSON names, which must match the field tables exactly. "users", "testMode" and the
// password hashes are not in it; the roster and the showcase switch have their own operations in
// the service. The array is static, so the returned span stays valid after the call.
std::span<const std::string_view> PatchableMembers() {
  static constexpr std::string_view kMembers[] = {"pharmacy",    "cannabis",
                                                  "watermark",   "barcodeOnPrescription",
                                                  "print",       "printAgents",
                                                  "scaleAgents", "stationProfiles",
                                                  "roomConfig",  "protokollVorlagen",
                                                  "vododedi",    "qesAgent",
                                                  "privacy",     "hub",
                                                  "interim",     "wawi",
                                                  "plugins",     "theme"};
  return kMembers;
}

// Compares whole names and case: "hub" matches, while "Hub" and "hub.url" do not.
bool IsPatchable(std::string_view member) {
  for (std::string_view m : PatchableMembers()) {
    if (m == member) return true;
  }
  return false;
}

// Covers the four members whose values are collections of agents, profiles or rooms. The null
// character means that no bracket is set for the name, not that the value is no collection:
// "pharmacy" is an object and still gets it.
char CollectionOpening(std::string_view member) {
  if (member == "printAgents" || member == "scaleAgents") return '[';
  if (member == "stationProfiles" || member == "roomConfig") return '{';
  return '\0';
}

}  // namespace kalvento::domain::settings
