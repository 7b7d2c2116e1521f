#pragma once

// Fault parameters: a small map of machine-readable values that tells a
// client which identifier, field or limit a fault is about. They travel to
// the client, so they carry identifiers, never prose or anything sensitive;
// the rules are enforced when a map is built.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/apperr/field.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::apperr {

// Every rule violation wraps one of these, so callers can tell which rule
// was broken.
inline const errs::Error kErrInvalidParameterName = errs::New("apperr: invalid parameter name");
inline const errs::Error kErrDeniedParameterName = errs::New("apperr: denied parameter name");
inline const errs::Error kErrInvalidParameterValue = errs::New("apperr: invalid parameter value");

inline constexpr std::size_t kMaxParams = 12;
inline constexpr std::size_t kMaxFieldErrors = 50;

struct FieldError;
// The per-field faults of validation.failed, in the order they were found.
using Fields = std::vector<FieldError>;

// A value given as missing; refused, so that callers omit the entry instead.
struct NilValue {
  friend bool operator==(const NilValue&, const NilValue&) = default;
};
// A value of a kind parameters cannot carry, named by its type for the
// refusal message.
struct UnsupportedValue {
  std::string type_name;
  friend bool operator==(const UnsupportedValue&, const UnsupportedValue&) = default;
};

using ParamValue =
    std::variant<NilValue, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                 std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
                 std::string, clock::Instant, Fields, UnsupportedValue>;

// Input of NewParams; its keys are iterated in byte order.
using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// A checked parameter map (at most 12 entries, names and values within the
// rules). Only NewParams fills one; keys are ordered bytewise, so encoded
// bodies come out the same every time.
class Params {
 public:
  // No entries.
  Params() = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  ParamMap::const_iterator begin() const { return entries_.begin(); }
  ParamMap::const_iterator end() const { return entries_.end(); }
  const ParamMap& entries() const { return entries_; }
  // The value of that entry, or nullptr.
  const ParamValue* Find(std::string_view name) const;

  friend bool operator==(const Params&, const Params&) = default;

 private:
  friend errs::Result<std::optional<Params>> NewParams(const ParamMap& map);
  explicit Params(ParamMap entries) : entries_(std::move(entries)) {}

  ParamMap entries_;
};

// One field fault: which field, which code, and optionally its parameters.
struct FieldError {
  Field field;
  Code code;
  std::optional<Params> params;

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// Checks the map and copies it. An empty map gives no Params; the first
// violation is returned (wrapping one of the sentinels above) and nothing is
// built. For input from outside.
errs::Result<std::optional<Params>> NewParams(const ParamMap& map);

// NewParams for parameter sets fixed in the code: a violation is a
// programming error and throws errs::Panic. An empty map gives empty Params.
Params MustParams(const ParamMap& map);

// {"parameter": name}: the parameters of request.invalid_parameter and
// request.missing_parameter.
Params ParameterParam(std::string_view name);

// A copy of params (absent counts as empty) with "field" set to the field's
// name, replacing any earlier "field".
Params WithField(const Field& field, const std::optional<Params>& params);

// The checks of a list of field faults: at most 50 entries, each naming a
// field, with parameters within the rules (codes are registered by type). Returns the
// first violation, or the absent error.
errs::Error ValidateFields(const Fields& fields);

}  // namespace kalvento::apperr
