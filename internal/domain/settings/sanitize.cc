/*
 * Turns a client's settings patch into a map of members to store, or into a fault. Sanitize
 * decodes the body and keeps the storable members, then rewrites those that carry credentials by
 * comparing them with the current settings, and last checks the endpoints. All three steps work on
 * one map, which Replace edits in place and the endpoint checks only read. A credential member
 * whose value has the wrong shape passes through as sent, since the rewriting and checking
 * functions treat it as nothing to do.
 */
#include "internal/domain/settings/sanitize.h"

#include <optional>
#include <vector>

#include "internal/domain/settings/scalars.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::domain::settings {

namespace {

using jsonx::Raw;

std::string_view Trim(std::string_view text) { return textfold::TrimSpace(text); }

// The object a raw member holds; nullopt for null and everything else.
std::optional<Members> ObjectOf(std::string_view raw) {
  // The brace is tested before decoding so that null cannot pass for an empty object.
  if (!Trim(raw).starts_with('{')) return std::nullopt;
  Members m;
  if (!jsonx::Decode(raw, m)) return std::nullopt;
  return m;
}

// The elements stay raw, so a mixed list such as [7,{}] can still be read and callers decide
// element by element.
std::optional<std::vector<Raw>> ListOf(std::string_view raw) {
  if (!Trim(raw).starts_with('[')) return std::nullopt;
  std::vector<Raw> list;
  if (!jsonx::Decode(raw, list)) return std::nullopt;
  return list;
}

Raw StringRaw(std::string_view text) { return Raw{MustEncode(std::string(text))}; }

// Only the first character of a collection is compared: {"printAgents":{}} is dropped for want of
// a '[', while a member without a required opening, such as "theme":5, is kept whatever its type.
bool Storable(const std::string& name, const Raw& value) {
  if (!IsPatchable(name)) return false;
  const char opening = CollectionOpening(name);
  return opening == '\0' || Trim(value.text).starts_with(opening);
}

// The stored agents with an id, by id; the last of a repeated id counts.
std::map<std::string, Members> AgentsByID(std::string_view current) {
  std::map<std::string, Members> out;
  auto list = ListOf(current);
  if (!list) return out;
  for (const Raw& element : *list) {
    auto agent = ObjectOf(element.text);
    if (!agent) continue;
    const std::string id = StringMember(*agent, "id");
    // Agents without an id are not filed. A patch agent without an id looks up the empty text and
    // so finds no stored token.
    if (!id.empty()) out[id] = *std::move(agent);
  }
  return out;
}

// Every agent object of the patch carries a token afterwards: its own, or
// the stored one while the agent's address is unchanged.
std::optional<Raw> AgentsWithSafeCredentials(std::string_view current, const Raw& patch) {
  auto list = ListOf(patch.text);
  if (!list) return std::nullopt;
  const auto filed = AgentsByID(current);
  for (Raw& element : *list) {
    auto agent = ObjectOf(element.text);
    // An element that is no object stays in the list exactly as sent.
    if (!agent) continue;
    const auto stored = filed.find(StringMember(*agent, "id"));
    const Members none;
    const Members& before = stored == filed.end() ? none : stored->second;
    std::string token = StringMember(*agent, "token");
    if (token.empty() && Trim(StringMember(*agent, "url")) == Trim(StringMember(before, "url"))) {
      token = StringMember(before, "token");
    }
    (*agent)["token"] = StringRaw(token);
    element.text = MustEncode(*agent);
  }
  return Raw{MustEncode(*list)};
}

// Writes an empty key only when the address differs and the patch has no key of its own; otherwise
// the object keeps the members it was sent with. A patch without a url reads as an empty address,
// so {"autoPush":true} against a stored hub address gains "key":"".
std::optional<Raw> HubWithSafeKey(const Hub& current, const Raw& patch) {
  auto hub = ObjectOf(patch.text);
  if (!hub) return std::nullopt;
  const bool changed = Trim(StringMember(*hub, "url")) != Trim(current.url);
  if (changed && StringMember(*hub, "key").empty()) (*hub)["key"] = StringRaw("");
  return Raw{MustEncode(*hub)};
}

// The password belongs to address and e-mail together, so a change in either one without a new
// password blanks it.
std::optional<Raw> InterimWithSafePassword(const Interim& current, const Raw& patch) {
  auto interim = ObjectOf(patch.text);
  if (!interim) return std::nullopt;
  const bool changed = Trim(StringMember(*interim, "url")) != Trim(current.url) ||
                       Trim(StringMember(*interim, "email")) != Trim(current.email);
  if (changed && StringMember(*interim, "password").empty()) {
    (*interim)["password"] = StringRaw("");
  }
  return Raw{MustEncode(*interim)};
}

std::optional<Raw> VododediWithSafeKey(const Raw& patch, const Vododedi& current) {
  auto in = ObjectOf(patch.text);
  if (!in) return std::nullopt;
  // EndpointKey ignores case in scheme and host as well as trailing slashes, so rewriting the same
  // base in another style does not lose the key.
  const std::string current_key = EndpointKey(current.api_base);
  const bool has_base = in->contains("apiBase");
  // Without apiBase in the patch the target is the current base, which counts as unchanged.
  const std::string target_key = has_base ? EndpointKey(StringMember(*in, "apiBase")) : current_key;
  const std::string given(Trim(StringMember(*in, "partnerApiKey")));
  const auto removal = in->find("removePartnerApiKey");
  // Only the JSON literal true removes the key; the string "true" does not.
  const bool remove = removal != in->end() && Trim(removal->second.text) == "true";
  std::string key;
  // A key in the patch wins over the removal flag. The stored key survives only without removal
  // and with an unchanged base.
  if (!given.empty()) {
    key = given;
  } else if (!remove && target_key == current_key) {
    key = current.partner_api_key;
  }
  Members out;
  out["partnerApiKey"] = StringRaw(key);
  // The result is built up from named members, so anything else in the patch object, the removal
  // flag included, is left behind.
  for (const char* name : {"apiBase", "catalogPath", "orderWindowDays"}) {
    if (auto it = in->find(name); it != in->end()) out[name] = it->second;
  }
  if (auto it = in->find("syncEnabled"); it != in->end()) {
    const std::string_view v = Trim(it->second.text);
    if (v == "true" || v == "false") out["syncEnabled"] = it->second;
  }
  return Raw{MustEncode(out)};
}

// Rebuilds the object with the token and, if sent, the url. A patch without a url keeps the
// current address as target, so {} yields the stored token.
std::optional<Raw> QesAgentWithSafeToken(const QesAgent& current, const Raw& patch) {
  auto in = ObjectOf(patch.text);
  if (!in) return std::nullopt;
  const bool has_url = in->contains("url");
  const std::string target(Trim(has_url ? StringMember(*in, "url") : current.url));
  std::string token(Trim(StringMember(*in, "token")));
  if (token.empty() && target == Trim(current.url)) token = current.token;
  Members out;
  out["token"] = StringRaw(token);
  if (has_url) out["url"] = in->at("url");
  return Raw{MustEncode(out)};
}

void Replace(Members& clean, const std::string& name,
             const std::function<std::optional<Raw>(const Raw&)>& fn) {
  const auto it = clean.find(name);
  if (it == clean.end()) return;
  // When fn returns nullopt the sent value stays in place.
  if (auto replaced = fn(it->second)) it->second = *std::move(replaced);
}

errs::Error MalformedEndpoint(std::string_view field) {
  return apperr::New("validation.malformed")
      .WithParams(apperr::MustParams({{"field", std::string(field)}}));
}

// The endpoint of an object member, when the member and its field are there.
errs::Result<void> CheckObjectEndpoint(const Members& clean, const std::string& member,
                                       std::string_view field, bool https_only) {
  const auto it = clean.find(member);
  if (it == clean.end()) return {};
  auto object = ObjectOf(it->second.text);
  if (!object) return {};
  // A missing field reads as empty text, which AllowedEndpoint accepts.
  if (!AllowedEndpoint(StringMember(*object, field), https_only)) {
    return errs::Fail(MalformedEndpoint(member + "." + std::string(field)));
  }
  return {};
}

// Stops at the first refused agent; the fault names the list, not the agent's position.
errs::Result<void> CheckAgentEndpoints(const Members& clean, const std::string& member) {
  const auto it = clean.find(member);
  if (it == clean.end()) return {};
  auto list = ListOf(it->second.text);
  if (!list) return {};
  for (const Raw& element : *list) {
    auto agent = ObjectOf(element.text);
    if (agent && !AllowedEndpoint(StringMember(*agent, "url"), false)) {
      return errs::Fail(MalformedEndpoint(member + ".url"));
    }
  }
  return {};
}

}  // namespace

// Parsing resolves JSON escapes. Missing and empty look the same here, so callers that must tell
// them apart ask the map itself.
std::string StringMember(const Members& object, std::string_view name) {
  const auto it = object.find(std::string(name));
  if (it == object.end()) return "";
  auto v = jsonx::Parse(it->second.text);
  return v && v->is_string() ? v->text() : "";
}

errs::Result<Members> Sanitize(std::string_view patch, const Settings& current) {
  Members body;
  if (auto decoded = jsonx::Decode(patch, body); !decoded) {
    return errs::Fail(apperr::New("request.body_not_object").Wrap(decoded.error()));
  }
  if (!Trim(patch).starts_with('{')) return errs::Fail(apperr::New("request.body_not_object"));

  Members clean;
  for (auto& [name, value] : body) {
    if (Storable(name, value)) clean[name] = value;
  }
  Replace(clean, "printAgents",
          [&](const Raw& p) { return AgentsWithSafeCredentials(current.print_agents.text, p); });
  // The scale agents are held as a list, not as JSON text, and are encoded first to share the
  // function with the print agents.
  Replace(clean, "scaleAgents", [&](const Raw& p) {
    return AgentsWithSafeCredentials(MustEncode(current.scale_agents), p);
  });
  Replace(clean, "hub", [&](const Raw& p) { return HubWithSafeKey(current.hub, p); });
  Replace(clean, "interim",
          [&](const Raw& p) { return InterimWithSafePassword(current.interim, p); });
  Replace(clean, "vododedi",
          [&](const Raw& p) { return VododediWithSafeKey(p, current.vododedi); });
  Replace(clean, "qesAgent",
          [&](const Raw& p) { return QesAgentWithSafeToken(current.qes_agent, p); });

  KV_TRY(CheckObjectEndpoint(clean, "vododedi", "apiBase", true));
  KV_TRY(CheckObjectEndpoint(clean, "hub", "url", true));
  KV_TRY(CheckObjectEndpoint(clean, "interim", "url", true));
  KV_TRY(CheckObjectEndpoint(clean, "qesAgent", "url", false));
  KV_TRY(CheckAgentEndpoints(clean, "printAgents"));
  KV_TRY(CheckAgentEndpoints(clean, "scaleAgents"));
  return clean;
}

// Credentials go only to endpoints that are plainly addressed: a host, no
// user information, and TLS for those on the internet.
bool AllowedEndpoint(std::string_view address, bool https_only) {
  const std::string_view trimmed = Trim(address);
  if (trimmed.empty()) return true;
  auto url = urlx::Parse(trimmed);
  if (!url || url->user || !url->opaque.empty() || url->Hostname().empty()) return false;
  return url->scheme == "https" || (!https_only && url->scheme == "http");
}

}  // namespace kalvento::domain::settings
