// The forgiving merge of a stored settings document over the defaults.

#include <cmath>
#include <limits>

#include "internal/domain/prescriptions/provider.h"
#include "internal/domain/settings/scalars.h"
#include "internal/domain/settings/settings.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::settings {

namespace {

using jsonx::Field;
using jsonx::Raw;
using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;

// The stored view: every member may be missing. Members that are cleaned
// rather than taken over are kept as raw JSON.
struct StoredPrintConfig {
  // An unset optional keeps the default, whereas a stored empty string replaces it.
  OptText printer, paper_size, scale, orientation, agent_id;
  static const jsonx::Fields<StoredPrintConfig>& JsonFields() {
    using T = StoredPrintConfig;
    static const jsonx::Fields<T> f{
        Field<&T::printer>("printer"),  Field<&T::paper_size>("paperSize"),
        Field<&T::scale>("scale"),      Field<&T::orientation>("orientation"),
        Field<&T::agent_id>("agentId"),
    };
    return f;
  }
};

struct StoredPharmacy {
  OptText name, official_name, street, zip, city, license_number, phone, email, logo_text, logo_url;
  // Kept as JSON text because NormalizeBrandColor decides what to make of it.
  Raw brand_color;
  static const jsonx::Fields<StoredPharmacy>& JsonFields() {
    using T = StoredPharmacy;
    static const jsonx::Fields<T> f{
        Field<&T::name>("name"),
        Field<&T::official_name>("officialName"),
        Field<&T::street>("street"),
        Field<&T::zip>("zip"),
        Field<&T::city>("city"),
        Field<&T::license_number>("licenseNumber"),
        Field<&T::phone>("phone"),
        Field<&T::email>("email"),
        Field<&T::logo_text>("logoText"),
        Field<&T::logo_url>("logoUrl"),
        Field<&T::brand_color>("brandColor"),
    };
    return f;
  }
};

struct StoredCannabis {
  OptBool label_enabled, qr_on_label_enabled, protocol_enabled, auto_acceptance;
  // Raw, so that MergeCannabis can interpret the values itself: the first counts as true for the
  // literal true alone, the second goes through BoundedInteger.
  Raw require_product_type, staff_pin_timeout_hours;
  OptBool send_mail, send_bcc;
  OptText mail_subject, mail_text, mail_template_id, acceptance_mode;
  std::optional<std::vector<std::string>> allow_list;
  OptText ha_number, default_packaging;
  // The elements stay raw, so StringList and NormalizeOperatorOptions handle what a list contains
  // and this decode does not.
  std::optional<std::vector<Raw>> packaging_options, operator_options;
  OptBool boveda_enabled;
  std::optional<std::vector<Raw>> boveda_options;
  OptBool boveda_on_protocol;
  // Two spellings of one setting. TolerancePercent turns them into the single percentage that
  // Cannabis holds and prefers the percentage.
  Raw weigh_tolerance_grams, weigh_tolerance_percent;
  OptBool block_status;
  OptText responsible_pharmacist, daily_name, daily_date;
  std::optional<StoredPrintConfig> label_printer, protocol_printer;
  OptText protocol_mode, protocol_page_size;

  static const jsonx::Fields<StoredCannabis>& JsonFields() {
    using T = StoredCannabis;
    // These keys are the stored format and differ from the member names in many places. A changed
    // key would make existing values read as missing. The dailyPharmacist keys must also match the
    // ones DailyPharmacistPatch writes.
    static const jsonx::Fields<T> f{
        Field<&T::label_enabled>("cannabisEtikettEnabled"),
        Field<&T::qr_on_label_enabled>("qrOnEtikettEnabled"),
        Field<&T::protocol_enabled>("protokollEnabled"),
        Field<&T::auto_acceptance>("autoRezeptannahme"),
        Field<&T::require_product_type>("produkttypPflicht"),
        Field<&T::staff_pin_timeout_hours>("staffPinTimeoutHours"),
        Field<&T::send_mail>("autoRezeptannahmeSendMail"),
        Field<&T::send_bcc>("autoRezeptannahmeSendBcc"),
        Field<&T::mail_subject>("autoRezeptannahmeMailSubject"),
        Field<&T::mail_text>("autoRezeptannahmeMailText"),
        Field<&T::mail_template_id>("autoRezeptannahmeMailTemplateId"),
        Field<&T::acceptance_mode>("autoRezeptModus"),
        Field<&T::allow_list>("autoRezeptTelemediziner"),
        Field<&T::ha_number>("haNumber"),
        Field<&T::default_packaging>("defaultPackmittel"),
        Field<&T::packaging_options>("packmittelOptions"),
        Field<&T::operator_options>("abfuellerOptions"),
        Field<&T::boveda_enabled>("bovedaEnabled"),
        Field<&T::boveda_options>("bovedaOptions"),
        Field<&T::boveda_on_protocol>("bovedaOnProtocol"),
        Field<&T::weigh_tolerance_grams>("weighToleranceGrams"),
        Field<&T::weigh_tolerance_percent>("weighTolerancePercent"),
        Field<&T::block_status>("blockStatusOnToleranceDeviation"),
        Field<&T::responsible_pharmacist>("responsiblePharmacist"),
        Field<&T::daily_name>("dailyPharmacistName"),
        Field<&T::daily_date>("dailyPharmacistDate"),
        Field<&T::label_printer>("cannabisEtikettPrinter"),
        Field<&T::protocol_printer>("protokollPrinter"),
        Field<&T::protocol_mode>("protokollMode"),
        Field<&T::protocol_page_size>("protokollPageSize"),
    };
    return f;
  }
};

struct StoredWatermark {
  OptBool enabled;
  OptText text;
  static const jsonx::Fields<StoredWatermark>& JsonFields() {
    static const jsonx::Fields<StoredWatermark> f{Field<&StoredWatermark::enabled>("enabled"),
                                                  Field<&StoredWatermark::text>("text")};
    return f;
  }
};

// Separate from the two printer configurations inside StoredCannabis; Merge fills s.print from
// here and s.cannabis from there.
struct StoredPrint {
  std::optional<StoredPrintConfig> label, protocol;
  static const jsonx::Fields<StoredPrint>& JsonFields() {
    static const jsonx::Fields<StoredPrint> f{Field<&StoredPrint::label>("etikett"),
                                              Field<&StoredPrint::protocol>("protokoll")};
    return f;
  }
};

struct StoredVododedi {
  // Raw because the reading is "on unless literally false", which a plain optional bool would not
  // express for other kinds of value.
  Raw sync_enabled;
  OptText source, api_base, partner_api_key, catalog_path;
  Raw order_window_days;
  static const jsonx::Fields<StoredVododedi>& JsonFields() {
    using T = StoredVododedi;
    static const jsonx::Fields<T> f{
        Field<&T::sync_enabled>("syncEnabled"), Field<&T::source>("source"),
        Field<&T::api_base>("apiBase"),         Field<&T::partner_api_key>("partnerApiKey"),
        Field<&T::catalog_path>("catalogPath"), Field<&T::order_window_days>("orderWindowDays"),
    };
    return f;
  }
};

struct StoredQesAgent {
  OptText url, token;
  static const jsonx::Fields<StoredQesAgent>& JsonFields() {
    static const jsonx::Fields<StoredQesAgent> f{Field<&StoredQesAgent::url>("url"),
                                                 Field<&StoredQesAgent::token>("token")};
    return f;
  }
};

struct StoredPrivacy {
  Raw payload_days, marker_days;
  OptBool analytics;
  static const jsonx::Fields<StoredPrivacy>& JsonFields() {
    using T = StoredPrivacy;
    static const jsonx::Fields<T> f{
        Field<&T::payload_days>("labelPayloadRetentionDays"),
        Field<&T::marker_days>("labelMarkerRetentionDays"),
        Field<&T::analytics>("staffOperatorAnalyticsEnabled"),
    };
    return f;
  }
};

struct StoredHub {
  // The texts and the flag replace defaults as they stand, while the minutes below stay raw so
  // that null, a number and anything else can be told apart.
  OptText url, key;
  OptBool auto_push;
  Raw auto_push_minutes;
  static const jsonx::Fields<StoredHub>& JsonFields() {
    using T = StoredHub;
    static const jsonx::Fields<T> f{Field<&T::url>("url"), Field<&T::key>("key"),
                                    Field<&T::auto_push>("autoPush"),
                                    Field<&T::auto_push_minutes>("autoPushMinutes")};
    return f;
  }
};

struct StoredInterim {
  OptText url, email;
  // Held as SecretBytes from the decode onward and handed over in that type, so it does not pass
  // through a std::string member here.
  std::optional<ossl::SecretBytes> password;
  static const jsonx::Fields<StoredInterim>& JsonFields() {
    using T = StoredInterim;
    static const jsonx::Fields<T> f{Field<&T::url>("url"), Field<&T::email>("email"),
                                    Field<&T::password>("password")};
    return f;
  }
};

struct StoredWawi {
  OptBool write_enabled;
  static const jsonx::Fields<StoredWawi>& JsonFields() {
    static const jsonx::Fields<StoredWawi> f{Field<&StoredWawi::write_enabled>("writeEnabled")};
    return f;
  }
};

struct StoredTables {
  // Handed on unread; MergeTables interprets it.
  Raw default_page_size;
  static const jsonx::Fields<StoredTables>& JsonFields() {
    static const jsonx::Fields<StoredTables> f{
        Field<&StoredTables::default_page_size>("defaultPageSize")};
    return f;
  }
};

struct StoredDataRefresh {
  Raw interval_minutes;
  static const jsonx::Fields<StoredDataRefresh>& JsonFields() {
    static const jsonx::Fields<StoredDataRefresh> f{
        Field<&StoredDataRefresh::interval_minutes>("intervalMinutes")};
    return f;
  }
};

// Decoded one station at a time by CleanStaffStations, so an entry that does not fit costs that
// station and not the whole document.
struct StoredStaffStation {
  OptText pin_hash;
  std::vector<Raw> positions;
  static const jsonx::Fields<StoredStaffStation>& JsonFields() {
    static const jsonx::Fields<StoredStaffStation> f{
        Field<&StoredStaffStation::pin_hash>("pinHash"),
        Field<&StoredStaffStation::positions>("positions")};
    return f;
  }
};

// The top level of the stored document. Groups are optional so that Merge can tell a missing
// group, which mostly keeps its defaults, from one that is present but partly filled. Raw members
// get their own check or cleaning after the decode.
struct Stored {
  std::optional<StoredPharmacy> pharmacy;
  std::optional<StoredCannabis> cannabis;
  Raw workflow;
  std::optional<StoredWatermark> watermark;
  OptBool barcode_on_prescription;
  std::optional<StoredPrint> print;
  // Raw, so a value of the wrong kind can be passed over or cleaned later without failing the
  // decode of everything else.
  Raw print_agents, scale_agents, station_profiles, room_config, protocol_templates;
  std::optional<StoredVododedi> vododedi;
  std::optional<StoredQesAgent> qes_agent;
  std::optional<StoredPrivacy> privacy;
  std::optional<StoredHub> hub;
  std::optional<StoredInterim> interim;
  std::optional<StoredWawi> wawi;
  std::optional<StoredTables> tables;
  std::optional<StoredDataRefresh> data_refresh;
  OptText tool_password_hash;
  Raw users;
  // The station values stay raw for the same reason as above: CleanStaffStations decodes them one
  // by one.
  std::optional<std::map<std::string, Raw>> staff_stations;
  OptText auswertung_admin_hash;
  OptBool test_mode;
  OptText theme;

  static const jsonx::Fields<Stored>& JsonFields() {
    using T = Stored;
    static const jsonx::Fields<T> f{
        Field<&T::pharmacy>("pharmacy"),
        Field<&T::cannabis>("cannabis"),
        Field<&T::workflow>("workflow"),
        Field<&T::watermark>("watermark"),
        Field<&T::barcode_on_prescription>("barcodeOnPrescription"),
        Field<&T::print>("print"),
        Field<&T::print_agents>("printAgents"),
        Field<&T::scale_agents>("scaleAgents"),
        Field<&T::station_profiles>("stationProfiles"),
        Field<&T::room_config>("roomConfig"),
        Field<&T::protocol_templates>("protokollVorlagen"),
        Field<&T::vododedi>("vododedi"),
        Field<&T::qes_agent>("qesAgent"),
        Field<&T::privacy>("privacy"),
        Field<&T::hub>("hub"),
        Field<&T::interim>("interim"),
        Field<&T::wawi>("wawi"),
        Field<&T::tables>("tables"),
        Field<&T::data_refresh>("dataRefresh"),
        Field<&T::tool_password_hash>("toolPasswordHash"),
        Field<&T::users>("users"),
        Field<&T::staff_stations>("staffStations"),
        Field<&T::auswertung_admin_hash>("auswertungAdminHash"),
        Field<&T::test_mode>("testMode"),
        Field<&T::theme>("theme"),
    };
    return f;
  }
};

// Copies any stored value unchanged, including false and an empty string; only a missing one keeps
// the target. Both arguments deduce T, so the stored type must match the target's exactly.
template <class T>
void TakeOver(T& target, const std::optional<T>& stored) {
  if (stored) target = *stored;
}

std::string_view Trimmed(std::string_view raw) { return textfold::TrimSpace(raw); }

// Whether the raw text is one JSON value of the kind that opens with c.
bool IsContainer(std::string_view raw, char c) {
  // The first character settles the kind; the parse then rejects text that merely starts right,
  // such as a cut-off "[1".
  if (!Trimmed(raw).starts_with(c)) return false;
  return jsonx::Parse(raw).has_value();
}

std::string TrimmedText(const OptText& text) {
  // Missing and blank texts both become the empty string, so a caller cannot tell them apart.
  return text ? std::string(Trimmed(*text)) : std::string();
}

void MergePrintConfig(PrintConfig& out, const std::optional<StoredPrintConfig>& in) {
  // Works member by member: a configuration that stores only a printer keeps the default paper
  // size, scale, orientation and agent.
  if (!in) return;
  TakeOver(out.printer, in->printer);
  TakeOver(out.paper_size, in->paper_size);
  TakeOver(out.scale, in->scale);
  TakeOver(out.orientation, in->orientation);
  TakeOver(out.agent_id, in->agent_id);
}

errs::Error Malformed(errs::Error cause) {
  // The code is what callers act on; the cause stays attached beneath it for diagnosis.
  return apperr::New("validation.malformed").Wrap(std::move(cause));
}

void MergePharmacy(Pharmacy& p, const StoredPharmacy& in) {
  TakeOver(p.name, in.name);
  TakeOver(p.official_name, in.official_name);
  TakeOver(p.street, in.street);
  TakeOver(p.zip, in.zip);
  TakeOver(p.city, in.city);
  TakeOver(p.license_number, in.license_number);
  TakeOver(p.phone, in.phone);
  TakeOver(p.email, in.email);
  TakeOver(p.logo_text, in.logo_text);
  TakeOver(p.logo_url, in.logo_url);
  // Assigned even when the colour is missing, so the result comes from NormalizeBrandColor and not
  // from Defaults().
  p.brand_color = NormalizeBrandColor(in.brand_color.text);
}

// The tolerance in percent: a stored percentage when it is a number (then
// 0.1..10, else 1), else a stored gram tolerance of 0.001..5 converted,
// else 1.
double TolerancePercent(const StoredCannabis& in) {
  // A numeric percentage settles the matter even when out of range. With 50 percent and 0.05 grams
  // stored, the result is 1.0 and the grams are not consulted.
  if (auto percent = Number(in.weigh_tolerance_percent.text)) {
    return *percent >= 0.1 && *percent <= 10 ? *percent : 1.0;
  }
  // Reached only without a numeric percentage. A gram value of 0.05 is converted, while 6 lies
  // above the limit and ends in 1.0.
  if (auto grams = Number(in.weigh_tolerance_grams.text); grams && *grams >= 0.001 && *grams <= 5) {
    return weighing::PercentFromLegacyGrams(*grams);
  }
  return 1.0;
}

// Mixes two kinds of assignment. TakeOver lines keep the default for a missing member; plain
// assignments overwrite it in any case, so for those the fallback comes from this function or the
// helper it calls, not from Defaults(). Check which kind a member uses before changing its
// default.
void MergeCannabis(Cannabis& c, const StoredCannabis& in) {
  TakeOver(c.label_enabled, in.label_enabled);
  TakeOver(c.qr_on_label_enabled, in.qr_on_label_enabled);
  TakeOver(c.protocol_enabled, in.protocol_enabled);
  TakeOver(c.auto_acceptance, in.auto_acceptance);
  TakeOver(c.boveda_enabled, in.boveda_enabled);
  TakeOver(c.boveda_on_protocol, in.boveda_on_protocol);
  TakeOver(c.block_status_on_tolerance_deviation, in.block_status);
  // Compares JSON text, so 1 or the quoted string "true" counts as false, as does a missing
  // member.
  c.require_product_type = Trimmed(in.require_product_type.text) == "true";
  c.staff_pin_timeout_hours = BoundedInteger(in.staff_pin_timeout_hours.text, 1, 24, 4);
  // These four targets are optional themselves. Plain assignment carries "not stored" through,
  // where TakeOver would hide it behind a default.
  c.auto_acceptance_send_mail = in.send_mail;
  c.auto_acceptance_send_bcc = in.send_bcc;
  c.auto_acceptance_mail_subject = in.mail_subject;
  c.auto_acceptance_mail_text = in.mail_text;
  TakeOver(c.auto_acceptance_mail_template_id, in.mail_template_id);
  TakeOver(c.ha_number, in.ha_number);
  TakeOver(c.default_packaging, in.default_packaging);
  TakeOver(c.responsible_pharmacist, in.responsible_pharmacist);
  TakeOver(c.daily_pharmacist_name, in.daily_name);
  TakeOver(c.daily_pharmacist_date, in.daily_date);
  TakeOver(c.protocol_mode, in.protocol_mode);
  TakeOver(c.protocol_page_size, in.protocol_page_size);
  // Any other word, a different letter case or a missing value means "alle".
  c.acceptance_mode = in.acceptance_mode == "nurFreigegebene" ? "nurFreigegebene" : "alle";
  // A missing list is normalized like an empty one.
  c.telemedicine_allow_list =
      prescriptions::NormalizeAllowList(in.allow_list.value_or(std::vector<std::string>{}));
  // Replaced only when stored, so a missing list keeps the default options while a stored empty
  // list does go through StringList.
  if (in.packaging_options) c.packaging_options = StringList(*in.packaging_options);
  if (in.boveda_options) c.boveda_options = StringList(*in.boveda_options);
  // No presence test here, unlike the two lists above: missing options are normalized as an empty
  // list.
  c.operator_options = NormalizeOperatorOptions(in.operator_options.value_or(std::vector<Raw>{}));
  c.weigh_tolerance_percent = TolerancePercent(in);
  MergePrintConfig(c.label_printer, in.label_printer);
  MergePrintConfig(c.protocol_printer, in.protocol_printer);
}

// Kept: objects whose id is a non-blank string, with the id trimmed and
// chargeAuto a boolean, members in key order.
std::vector<Raw> CleanScaleAgents(std::string_view raw) {
  std::vector<Raw> elements;
  std::vector<Raw> out;
  // The text must open as an array and decode as a whole; otherwise the result is empty. After
  // that, problems cost single elements.
  if (!Trimmed(raw).starts_with('[') || !jsonx::Decode(raw, elements)) return out;
  for (const Raw& element : elements) {
    if (!Trimmed(element.text).starts_with('{')) continue;
    // A map of raw values keeps members this code does not know, such as url, and makes the
    // encoded members come out in key order.
    std::map<std::string, Raw> agent;
    if (!jsonx::Decode(element.text, agent)) continue;
    const auto id = agent.find("id");
    if (id == agent.end()) continue;
    auto id_value = jsonx::Parse(id->second.text);
    // A numeric id such as 7 drops the agent; it is not converted to text.
    if (!id_value || !id_value->is_string()) continue;
    const std::string trimmed(Trimmed(id_value->text()));
    if (trimmed.empty()) continue;
    // Written back trimmed because ResolveStationAgent trims the station but compares the stored
    // id as it is.
    id->second.text = MustEncode(trimmed);
    const auto charge = agent.find("chargeAuto");
    const bool charge_auto = charge != agent.end() && Trimmed(charge->second.text) == "true";
    // Inserts the member when it was missing, so every kept agent carries a boolean. For example
    // {"id":" w1 ","chargeAuto":1} becomes {"chargeAuto":false,"id":"w1"}.
    agent["chargeAuto"].text = charge_auto ? "true" : "false";
    out.push_back(Raw{MustEncode(agent)});
  }
  return out;
}

std::map<std::string, StaffStation> CleanStaffStations(
    const std::optional<std::map<std::string, Raw>>& stored) {
  // Starts empty and is returned whole, so a missing member or one with no usable station yields
  // no stations.
  std::map<std::string, StaffStation> out;
  if (!stored) return out;
  for (const auto& [key, raw] : *stored) {
    // The limit of 128 counts bytes, and a key of exactly 128 still passes.
    if (key.empty() || key.size() > 128 || !Trimmed(raw.text).starts_with('{')) continue;
    StoredStaffStation in;
    if (!jsonx::Decode(raw.text, in)) continue;
    StaffStation station;
    station.pin_hash = in.pin_hash.value_or("");
    for (const Raw& p : in.positions) {
      auto v = jsonx::Parse(p.text);
      if (!v || !v->is_string()) continue;
      // Unknown position words are skipped without dropping the station. Order and repeats are
      // kept as stored.
      if (v->text() == "abfueller" || v->text() == "versand" || v->text() == "apotheker") {
        station.positions.push_back(v->text());
      }
    }
    // A station with neither a PIN hash nor a known position carries no information and is left
    // out.
    if (!station.pin_hash.empty() || !station.positions.empty()) out[key] = std::move(station);
  }
  return out;
}

std::string SourceWord(const OptText& stored) {
  // Trimmed and lowercased before comparing, so " Partner " gives "partner-api". An unknown word
  // gives the same empty result as a missing one.
  const std::string word = textfold::Lower(TrimmedText(stored));
  if (word == "interim" || word == "demo") return word;
  if (word == "partner" || word == "partner-api") return "partner-api";
  return "";
}

// A group missing from the document keeps its defaults. Inside a present group the members differ:
// those read through TrimmedText become empty when missing, those read through TakeOver keep the
// default.
void MergeIntegrations(Settings& s, const Stored& in) {
  if (in.vododedi) {
    const StoredVododedi& v = *in.vododedi;
    // Opposite to require_product_type: only the literal false switches syncing off, so a present
    // group without this member has it on.
    s.vododedi.sync_enabled = Trimmed(v.sync_enabled.text) != "false";
    s.vododedi.source = SourceWord(v.source);
    s.vododedi.api_base = TrimmedText(v.api_base);
    s.vododedi.partner_api_key = TrimmedText(v.partner_api_key);
    s.vododedi.catalog_path = TrimmedText(v.catalog_path);
    s.vododedi.order_window_days = BoundedInteger(v.order_window_days.text, 1, 365, 30);
  }
  if (in.qes_agent) {
    // A present group resets both values, so a stored url without a token leaves the token empty.
    s.qes_agent.url = TrimmedText(in.qes_agent->url);
    s.qes_agent.token = TrimmedText(in.qes_agent->token);
  }
  if (in.privacy) {
    Privacy& p = s.privacy;
    p.label_payload_retention_days = BoundedInteger(in.privacy->payload_days.text, 1, 30, 7);
    p.label_marker_retention_days = BoundedInteger(in.privacy->marker_days.text, 30, 365, 180);
    // Keeps the marker retention from falling below the payload retention, whatever bounds are
    // used above. Equal values are allowed, such as 30 and 30.
    if (p.label_marker_retention_days < p.label_payload_retention_days) {
      p.label_marker_retention_days = p.label_payload_retention_days;
    }
    TakeOver(p.staff_operator_analytics_enabled, in.privacy->analytics);
  }
  if (in.hub) {
    TakeOver(s.hub.url, in.hub->url);
    TakeOver(s.hub.key, in.hub->key);
    TakeOver(s.hub.auto_push, in.hub->auto_push);
    // A stored null counts as 0 minutes, which reads as the default when
    // used; whole minutes are taken toward zero, bounds apply on use.
    const std::string_view minutes = Trimmed(in.hub->auto_push_minutes.text);
    if (minutes == "null") {
      s.hub.auto_push_minutes = 0;
    } else if (auto n = Number(minutes)) {
      // 12.9 becomes 12 and -1.5 becomes -1.
      const double t = std::trunc(*n);
      // Converting a double outside the int64 range is undefined behaviour. This limit lies just
      // below 2^63, about 9.223e18, so whatever reaches the cast fits; 1e19 takes the first branch
      // and becomes the maximum.
      constexpr double kLimit = 9.2e18;
      s.hub.auto_push_minutes = t >= kLimit    ? std::numeric_limits<std::int64_t>::max()
                                : t <= -kLimit ? std::numeric_limits<std::int64_t>::min()
                                               : static_cast<std::int64_t>(t);
    } else {
      // Covers text that is neither null nor a number, so a quoted "15" would not be taken as 15
      // minutes unless Number reads it.
      s.hub.auto_push_minutes = 60;
    }
  }
  if (in.interim) {
    TakeOver(s.interim.url, in.interim->url);
    TakeOver(s.interim.email, in.interim->email);
    // Taken over without trimming, because spaces can be part of a password.
    TakeOver(s.interim.password, in.interim->password);
  }
  if (in.wawi) TakeOver(s.wawi.write_enabled, in.wawi->write_enabled);
}

// The acceptance-mail texts go into mails to patients; their limits keep a
// stored document from carrying texts no mail can take.
errs::Result<void> CheckMailLimits(const StoredCannabis& c) {
  // Sizes are in bytes, so an umlaut in UTF-8 counts twice. A subject of exactly 1000 bytes passes
  // and 1001 fails. Nothing is shortened: the error ends the whole merge.
  const bool over = (c.mail_template_id && c.mail_template_id->size() > 256) ||
                    (c.mail_subject && c.mail_subject->size() > 1000) ||
                    (c.mail_text && c.mail_text->size() > 100000);
  if (over) return errs::Fail(apperr::New("validation.out_of_range"));
  return {};
}

}  // namespace

// Starts from Defaults() and lays the stored document over it. Four things make it fail: text that
// does not decode, a document that is no object, mail texts over their limits, and a workflow that
// workflow::Merge rejects. Most other odd values are replaced or dropped. On failure the partly
// merged Settings are discarded.
errs::Result<Settings> Merge(std::string_view document) {
  Settings s = Defaults();
  // Returns the plain defaults. A stored "{}" takes the longer way through the cleaning steps
  // below.
  if (jsonx::IsBlank(document)) return s;

  std::map<std::string, Raw> members;
  if (auto decoded = jsonx::Decode(document, members); !decoded) {
    return errs::Fail(Malformed(decoded.error()));
  }
  // A successful decode alone is not accepted as proof of an object; the first character decides.
  if (!Trimmed(document).starts_with('{')) {
    return errs::Fail(Malformed(errs::New("settings: the document is not a JSON object")));
  }
  Stored in;
  if (auto decoded = jsonx::Decode(document, in); !decoded) {
    return errs::Fail(Malformed(decoded.error()));
  }
  // Runs before anything is merged and only when the group is present; its error is returned to
  // the caller unchanged, not wrapped as malformed.
  if (in.cannabis) KV_TRY(CheckMailLimits(*in.cannabis));
  // Called even for a missing workflow, with empty text. Its error rejects the document, in
  // contrast to the lists further down, which fall back quietly.
  auto policy = workflow::Merge(in.workflow.text);
  if (!policy) return errs::Fail(Malformed(policy.error()));
  s.workflow = *std::move(policy);

  if (in.pharmacy) MergePharmacy(s.pharmacy, *in.pharmacy);
  if (in.cannabis) {
    MergeCannabis(s.cannabis, *in.cannabis);
  } else {
    // An empty group still has to run through MergeCannabis, because its plain assignments set
    // normalized values that Defaults() alone might not hold.
    StoredCannabis none;
    MergeCannabis(s.cannabis, none);
  }
  if (in.watermark) {
    TakeOver(s.watermark.enabled, in.watermark->enabled);
    TakeOver(s.watermark.text, in.watermark->text);
  }
  TakeOver(s.barcode_on_prescription, in.barcode_on_prescription);
  TakeOver(s.test_mode, in.test_mode);
  TakeOver(s.theme, in.theme);
  if (in.print) {
    // Each half is merged on its own, so storing only the label configuration leaves the protocol
    // defaults alone.
    MergePrintConfig(s.print.label, in.print->label);
    MergePrintConfig(s.print.protocol, in.print->protocol);
  }

  // For these four a wrong kind or broken JSON keeps the default. The text is stored as written
  // and its elements are not checked here; for print agents AgentList does that on reading.
  if (IsContainer(in.print_agents.text, '[')) s.print_agents = in.print_agents;
  if (IsContainer(in.users.text, '[')) s.users = in.users;
  if (IsContainer(in.station_profiles.text, '{')) s.station_profiles = in.station_profiles;
  if (IsContainer(in.room_config.text, '{')) s.room_config = in.room_config;
  // Assigned without a presence test, so a missing or unusable list leaves no scale agents,
  // whatever the defaults hold.
  s.scale_agents = CleanScaleAgents(in.scale_agents.text);
  s.staff_stations = CleanStaffStations(in.staff_stations);
  // Tested first so that a missing member keeps the default templates and Resolve is not run on
  // empty text.
  if (!in.protocol_templates.empty()) {
    s.protocol_templates = config::protocoltemplates::Resolve(in.protocol_templates.text);
  }

  MergeIntegrations(s, in);
  if (in.tables) {
    // The wrapped value is always set, even when the page size itself is missing, in which case
    // its text is empty.
    MergeTables(s, std::optional<Raw>(in.tables->default_page_size));
  }
  if (in.data_refresh) {
    s.data_refresh.interval_minutes =
        BoundedInteger(in.data_refresh->interval_minutes.text, 5, 60, 10);
  }
  // Hashes are copied as stored, without trimming or a format check; a stored empty string
  // replaces the default.
  TakeOver(s.tool_password_hash, in.tool_password_hash);
  TakeOver(s.auswertung_admin_hash, in.auswertung_admin_hash);
  return s;
}

}  // namespace kalvento::domain::settings
