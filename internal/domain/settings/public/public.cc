#include "internal/domain/settings/public/public.h"

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/settings/shared_fields.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::settings::public_ {

namespace {

using Members = std::map<std::string, jsonx::Raw>;

template <class T>
std::string MustEncode(const T& value) {
  auto text = jsonx::Encode(value);
  if (!text) {
    throw errs::Panic("public: re-encoding a decoded value failed: " + text.error().Message());
  }
  return *std::move(text);
}

std::vector<jsonx::Raw> ListOf(std::string_view raw) {
  std::vector<jsonx::Raw> list;
  if (!textfold::TrimSpace(raw).starts_with('[') || !jsonx::Decode(raw, list)) return {};
  return list;
}

std::optional<Members> ObjectOf(std::string_view raw) {
  Members m;
  if (!textfold::TrimSpace(raw).starts_with('{') || !jsonx::Decode(raw, m)) return std::nullopt;
  return m;
}

// The value without any member of a secret-like name at any depth, inside
// objects and lists alike; nothing when the value holds none (it is then
// kept byte for byte).
std::optional<jsonx::Raw> Scrubbed(const jsonx::Raw& value);

// Drops the secret-like members of an object and scrubs what it keeps;
// whether anything changed.
bool DropSecrets(Members& object) {
  bool changed =
      std::erase_if(object, [](const auto& member) { return IsSecretKey(member.first); }) > 0;
  for (auto& [name, value] : object) {
    if (std::optional<jsonx::Raw> clean = Scrubbed(value)) {
      value = *std::move(clean);
      changed = true;
    }
  }
  return changed;
}

std::optional<jsonx::Raw> Scrubbed(const jsonx::Raw& value) {
  const std::string_view text = textfold::TrimSpace(value.text);
  if (text.starts_with('{')) {
    std::optional<Members> object = ObjectOf(text);
    if (!object || !DropSecrets(*object)) return std::nullopt;
    return jsonx::Raw{MustEncode(*object)};
  }
  if (text.starts_with('[')) {
    std::vector<jsonx::Raw> list = ListOf(text);
    bool changed = false;
    for (jsonx::Raw& element : list) {
      if (std::optional<jsonx::Raw> clean = Scrubbed(element)) {
        element = *std::move(clean);
        changed = true;
      }
    }
    if (!changed) return std::nullopt;
    return jsonx::Raw{MustEncode(list)};
  }
  return std::nullopt;
}

std::vector<Agent> AgentsOf(std::string_view list) {
  std::vector<Agent> out;
  for (const jsonx::Raw& element : ListOf(list)) {
    auto fields = ObjectOf(element.text);
    if (!fields) continue;
    Agent agent;
    if (auto token = fields->find("token"); token != fields->end()) {
      auto v = jsonx::Parse(token->second.text);
      agent.has_token = v && v->is_string() && !v->text().empty();
    }
    DropSecrets(*fields);
    agent.fields = *std::move(fields);
    out.push_back(std::move(agent));
  }
  return out;
}

std::vector<jsonx::Raw> UsersOf(std::string_view list) {
  std::vector<jsonx::Raw> out;
  for (const jsonx::Raw& element : ListOf(list)) {
    auto entry = ObjectOf(element.text);
    if (!entry) continue;
    DropSecrets(*entry);
    out.push_back(jsonx::Raw{MustEncode(*entry)});
  }
  return out;
}

jsonx::Raw ObjectOrEmpty(const jsonx::Raw& raw) { return raw.empty() ? jsonx::Raw{"{}"} : raw; }

}  // namespace

void JsonWrite(jsonx::Writer& w, const Agent& agent) {
  Members shown = agent.fields;
  shown.erase("token");
  shown["hasToken"].text = agent.has_token ? "true" : "false";
  jsonx::Write(w, shown);
}

errs::Result<void> JsonRead(jsonx::Decoder& d, Agent& agent) {
  Members fields;
  KV_TRY(jsonx::Read(d, fields));
  const auto flag = fields.find("hasToken");
  agent.has_token = flag != fields.end() && flag->second.text == "true";
  if (flag != fields.end()) fields.erase(flag);
  agent.fields = std::move(fields);
  return {};
}

const jsonx::Fields<Vododedi>& Vododedi::JsonFields() {
  using T = Vododedi;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::sync_enabled>("syncEnabled"),
      jsonx::Field<&T::source>("source"),
      jsonx::Field<&T::api_base>("apiBase"),
      jsonx::Field<&T::catalog_path>("catalogPath"),
      jsonx::Field<&T::order_window_days>("orderWindowDays"),
      jsonx::Field<&T::has_partner_api_key>("hasPartnerApiKey"),
  };
  return fields;
}

const jsonx::Fields<QesAgent>& QesAgent::JsonFields() {
  static const jsonx::Fields<QesAgent> fields{
      jsonx::Field<&QesAgent::url>("url"),
      jsonx::Field<&QesAgent::has_token>("hasToken"),
  };
  return fields;
}

const jsonx::Fields<Hub>& Hub::JsonFields() {
  static const jsonx::Fields<Hub> fields{
      jsonx::Field<&Hub::url>("url"),
      jsonx::Field<&Hub::has_key>("hasKey"),
      jsonx::Field<&Hub::auto_push>("autoPush"),
      jsonx::Field<&Hub::auto_push_minutes>("autoPushMinutes"),
  };
  return fields;
}

const jsonx::Fields<Interim>& Interim::JsonFields() {
  static const jsonx::Fields<Interim> fields{
      jsonx::Field<&Interim::url>("url"),
      jsonx::Field<&Interim::email>("email"),
      jsonx::Field<&Interim::has_password>("hasPassword"),
  };
  return fields;
}

const jsonx::Fields<StaffStation>& StaffStation::JsonFields() {
  static const jsonx::Fields<StaffStation> fields{
      jsonx::Field<&StaffStation::positions>("positions"),
      jsonx::Field<&StaffStation::has_pin>("hasPin"),
  };
  return fields;
}

const jsonx::Fields<Settings>& Settings::JsonFields() {
  using T = Settings;
  static const jsonx::Fields<T> fields{
      SharedSettingsFields<T>(),
      jsonx::Field<&T::users>("users"),
      jsonx::Field<&T::staff_stations>("staffStations"),
      jsonx::Field<&T::theme>("theme"),
      jsonx::Field<&T::has_password>("hasPassword"),
      jsonx::Field<&T::has_auswertung_admin>("hasAuswertungAdmin"),
  };
  return fields;
}

namespace {

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsAlnum(char c) { return IsUpper(c) || IsLowerOrDigit(c); }

// The words of a member name in lower case: camel-case humps (an acronym
// ends before the capital that starts the next word, so "APIKey" is "api"
// and "key"), runs of digits, and anything between separators.
std::vector<std::string> WordsOf(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) words.push_back(textfold::Lower(word));
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsAlnum(c)) {
      flush();
      continue;
    }
    if (!word.empty()) {
      const char before = word.back();
      const bool digit = c >= '0' && c <= '9';
      const bool was_digit = before >= '0' && before <= '9';
      const bool hump = IsUpper(c) && !IsUpper(before);
      const bool acronym_end = IsUpper(c) && IsUpper(before) && i + 1 < name.size() &&
                               name[i + 1] >= 'a' && name[i + 1] <= 'z';
      if (hump || acronym_end || digit != was_digit) flush();
    }
    word.push_back(c);
  }
  flush();
  return words;
}

// Words that name a secret, alone, in the plural or ending a word written
// without humps ("userpassword"). "pin" only stands alone: "shipping" or
// "spinner" hold it by chance.
constexpr std::string_view kSecretWords[] = {"hash", "password", "token", "secret", "apikey"};

bool IsSecretWord(std::string_view word) {
  if (word == "pin" || word == "pins") return true;
  for (std::string_view secret : kSecretWords) {
    for (std::string_view plural : {"", "s", "es"}) {
      if (word.ends_with(std::string(secret) + std::string(plural))) return true;
    }
  }
  return false;
}

}  // namespace

bool IsSecretKey(std::string_view name) {
  const std::vector<std::string> words = WordsOf(name);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (IsSecretWord(words[i])) return true;
    if (words[i] == "api" && i + 1 < words.size() && words[i + 1] == "key") return true;
  }
  return false;
}

Settings Of(const settings::Settings& s) {
  Settings p;
  p.pharmacy = s.pharmacy;
  p.cannabis = s.cannabis;
  p.workflow = s.workflow;
  p.watermark = s.watermark;
  p.barcode_on_prescription = s.barcode_on_prescription;
  p.print = s.print;
  p.print_agents = AgentsOf(s.print_agents.text);
  p.scale_agents = AgentsOf(MustEncode(s.scale_agents));
  p.station_profiles = ObjectOrEmpty(s.station_profiles);
  p.room_config = ObjectOrEmpty(s.room_config);
  p.protocol_templates = s.protocol_templates;
  p.vododedi = Vododedi{s.vododedi.sync_enabled,      s.vododedi.source,
                        s.vododedi.api_base,          s.vododedi.catalog_path,
                        s.vododedi.order_window_days, !s.vododedi.partner_api_key.empty()};
  p.qes_agent = QesAgent{s.qes_agent.url, !s.qes_agent.token.empty()};
  p.privacy = s.privacy;
  p.hub = Hub{s.hub.url, !s.hub.key.empty(), s.hub.auto_push, s.hub.EffectiveAutoPushMinutes()};
  p.interim = Interim{s.interim.url, s.interim.email, !s.interim.password.empty()};
  p.wawi = s.wawi;
  p.tables = s.tables;
  p.plugins = s.plugins;
  p.users = UsersOf(s.users.text);
  for (const auto& [id, station] : s.staff_stations) {
    p.staff_stations[id] = StaffStation{station.positions, !station.pin_hash.empty()};
  }
  p.theme = s.theme;
  p.has_password = !s.tool_password_hash.empty();
  p.has_auswertung_admin = !s.auswertung_admin_hash.empty();
  return p;
}

}  // namespace kalvento::domain::settings::public_
