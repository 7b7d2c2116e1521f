#include "internal/httpapi/body/media_type.h"

#include <map>
#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::body {
namespace {

bool IsTSpecial(char c) {
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) != std::string_view::npos;
}

bool IsTokenByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F && !IsTSpecial(c);
}

// The leading token of v and the rest.
std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && IsTokenByte(v[i])) ++i;
  return {v.substr(0, i), v.substr(i)};
}

std::string_view TrimLeftSpace(std::string_view v) {
  while (!v.empty()) {
    const textfold::Rune r = textfold::DecodeRune(v, 0);
    if (!r.valid || !textfold::IsSpace(r.value)) break;
    v.remove_prefix(r.size);
  }
  return v;
}

struct ConsumedValue {
  std::string value;
  std::string_view rest;
  bool ok = false;
};

// A token or a quoted string. A backslash escapes only a special character;
// before anything else it stands for itself, as some clients send paths
// unescaped. A line break inside quotes or a missing closing quote fails.
ConsumedValue ConsumeValue(std::string_view v) {
  if (v.empty()) return {};
  if (v.front() != '"') {
    auto [token, rest] = ConsumeToken(v);
    return {std::string(token), rest, !token.empty()};
  }
  std::string buffer;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') return {std::move(buffer), v.substr(i + 1), true};
    if (c == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      buffer.push_back(v[i + 1]);
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') return {};
    buffer.push_back(c);
  }
  return {};
}

struct ConsumedParam {
  std::string name;
  std::string value;
  std::string_view rest;
};

// One "; name=value" pair; an empty name means v does not start with one.
ConsumedParam ConsumeParam(std::string_view v) {
  std::string_view rest = TrimLeftSpace(v);
  if (rest.empty() || rest.front() != ';') return {};
  rest = TrimLeftSpace(rest.substr(1));
  auto [token, after_name] = ConsumeToken(rest);
  if (token.empty()) return {};
  rest = TrimLeftSpace(after_name);
  if (rest.empty() || rest.front() != '=') return {};
  rest = TrimLeftSpace(rest.substr(1));
  ConsumedValue value = ConsumeValue(rest);
  if (!value.ok) return {};
  return {textfold::Lower(token), std::move(value.value), value.rest};
}

errs::Error CheckType(std::string_view type) {
  auto [main, rest] = ConsumeToken(type);
  if (main.empty()) return errs::New("mime: no media type");
  if (rest.empty()) return {};
  if (rest.front() != '/') return errs::New("mime: expected slash after first token");
  auto [sub, tail] = ConsumeToken(rest.substr(1));
  if (sub.empty()) return errs::New("mime: expected token after slash");
  if (!tail.empty()) return errs::New("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

errs::Result<std::string> ParseMediaType(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  const std::string_view base = value.substr(0, semicolon);
  std::string type(textfold::TrimSpace(textfold::Lower(base)));
  if (errs::Error err = CheckType(type)) return errs::Fail(err);

  // Parameter names are grouped as RFC 2231 continuations ("title*0",
  // "title*1*") under the part before "*", so a repeated name is found in
  // either form.
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string_view rest = value.substr(base.size());
  while (!rest.empty()) {
    rest = TrimLeftSpace(rest);
    if (rest.empty()) break;
    ConsumedParam param = ConsumeParam(rest);
    if (param.name.empty()) {
      if (textfold::TrimSpace(rest) == ";") break;
      return errs::Fail(errs::New("mime: invalid media parameter"));
    }
    const std::size_t star = param.name.find('*');
    const std::string group =
        star == std::string::npos ? std::string() : param.name.substr(0, star);
    auto& names = groups[star == std::string::npos ? std::string() : "*" + group];
    auto [it, inserted] = names.emplace(param.name, param.value);
    if (!inserted && it->second != param.value) {
      return errs::Fail(errs::New("mime: duplicate parameter name"));
    }
    rest = param.rest;
  }
  return type;
}

}  // namespace kalvento::httpapi::body
