#pragma once

// The qualified signature of one record by the pharmacist's card, carried
// across two requests. Prepare fixes the signing moment, computes the bytes
// to be signed and issues a short-lived ticket binding subject, signer and
// moment; Finish checks the ticket, the card holder, the payload and the
// signature value, and only then commits. The server keeps no state between
// the two steps: the ticket carries it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::qes {

inline constexpr std::string_view kType = "qes-hba";
inline constexpr std::string_view kDefaultAlgorithm = "RSA-SHA256";
inline constexpr std::chrono::minutes kTicketLifetime{10};

struct Claims {
  std::string subject{};
  std::string signed_by{};
  clock::Instant signed_at{};
};

struct Certificate {
  std::string subject{};
  std::string serial{};
  // Standard base64 of DER, the signer's first, as the client sent them.
  std::vector<std::string> chain{};
};

struct Signature {
  std::string signed_by{};
  clock::Instant signed_at{};
  std::string algorithm{};
  std::string type{};
  std::string value{};
  std::optional<Certificate> certificate{};

  // The common name read from the DER of the chain's first certificate;
  // empty when there is none. The client's subject text is never believed.
  std::string CertificateName() const;
};

// The fault of this component: "qes: <code>" and " (<subject>)" when set.
class Error final : public errs::Node {
 public:
  Error(std::string code, std::string subject, std::string certificate_name,
        std::string account_name, errs::Error cause)
      : code_(std::move(code)),
        subject_(std::move(subject)),
        certificate_name_(std::move(certificate_name)),
        account_name_(std::move(account_name)),
        cause_(std::move(cause)) {}
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;
  const std::string& code() const { return code_; }
  const std::string& subject() const { return subject_; }
  const std::string& certificate_name() const { return certificate_name_; }
  const std::string& account_name() const { return account_name_; }
  const errs::Error& cause() const { return cause_; }

 private:
  std::string code_, subject_, certificate_name_, account_name_;
  errs::Error cause_;
};

errs::Error NewError(std::string code, std::string subject = {}, std::string certificate_name = {},
                     std::string account_name = {}, errs::Error cause = {});
// The code of the first Error in err's chain, or "".
std::string CodeOf(const errs::Error& err);

class TicketSigner {
 public:
  virtual ~TicketSigner() = default;
  virtual errs::Result<std::string> SignTicket(std::string_view message) const = 0;
  // A refused ticket is false; an error only for an internal failure.
  virtual errs::Result<bool> VerifyTicket(std::string_view message,
                                          std::string_view ticket) const = 0;
};

// What a signature value is: a card's, or a simulated one that this
// installation accepts (a demonstration) or refuses outright.
enum class Simulation : std::uint8_t { kNone = 0, kAccepted = 1, kRefused = 2 };

// The check of a signature value before it is filed.
class SignatureCheck {
 public:
  virtual ~SignatureCheck() = default;
  // An accepted simulated value names no card holder; a refused one is
  // never filed.
  virtual Simulation Classify(const Signature& signature) const = 0;
  // Nothing when the value belongs to the payload; otherwise why not.
  virtual errs::Result<void> Check(std::string_view payload, const Signature& signature) const = 0;
};

class Records {
 public:
  virtual ~Records() = default;
  virtual errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                                    const Signature& signature) = 0;
  virtual errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                            const Signature& partial) = 0;
};

class Handshake;
using HandshakeOption = std::function<errs::Result<void>(Handshake&)>;

class Handshake {
 public:
  std::chrono::nanoseconds TTL() const { return ttl_; }
  errs::Result<std::string> Issue(const Claims& claims) const;
  errs::Result<void> Verify(std::string_view ticket, const Claims& claims) const;
  const SignatureCheck* check() const { return check_.get(); }

 private:
  friend errs::Result<std::unique_ptr<const Handshake>> NewHandshake(
      std::shared_ptr<const TicketSigner> signer, const std::vector<HandshakeOption>& options);
  friend HandshakeOption WithClock(clock::NowFunc now);
  friend HandshakeOption WithSignatureCheck(std::shared_ptr<const SignatureCheck> check);
  Handshake() = default;

  std::shared_ptr<const TicketSigner> signer_;
  clock::NowFunc now_;
  std::chrono::nanoseconds ttl_ = kTicketLifetime;
  std::shared_ptr<const SignatureCheck> check_;
};

HandshakeOption WithClock(clock::NowFunc now);
// Without a check every signature value is refused with qes.failed: a value
// nobody checked is never filed.
HandshakeOption WithSignatureCheck(std::shared_ptr<const SignatureCheck> check);
errs::Result<std::unique_ptr<const Handshake>> NewHandshake(
    std::shared_ptr<const TicketSigner> signer, const std::vector<HandshakeOption>& options = {});

struct Prepared {
  std::string subject{};
  clock::Instant signed_at{};
  std::string payload{};
  std::string ticket{};
};

struct Completion {
  std::string subject{};
  std::string signed_by{};
  std::string account_name{};
  clock::Instant signed_at{};
  std::string payload{};
  std::string ticket{};
  std::string value{};
  std::string algorithm{};
  std::optional<Certificate> certificate{};
};

class Flow;
using FlowOption = std::function<errs::Result<void>(Flow&)>;

class Flow {
 public:
  errs::Result<Prepared> Prepare(const ctx::Context& c, std::string_view subject,
                                 std::string_view signer);
  errs::Result<Signature> Finish(const ctx::Context& c, const Completion& completion);

 private:
  friend errs::Result<Flow> NewFlow(std::string_view kind, const Handshake* handshake,
                                    std::shared_ptr<Records> records,
                                    const std::vector<FlowOption>& options);
  friend FlowOption WithFlowClock(clock::NowFunc now);
  Flow() = default;

  std::string kind_;
  // The caller's handshake, which outlives the flow of one request.
  const Handshake* handshake_ = nullptr;
  std::shared_ptr<Records> records_;
  clock::NowFunc now_;
};

FlowOption WithFlowClock(clock::NowFunc now);
// The handshake is borrowed: it must outlive the flow. Without one the
// flow is refused.
errs::Result<Flow> NewFlow(std::string_view kind, const Handshake* handshake,
                           std::shared_ptr<Records> records,
                           const std::vector<FlowOption>& options = {});

// The kind, a colon and the bare subject, each trimmed.
std::string Subject(std::string_view kind, std::string_view bare);
// UTC, "2026-01-02T03:04:05.678Z": exactly three fraction digits.
std::string FormatMoment(clock::Instant t);
// Whether two names denote the same person: case, punctuation and academic
// titles aside; an empty name matches any, a name of titles alone none.
bool SameSigner(std::string_view name, std::string_view other);
errs::Result<Signature> SignatureFrom(std::string_view value, std::string_view algorithm,
                                      const std::optional<Certificate>& certificate,
                                      std::string_view signer, clock::Instant signed_at);

}  // namespace kalvento::domain::qes
