#pragma once

// Wire names of request fields that faults may point at. Only the registry
// makes Field values, so a fault can never name a field the API does not know.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::apperr {

class FieldRegistry;

class Field {
 public:
  // The zero Field: names nothing.
  Field() = default;

  const std::string& String() const { return name_; }
  bool IsZero() const { return name_.empty(); }

  friend bool operator==(const Field&, const Field&) = default;

 private:
  friend Field DefineField(FieldRegistry& registry, std::string_view name);
  explicit Field(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

// Names to fields, in the order of registration.
class FieldRegistry {
 public:
  std::optional<Field> Find(std::string_view name) const;
  const std::vector<Field>& fields() const { return ordered_; }

 private:
  friend Field DefineField(FieldRegistry& registry, std::string_view name);

  std::map<std::string, Field, std::less<>> by_name_;
  std::vector<Field> ordered_;
};

// Registers one wire name. A name that breaks the grammar (dot-separated
// lowerCamelCase segments, at most 64 bytes) or is already registered is a
// programming error and throws errs::Panic.
Field DefineField(FieldRegistry& registry, std::string_view name);

// The system's wire fields, built on first use and read-only afterwards.
const FieldRegistry& WireFields();

// The registered field of that name, if any.
std::optional<Field> FieldByName(std::string_view name);

}  // namespace kalvento::apperr
