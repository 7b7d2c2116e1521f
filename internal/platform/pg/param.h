#pragma once

// Statement parameters. Text is sent in text format with its type left to the
// server (so it fits a text, varchar, uuid or jsonb column alike); every other
// kind is sent in binary with its type named.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"

namespace kalvento::pg {

class Param {
 public:
  enum class Kind { kNull, kText, kBytes, kInt64, kInt32, kBool, kTime };

  static Param Null() { return Param(Kind::kNull); }
  static Param Text(std::string v) { return Param(Kind::kText, std::move(v)); }
  // bytea; any bytes, zero bytes included.
  static Param Bytes(std::string v) { return Param(Kind::kBytes, std::move(v)); }
  static Param Int64(std::int64_t v);
  static Param Int32(std::int32_t v);
  static Param Bool(bool v);
  // timestamptz; truncated to whole microseconds.
  static Param Time(clock::Instant v);

  Param(std::string v) : Param(Text(std::move(v))) {}         // NOLINT
  Param(std::string_view v) : Param(Text(std::string(v))) {}  // NOLINT
  Param(const char* v) : Param(Text(std::string(v))) {}       // NOLINT
  Param(std::int64_t v) : Param(Int64(v)) {}                  // NOLINT
  Param(int v) : Param(Int64(v)) {}                           // NOLINT
  Param(bool v) : Param(Bool(v)) {}                           // NOLINT
  Param(clock::Instant v) : Param(Time(v)) {}                 // NOLINT

  Kind kind() const { return kind_; }
  // The value as sent: text, or the binary wire form.
  const std::string& data() const { return data_; }

 private:
  explicit Param(Kind kind, std::string data = {}) : kind_(kind), data_(std::move(data)) {}

  Kind kind_;
  std::string data_;
};

using Params = std::vector<Param>;

}  // namespace kalvento::pg
