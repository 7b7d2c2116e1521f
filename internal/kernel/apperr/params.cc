/*
 * Enforces the rules for the parameters that a fault carries to the client. NewParams checks the
 * number of entries, then each name and value, and copies the map only when everything has passed;
 * the other builders go through it and turn a violation into errs::Panic. A value may itself be a
 * list of field faults with parameters of their own, so the value check and ValidateFields call
 * each other. Values are held by value and cannot contain themselves, so this recursion ends.
 */
#include "internal/kernel/apperr/params.h"

#include <array>
#include <type_traits>

#include "internal/kernel/apperr/ascii.h"

namespace kalvento::apperr {
namespace {

constexpr std::size_t kMaxParamNameLength = 40;
constexpr std::size_t kMaxParamTextLength = 200;

// Parameters reach the client: names that hint at secrets or patient data
// are refused whatever their spelling.
constexpr std::array<std::string_view, 13> kDeniedNameParts = {
    "password",   "passwort", "passphrase",   "credential", "secret",  "token",     "apikey",
    "privatekey", "patient",  "geburtsdatum", "birthdate",  "diagnos", "versichert"};
// Whole names only: "userPin" is fine, "pin" is not.
constexpr std::array<std::string_view, 12> kDeniedNames = {
    "pin",    "puk",     "key",       "hash", "auth",     "authorization",
    "cookie", "session", "signature", "iban", "diagnose", "diagnosis"};

using detail::IsLetterOrDigit;
using detail::IsLower;

// Compares a normalised form without underscores and hyphens and with ASCII capitals lowered, so
// "api_key" and "Private-Key" match "apikey" and "privatekey". The message quotes the name as
// given. The first match in list order is reported: "tokenSecret" is refused for "secret", which
// stands before "token".
errs::Error CheckParamNameAllowed(std::string_view name) {
  std::string normalised;
  normalised.reserve(name.size());
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    normalised.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (std::string_view part : kDeniedNameParts) {
    if (normalised.find(part) != std::string::npos) {
      return errs::Errorf("%w: %q contains %q", kErrDeniedParameterName, name, part);
    }
  }
  for (std::string_view denied : kDeniedNames) {
    if (normalised == denied) return errs::Errorf("%w: %q", kErrDeniedParameterName, name);
  }
  return errs::Error();
}

errs::Error CheckParamName(std::string_view name) {
  // The denied list is consulted before the grammar, so "PIN" is reported as denied and not as a
  // name with a wrong first letter. An empty name matches nothing there and reaches the next
  // check.
  if (errs::Error err = CheckParamNameAllowed(name)) return err;
  if (name.empty()) return errs::Errorf("%w: empty", kErrInvalidParameterName);
  if (name.size() > kMaxParamNameLength) {
    return errs::Errorf("%w: %q is longer than %d characters", kErrInvalidParameterName, name,
                        kMaxParamNameLength);
  }
  // front() needs a non-empty name, which the check above ensures.
  if (!IsLower(name.front())) {
    return errs::Errorf("%w: %q must start with a lowercase letter", kErrInvalidParameterName,
                        name);
  }
  for (char c : name) {
    if (!IsLetterOrDigit(c)) {
      return errs::Errorf("%w: %q must be lowerCamelCase ASCII", kErrInvalidParameterName, name);
    }
  }
  return errs::Error();
}

errs::Error CheckParamString(std::string_view name, std::string_view text) {
  if (text.size() > kMaxParamTextLength) {
    return errs::Errorf("%w: %q is longer than %d bytes; params carry identifiers, not prose",
                        kErrInvalidParameterValue, name, kMaxParamTextLength);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up are negative where char is signed and would compare
    // below 0x20, so UTF-8 text such as "Müller" would be refused.
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return errs::Errorf("%w: %q contains control character %#x at position %d",
                          kErrInvalidParameterValue, name, static_cast<unsigned>(byte), i);
    }
  }
  return errs::Error();
}

// Picks the check by the type the variant holds. A new alternative in ParamValue falls into the
// last branch and passes unchecked until it gets a branch of its own.
errs::Error CheckParamValue(std::string_view name, const ParamValue& value) {
  return std::visit(
      [&](const auto& v) -> errs::Error {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NilValue>) {
          return errs::Errorf("%w: %q is null; omit the parameter instead",
                              kErrInvalidParameterValue, name);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return CheckParamString(name, v);
        } else if constexpr (std::is_same_v<T, Fields>) {
          // Errors from here give the position in the list, not the name of this parameter.
          return ValidateFields(v);
        } else if constexpr (std::is_same_v<T, UnsupportedValue>) {
          return errs::Errorf("%w: %q has unsupported type %s", kErrInvalidParameterValue, name,
                              v.type_name);
        } else {
          // Truth values, numbers and instants carry no text and pass.
          return errs::Error();
        }
      },
      value);
}

errs::Error CheckParam(std::string_view name, const ParamValue& value) {
  if (errs::Error err = CheckParamName(name)) return err;
  return CheckParamValue(name, value);
}

}  // namespace

const ParamValue* Params::Find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

errs::Error ValidateFields(const Fields& fields) {
  if (fields.size() > kMaxFieldErrors) {
    return errs::Errorf("%w: %d field errors, at most %d allowed", kErrInvalidParameterValue,
                        fields.size(), kMaxFieldErrors);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldError& entry = fields[i];
    if (entry.field.IsZero()) {
      return errs::Errorf("%w: field error %d names no field", kErrInvalidParameterValue, i);
    }
    // The code needs no check: a Code always names a registry entry.
    if (!entry.params) continue;
    for (const auto& [name, value] : *entry.params) {
      if (errs::Error err = CheckParam(name, value)) {
        // Wrapping with %w keeps the sentinel of the inner error, so errs::Is still tells which
        // rule was broken. Positions count from 0.
        return errs::Errorf("field error %d: %w", i, err);
      }
    }
  }
  return errs::Error();
}

// There are three outcomes: an error, success without Params for an empty map, and success with
// Params. Callers must test the result before the optional inside it.
errs::Result<std::optional<Params>> NewParams(const ParamMap& map) {
  if (map.empty()) return std::optional<Params>();
  if (map.size() > kMaxParams) {
    return errs::Fail(errs::Errorf("%w: %d entries, at most %d allowed", kErrInvalidParameterValue,
                                   map.size(), kMaxParams));
  }
  // Keys come in byte order, so of several violations the one with the smallest name is returned:
  // "Zeta" before "pin", as capitals sort before lowercase letters.
  for (const auto& [name, value] : map) {
    if (errs::Error err = CheckParam(name, value)) return errs::Fail(err);
  }
  // Instants are UTC time points already, so equal instants compare and
  // encode equally without conversion.
  return std::optional<Params>(Params(map));
}

Params MustParams(const ParamMap& map) {
  auto params = NewParams(map);
  if (!params) throw errs::Panic("apperr.MustParams: " + params.error().Message());
  return params->value_or(Params());
}

// The name is stored as a value, so it is held to the text rules and not to those for parameter
// names: "pin" is accepted here. More than 200 bytes or a control character throws errs::Panic.
Params ParameterParam(std::string_view name) {
  return MustParams({{"parameter", std::string(name)}});
}

Params WithField(const Field& field, const std::optional<Params>& params) {
  ParamMap entries = params ? params->entries() : ParamMap();
  // Replacing keeps the count, but adding "field" to 12 entries that lack it makes 13, and
  // MustParams then throws.
  entries.insert_or_assign("field", field.String());
  return MustParams(entries);
}

}  // namespace kalvento::apperr
