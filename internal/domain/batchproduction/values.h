#pragma once

// The small value types of batch production: enumerations with the words
// shown for them, masses in milligrams, charges and run numbers.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/domain/approvals/approval.h"

namespace kalvento::domain::batchproduction {

// Product kind: 1 flower, 2 extract.
enum class Kind : std::uint8_t { kUnknown = 0, kFlower = 1, kExtract = 2 };
// Application route: 0 none, 1 inhalation, 2 peroral.
enum class Route : std::uint8_t { kNone = 0, kInhalation = 1, kPeroral = 2 };
// Run status: 1 open, 2 released.
enum class Status : std::uint8_t { kUnknown = 0, kOpen = 1, kReleased = 2 };
enum class SignatureKind : std::uint8_t {
  kUnknown = 0,
  kInternalRelease = 1,
  kQESHBA = 2,
  kDrawn = 3,
};
// 0 none.
enum class SignatureContainer : std::uint8_t {
  kNone = 0,
  kRawPKCS11 = 1,
  kSimulated = 2,
  kCAdES = 3,
};
// The account of a release is the approvals' account.
using AccountRole = approvals::AccountRole;
using AccountSource = approvals::AccountSource;
// 0 unsigned.
enum class IntegrityStatus : std::uint8_t {
  kUnsigned = 0,
  kInvalid = 1,
  kUnverifiable = 2,
  kVerified = 3,
};

// The words shown; values outside the table print as the table says
// ("unknown", "none" for routes, "unsigned" for integrity).
std::string_view String(Kind v);
std::string_view String(Route v);
std::string_view String(Status v);
std::string_view String(SignatureKind v);
std::string_view String(SignatureContainer v);
std::string_view String(AccountRole v);
std::string_view String(AccountSource v);
std::string_view String(IntegrityStatus v);

// Only a CAdES container holds a qualified signature.
inline bool Qualified(SignatureContainer c) { return c == SignatureContainer::kCAdES; }

// A mass in milligrams, the system's mass unit.
using Milligrams = std::int64_t;
// "1.500 g", "-0.250 g".
std::string MilligramsString(Milligrams mg);

// A charge number in normal form (see ParseCharge).
class Charge {
 public:
  Charge() = default;
  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }
  friend bool operator==(const Charge&, const Charge&) = default;

 private:
  friend class NumberMaker;
  explicit Charge(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A run number: the charge, "-D" and a two-digit or longer sequence.
class Nr {
 public:
  Nr() = default;
  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }
  friend bool operator==(const Nr&, const Nr&) = default;
  friend auto operator<=>(const Nr&, const Nr&) = default;

 private:
  friend class NumberMaker;
  explicit Nr(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace kalvento::domain::batchproduction
