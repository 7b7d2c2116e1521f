#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::config::protocoltemplates {

namespace {

using Members = std::map<std::string, jsonx::Raw>;

// The members of a saved object; nullopt for anything that is not one.
std::optional<Members> ObjectMembers(std::string_view raw) {
  if (!textfold::TrimSpace(raw).starts_with('{')) return std::nullopt;
  Members members;
  if (!jsonx::Decode(raw, members)) return std::nullopt;
  return members;
}

// A decimal number, white space around it allowed; nullopt for anything
// else and for values that are not finite.
std::optional<double> DecimalText(std::string_view text) {
  text = textfold::TrimSpace(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// The saved risk score as a whole number: a JSON number or a numeric
// string, finite and not zero, truncated toward zero.
std::optional<std::int64_t> RiskScore(const jsonx::Value& v) {
  std::optional<double> n;
  if (v.is_number()) n = DecimalText(v.text());
  if (v.is_string()) n = DecimalText(v.text());
  if (!n || *n == 0) return std::nullopt;
  const double t = std::trunc(*n);
  if (t >= 9.2e18 || t <= -9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

bool NonBlankString(const jsonx::Value& v) {
  return v.is_string() && !textfold::TrimSpace(v.text()).empty();
}

// The replacement JSON for one field of a merged group, or nothing when the
// saved member keeps the default. The field's kind is the first byte of the
// JSON form of its default: '"' a text, '[' a list of texts, else the
// integer.
std::optional<std::string> MergedMember(char kind, std::string_view saved) {
  auto v = jsonx::Parse(saved);
  if (!v) return std::nullopt;
  jsonx::Writer w;
  if (kind == '"') {
    if (!NonBlankString(*v)) return std::nullopt;
    w.String(v->text());
  } else if (kind == '[') {
    if (!v->is_array()) return std::nullopt;
    w.BeginArray();
    std::size_t kept = 0;
    for (const jsonx::Value& line : v->array()) {
      if (!NonBlankString(line)) continue;
      w.String(line.text());
      ++kept;
    }
    w.EndArray();
    if (kept == 0) return std::nullopt;
  } else {
    auto score = RiskScore(*v);
    if (!score) return std::nullopt;
    w.Int(*score);
  }
  auto text = std::move(w).Finish();
  if (!text) return std::nullopt;
  return *std::move(text);
}

// The replacement JSON for one text field of the overlaid group: any
// string, blank included; null clears the text.
std::optional<std::string> OverlaidMember(std::string_view saved) {
  auto v = jsonx::Parse(saved);
  if (!v) return std::nullopt;
  if (v->is_null()) return std::string("\"\"");
  if (!v->is_string()) return std::nullopt;
  jsonx::Writer w;
  w.String(v->text());
  auto text = std::move(w).Finish();
  if (!text) return std::nullopt;
  return *std::move(text);
}

// The kind of each field of a group, in table order: the first byte of its
// JSON form. Kinds belong to the fields' types, so they are read once from
// an empty group instead of encoding every (long) default text each time.
template <class T>
const std::vector<char>& FieldKinds() {
  static const std::vector<char> kinds = [] {
    std::vector<char> out;
    const T empty{};
    for (const auto& field : T::JsonFields().fields()) {
      jsonx::Writer w;
      field.write(w, &empty);
      auto json = std::move(w).Finish();
      out.push_back(json && !json->empty() ? json->front() : '\0');
    }
    return out;
  }();
  return kinds;
}

// Lays the saved group over group, field by field in table order.
template <class T>
void LayOver(T& group, const Members& saved, bool overlay) {
  const std::vector<char>& kinds = FieldKinds<T>();
  std::size_t index = 0;
  for (const auto& field : T::JsonFields().fields()) {
    const char kind = kinds[index++];
    const auto it = saved.find(field.name);
    if (it == saved.end() || kind == '\0') continue;
    std::optional<std::string> replacement;
    if (overlay) {
      if (kind == '"') replacement = OverlaidMember(it->second.text);
    } else {
      replacement = MergedMember(kind, it->second.text);
    }
    if (!replacement) continue;
    jsonx::Decoder d(*replacement, {});
    // The replacement was written for this very field, so reading it back
    // cannot fail.
    errs::Discard(field.read(d, &group));
  }
}

template <class T>
void LayGroup(T& group, const Members& saved, std::string_view name, bool overlay) {
  const auto it = saved.find(std::string(name));
  if (it == saved.end()) return;
  auto members = ObjectMembers(it->second.text);
  if (!members) return;
  LayOver(group, *members, overlay);
}

}  // namespace

Templates Resolve(std::string_view saved) {
  // A settings document written by the system holds the templates in their
  // encoded form, and usually unchanged from the defaults: that very text
  // resolves to the defaults without being laid over them again.
  static const std::string kDefaultText = jsonx::Encode(Defaults()).value_or(std::string());
  if (!kDefaultText.empty() && saved == kDefaultText) return Defaults();
  Templates t = Defaults();
  auto groups = ObjectMembers(saved);
  if (!groups) return t;
  LayGroup(t.inspection, *groups, "pruef", false);
  LayGroup(t.production, *groups, "herstellung", false);
  LayGroup(t.extract_inspection, *groups, "pruefExtrakt", false);
  LayGroup(t.extract_production, *groups, "herstellungExtrakt", false);
  LayGroup(t.compounding_extract_production, *groups, "herstellungRezepturExtrakt", true);
  return t;
}

}  // namespace kalvento::config::protocoltemplates
