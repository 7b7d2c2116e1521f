#pragma once

// The release of a weighing protocol record: the signature it carries, the
// facts a release signs, the requests through which a release comes in, the
// two interfaces through which the service has a release signed, and the
// validation of a release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

using Account = batchproduction::Account;
using Drawing = signatures::Drawing;

enum class ReleaseKind : std::uint8_t {
  kUnknown = 0,
  kInternalRelease = 1,
  kQESHBA = 2,
  kDrawn = 3,
};
std::string_view String(ReleaseKind k);
errs::Result<ReleaseKind> ParseReleaseKind(std::string_view text);

enum class ReleaseContainer : std::uint8_t {
  kNone = 0,
  kRawPKCS11 = 1,
  kSimulated = 2,
  kCAdES = 3,
};
std::string_view String(ReleaseContainer c);
// Any other text gives kNone without a failure.
ReleaseContainer ParseReleaseContainer(std::string_view text);
inline bool Qualified(ReleaseContainer c) { return c == ReleaseContainer::kCAdES; }

struct ReleaseCertificate {
  std::string subject{};
  std::string serial{};
  std::vector<std::string> chain{};
  friend bool operator==(const ReleaseCertificate&, const ReleaseCertificate&) = default;
};

// A record owns its release, and the release its account, drawing and
// certificate: values, copied with it.
struct Release {
  std::optional<weighing::Account> account{};
  std::optional<weighing::Drawing> drawing{};
  std::int64_t payload_version = 0;
  ReleaseKind kind = ReleaseKind::kUnknown;
  std::string algorithm{};
  std::string value{};
  std::string signed_by{};
  clock::Instant signed_at{};
  ReleaseContainer container = ReleaseContainer::kNone;
  std::optional<ReleaseCertificate> certificate{};

  bool IsZero() const;
  // Every violation is weighing.release_unusable.
  errs::Result<void> Validate() const;
  friend bool operator==(const Release&, const Release&) = default;
};

// What a protocol release signs.
struct ReleaseFacts {
  std::optional<weighing::Account> account{};
  std::optional<weighing::Drawing> drawing{};
  std::string order{};
  std::int64_t measured_milligrams = 0;
  std::int64_t expected_milligrams = 0;
  std::string batch_number{};
  clock::Instant recorded_at{};
  std::string signed_by{};
  clock::Instant signed_at{};
  bool unweighed = false;
  friend bool operator==(const ReleaseFacts&, const ReleaseFacts&) = default;
};

struct ReleaseRequest {
  OrderNumber order{};
  std::string signed_by{};
  std::optional<weighing::Account> account{};
  std::optional<weighing::Drawing> drawing{};
};

struct QESRelease {
  std::string value{};
  std::string algorithm{};
  ReleaseContainer container = ReleaseContainer::kNone;
  std::optional<ReleaseCertificate> certificate{};
};

struct AttachQESRequest {
  OrderNumber order{};
  std::string signed_by{};
  clock::Instant signed_at{};
  // The bytes the card signed.
  std::string payload{};
  QESRelease signature{};
};

class ReleaseSigner {
 public:
  virtual ~ReleaseSigner() = default;
  virtual errs::Result<Release> SignProtocol(const ReleaseFacts& facts) const = 0;
};

// The judge of a qualified signature before a protocol is filed with it: a
// protocol filed as qes-hba prints as a qualified electronic signature, so
// the value must belong to the payload and its certificate chain lead, at
// the signing moment, to one of the installation's trusted card
// authorities (a simulated value counts only on a demonstration).
class QualifiedCheck {
 public:
  virtual ~QualifiedCheck() = default;
  // Nothing when the release may be filed; kErrNoCardAuthorities (wrapped)
  // when no card authorities are configured to judge a card's value; any
  // other failure says why the value is refused.
  virtual errs::Result<void> CheckQualified(std::string_view payload,
                                            const Release& release) const = 0;
};

class ReleasePayloads {
 public:
  virtual ~ReleasePayloads() = default;
  // The canonical bytes of the protocol form; the same facts always give the
  // same bytes.
  virtual errs::Result<std::string> ProtocolPayload(const ReleaseFacts& facts) const = 0;
};

}  // namespace kalvento::domain::weighing
