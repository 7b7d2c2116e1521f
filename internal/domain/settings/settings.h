#pragma once

// A pharmacy's settings document: its members with their built-in defaults
// and its JSON form. Every member is always written; sections keep the
// member order of the tables below.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/workflow/policy.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::domain::settings {

struct Pharmacy {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string license_number{};
  std::string phone{};
  std::string email{};
  std::string logo_text{};
  std::string logo_url{};
  std::string brand_color{};

  static const jsonx::Fields<Pharmacy>& JsonFields();
  friend bool operator==(const Pharmacy&, const Pharmacy&) = default;
};

// The agent id is left out of the JSON form when empty.
struct PrintConfig {
  std::string printer{};
  std::string paper_size{};
  std::string scale = "printerDefault";
  std::string orientation = "auto";
  std::string agent_id{};

  static const jsonx::Fields<PrintConfig>& JsonFields();
  friend bool operator==(const PrintConfig&, const PrintConfig&) = default;
};

struct Cannabis {
  bool label_enabled = true;
  bool qr_on_label_enabled = true;
  bool protocol_enabled = true;
  bool auto_acceptance = false;
  bool require_product_type = false;
  std::int64_t staff_pin_timeout_hours = 4;
  std::optional<bool> auto_acceptance_send_mail{};
  std::optional<bool> auto_acceptance_send_bcc{};
  std::optional<std::string> auto_acceptance_mail_subject{};
  std::optional<std::string> auto_acceptance_mail_text{};
  std::string auto_acceptance_mail_template_id{};
  std::string acceptance_mode = "alle";
  std::vector<std::string> telemedicine_allow_list{};
  std::string ha_number = "HA-01";
  std::string default_packaging{};
  std::vector<std::string> packaging_options{};
  std::vector<std::string> operator_options{};
  bool boveda_enabled = true;
  std::vector<std::string> boveda_options{};
  bool boveda_on_protocol = true;
  double weigh_tolerance_percent = 1.0;
  bool block_status_on_tolerance_deviation = true;
  std::string responsible_pharmacist{};
  std::string daily_pharmacist_name{};
  std::string daily_pharmacist_date{};
  PrintConfig label_printer{};
  PrintConfig protocol_printer{};
  std::string protocol_mode = "combined";
  std::string protocol_page_size = "A5";

  static const jsonx::Fields<Cannabis>& JsonFields();
  friend bool operator==(const Cannabis&, const Cannabis&) = default;
};

struct Watermark {
  bool enabled = false;
  std::string text = "Rezept entwertet";

  static const jsonx::Fields<Watermark>& JsonFields();
  friend bool operator==(const Watermark&, const Watermark&) = default;
};

struct Print {
  PrintConfig label{};
  PrintConfig protocol{};

  static const jsonx::Fields<Print>& JsonFields();
  friend bool operator==(const Print&, const Print&) = default;
};

// The connection to the partner platform.
struct Vododedi {
  bool sync_enabled = true;
  std::string source{};
  std::string api_base{};
  std::string partner_api_key{};
  std::string catalog_path{};
  std::int64_t order_window_days = 30;

  static const jsonx::Fields<Vododedi>& JsonFields();
  friend bool operator==(const Vododedi&, const Vododedi&) = default;
};

// The signature agent.
struct QesAgent {
  std::string url{};
  std::string token{};

  static const jsonx::Fields<QesAgent>& JsonFields();
  friend bool operator==(const QesAgent&, const QesAgent&) = default;
};

struct Privacy {
  std::int64_t label_payload_retention_days = 7;
  std::int64_t label_marker_retention_days = 180;
  bool staff_operator_analytics_enabled = false;

  static const jsonx::Fields<Privacy>& JsonFields();
  friend bool operator==(const Privacy&, const Privacy&) = default;
};

struct Hub {
  std::string url{};
  std::string key{};
  bool auto_push = false;
  std::int64_t auto_push_minutes = 60;

  // The auto-push interval in minutes as used: 0 reads as 60, and never
  // less than 5.
  std::int64_t EffectiveAutoPushMinutes() const;

  static const jsonx::Fields<Hub>& JsonFields();
  friend bool operator==(const Hub&, const Hub&) = default;
};

// The sign-in of the pharmacy dashboard.
struct Interim {
  std::string url{};
  std::string email{};
  ossl::SecretBytes password{};

  static const jsonx::Fields<Interim>& JsonFields();
  friend bool operator==(const Interim&, const Interim&) = default;
};

struct Wawi {
  bool write_enabled = false;

  static const jsonx::Fields<Wawi>& JsonFields();
  friend bool operator==(const Wawi&, const Wawi&) = default;
};

struct Tables {
  std::int64_t default_page_size = 10;

  static const jsonx::Fields<Tables>& JsonFields();
  friend bool operator==(const Tables&, const Tables&) = default;
};

struct Plugins {
  bool batch_production = true;
  bool wawi = true;
  bool analytics = true;

  static const jsonx::Fields<Plugins>& JsonFields();
  friend bool operator==(const Plugins&, const Plugins&) = default;
};

struct DataRefresh {
  std::int64_t interval_minutes = 10;

  // The minutes when they lie in 5..60, otherwise 10 minutes.
  std::chrono::minutes Interval() const;

  static const jsonx::Fields<DataRefresh>& JsonFields();
  friend bool operator==(const DataRefresh&, const DataRefresh&) = default;
};

struct StaffStation {
  std::string pin_hash{};
  // "abfueller", "versand", "apotheker".
  std::vector<std::string> positions{};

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
  jsonx::Raw print_agents{};
  std::vector<jsonx::Raw> scale_agents{};
  jsonx::Raw station_profiles{};
  jsonx::Raw room_config{};
  config::protocoltemplates::Templates protocol_templates{};
  settings::Vododedi vododedi{};
  settings::QesAgent qes_agent{};
  settings::Privacy privacy{};
  settings::Hub hub{};
  settings::Interim interim{};
  settings::Wawi wawi{};
  settings::Tables tables{};
  settings::Plugins plugins{};
  settings::DataRefresh data_refresh{};
  std::string tool_password_hash{};
  jsonx::Raw users{};
  std::map<std::string, StaffStation> staff_stations{};
  std::string auswertung_admin_hash{};
  bool test_mode = false;
  std::string theme = "sky";

  // The stored secrets above travel only to the store. The text and log
  // forms show the document with every secret that is set replaced by the
  // redaction marker; clients receive the public view instead.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Settings& s) { return os << s.String(); }
  friend void PrintTo(const Settings& s, std::ostream* os) { *os << s.String(); }

  static const jsonx::Fields<Settings>& JsonFields();
  friend bool operator==(const Settings&, const Settings&) = default;
};

// What the text and log forms show in place of a secret.
inline constexpr std::string_view kRedacted = "[redacted]";

// The built-in settings of a pharmacy; every call gives a fresh value. Lists
// without default entries are empty, never null.
Settings Defaults();

// The document's JSON text, every member present, secrets included: for
// the store only.
errs::Result<std::string> Encode(const Settings& settings);

// The stored document laid over Defaults. Empty or blank input gives the
// defaults. Refused: a document that is not a JSON object or whose members
// have the wrong JSON types, and a workflow section the workflow policy
// refuses (validation.malformed); acceptance-mail texts beyond their limits
// (validation.out_of_range). Everything else is repaired.
errs::Result<Settings> Merge(std::string_view document);

// The members a general settings patch may write, in document order.
std::span<const std::string_view> PatchableMembers();
bool IsPatchable(std::string_view member);
// The character a patched collection member must begin with once trimmed:
// '[' for printAgents and scaleAgents, '{' for stationProfiles and
// roomConfig; '\0' for every other member.
char CollectionOpening(std::string_view member);
// Splits an endpoint into scheme with "://", authority and the rest.
inline constexpr std::string_view kEndpointPattern =
    R"(^([a-zA-Z][a-zA-Z0-9+.\-]*://)([^/?#]*)([\s\S]*)$)";
inline constexpr std::string_view kBrandColorPattern = "^#[0-9a-fA-F]{6}$";

// The default room configuration of every room, keyed by room word, each
// {documents, statuses}, members in key order.
std::string RoomDefaults();

}  // namespace kalvento::domain::settings
