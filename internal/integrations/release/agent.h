#pragma once

// The client of the signature agent: the program on the pharmacy's computer
// that holds the card reader and the pharmacist's card, asks for the PIN and
// signs. It answers which card holder is ready (identify) and signs a
// payload (sign), over HTTP with JSON.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/release.h"
#include "internal/integrations/release/registry.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::integrations::release {

inline constexpr std::chrono::seconds kDefaultAgentTimeout{120};
inline constexpr std::chrono::seconds kAgentIdentifyTimeout{5};
inline constexpr std::size_t kMaxAgentAnswerBytes = 1 << 20;

// The agent's answer, for both endpoints and for error bodies.
struct AgentAnswer {
  bool ok = false;
  std::string code{};
  std::string value{};
  std::string alg{};
  bool ready = false;
  std::string cert_subject{};
  std::string cert_serial{};
  std::vector<std::string> cert_chain{};
  std::string digest_b64{};
};

// Members are matched without regard to case, others ignored; a member of
// the wrong JSON type, or a body that is not one object, is unreadable
// (kErrAgentUnreadable).
errs::Result<AgentAnswer> ParseAgentAnswer(std::string_view body);

// The error of an agent fault code (trimmed, upper-cased).
errs::Error AgentCodeError(std::string_view code);

// The common name of a distinguished name: parts split at unescaped commas
// and plus signs, a backslash makes the next character literal; the first
// non-empty cn. None: kErrCertificateNoSigner.
errs::Result<std::string> CommonNameOf(std::string_view dn);

class Agent final : public domain::batchproduction::QESSigner,
                    public domain::batchproduction::QESIdentifier {
 public:
  errs::Result<domain::batchproduction::QESResult> SignRelease(
      const ctx::Context& c, std::string_view payload) const override;
  errs::Result<std::string> SignerName(const ctx::Context& c) const override;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& identify() const { return identify_; }

 private:
  friend errs::Result<std::unique_ptr<const Agent>> NewAgent(std::string_view origin,
                                                             ossl::SecretBytes token,
                                                             std::shared_ptr<Doer> http,
                                                             std::chrono::nanoseconds timeout);
  Agent() = default;
  errs::Result<AgentAnswer> Exchange(const ctx::Context& c, const std::string& url,
                                     const std::string* body) const;

  std::string endpoint_;
  std::string identify_;
  ossl::SecretBytes token_;
  std::shared_ptr<Doer> http_;
  std::chrono::nanoseconds timeout_{};
};

// The origin must be https, or http on a loopback IP literal; refusals wrap
// kErrUnusableConfiguration. The token, sent with every request, is held in
// wiped memory. Without a Doer the agent uses its own client
// trusting the system's authorities; a timeout of zero or less is 120 s.
errs::Result<std::unique_ptr<const Agent>> NewAgent(std::string_view origin,
                                                    ossl::SecretBytes token,
                                                    std::shared_ptr<Doer> http = nullptr,
                                                    std::chrono::nanoseconds timeout = {});

// A Doer over the system's HTTP client, trusting the given PEM roots (the
// system's when empty).
errs::Result<std::unique_ptr<Doer>> NewHTTPDoer(std::string_view roots_pem = "");

}  // namespace kalvento::integrations::release
