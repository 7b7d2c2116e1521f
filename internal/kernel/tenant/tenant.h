#pragma once

// The scope every datum belongs to: a pharmacy (tenant) or the installation
// itself (the platform scope).

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::tenant {

inline const errs::Error kErrInvalidIdentifier = errs::New("tenant: invalid identifier");
inline const errs::Error kErrReservedIdentifier = errs::New("tenant: reserved identifier");

class ID;
errs::Result<ID> Parse(std::string_view text);
errs::Result<ID> ParseScope(std::string_view text);
ID Platform();
ID Demo();

// An immutable scope identifier; the zero ID is "no scope". Compared byte for
// byte.
class ID {
 public:
  ID() = default;

  const std::string& String() const { return v_; }
  bool IsZero() const { return v_.empty(); }
  bool IsPlatform() const;
  bool IsDemo() const;
  bool IsVododediStaging() const;

  // The scope check of every store operation: the platform scope and any
  // identifier of the pharmacy grammar pass, reserved names included.
  errs::Result<void> Validate() const;

  friend auto operator<=>(const ID&, const ID&) = default;
  friend bool operator==(const ID&, const ID&) = default;

 private:
  friend errs::Result<ID> Parse(std::string_view text);
  friend errs::Result<ID> ParseScope(std::string_view text);
  friend ID Platform();
  friend ID Demo();
  explicit ID(std::string v) : v_(std::move(v)) {}

  std::string v_;
};

// A pharmacy identifier from outside: the grammar, and none of the reserved
// names.
errs::Result<ID> Parse(std::string_view text);
// Any scope that passes Validate: the platform scope or a grammatical
// identifier, reserved names included. For scopes read back from the
// system's own records (dumps, tokens) and for the staging scope, which Parse
// refuses.
errs::Result<ID> ParseScope(std::string_view text);
// Parse for identifiers fixed in the code; a fault throws errs::Panic.
ID MustParse(std::string_view text);
// The installation-wide scope "__platform__"; Parse can never make it.
ID Platform();
// The demo pharmacy "demo".
ID Demo();

// The pharmacy identifier grammar: 1 to 64 bytes of a-z and 0-9, with "-"
// and "_" allowed after the first byte.
errs::Result<void> CheckGrammar(std::string_view text);

}  // namespace kalvento::tenant

template <>
struct std::hash<kalvento::tenant::ID> {
  std::size_t operator()(const kalvento::tenant::ID& id) const noexcept {
    return std::hash<std::string>()(id.String());
  }
};
