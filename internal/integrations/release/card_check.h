#pragma once

// Checks of qualified signature values made by a health-professional card:
// the value against the payload under the signer certificate's public key,
// the signer certificate against the installation's trusted card
// authorities, and the recognisable forms of simulated values, which count
// only on a demonstration installation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

// Whether value matches payload under chain[0]'s key with the algorithm
// (RSA-SHA256/384/512 with PKCS #1 v1.5, ECDSA-SHA256/384/512 in DER; the
// text trimmed and compared without case). An unknown algorithm, an empty
// chain or an unreadable first certificate fail wrapping kErrCannotCheck;
// a value that is not base64, a key of another type or a failed check are
// false. Later chain entries are not read.
errs::Result<bool> CheckCardValue(std::string_view payload, std::string_view algorithm,
                                  const std::vector<std::string>& chain, std::string_view value);

// The common name of chain[0] read from its DER; empty when the chain is
// empty, the entry unreadable or the subject names nobody.
std::string ChainHolderName(const std::vector<std::string>& chain);

// The certificate authorities that issue the pharmacists' cards.
class TrustStore {
 public:
  // Every certificate of a PEM bundle; fails wrapping
  // kErrUnusableConfiguration when a block is not a certificate or there is
  // none.
  static errs::Result<std::unique_ptr<const TrustStore>> FromPEM(std::string_view pem);
  // The bundle read from a file; an empty path is no store (nullptr).
  static errs::Result<std::unique_ptr<const TrustStore>> Load(std::string_view path);

  // Nothing when chain[0] (standard base64 of DER, later entries as
  // intermediates) validates at `at` up to one of the authorities; else an
  // error wrapping kErrCannotCheck.
  errs::Result<void> Validate(const std::vector<std::string>& chain, clock::Instant at) const;

  std::size_t Len() const { return ders_.size(); }

 private:
  explicit TrustStore(std::vector<std::string> ders) : ders_(std::move(ders)) {}
  std::vector<std::string> ders_;
};

// The simulated forms of a signature value: the simulated card of this seam
// ("SIM1:" and the MAC under the simulated-card tag), and the card
// simulator of the card station (its marker, then SHA-256 over the marker
// and the payload's SHA-256 digest), raw or in standard base64.
bool LooksSimulated(std::string_view value);
// Whether the card simulator's form of value belongs to payload.
bool CardSimulatorMatches(std::string_view payload, std::string_view value);

}  // namespace kalvento::integrations::release
