#pragma once

// The update checker: asks the update service for the signed release
// manifest of this installation's platform and channel and reports what is
// offered, once the signature verifies with the built-in key and the
// manifest is not older than one already accepted. It downloads and installs
// nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/protocols/updateprotocol/manifest.h"

namespace kalvento::integrations::updates {

inline const errs::Error kErrNoAnswer = errs::New("updates: the update service did not answer");
inline const errs::Error kErrUnreadable = errs::New("updates: the answer could not be read");

inline constexpr std::string_view kManifestPath = "/api/v1/updates/manifest";
// The answer is read up to this many bytes; a longer one is no manifest.
inline constexpr std::size_t kMaxAnswerBytes = 65536;
// Bounds each check from sending the request to the answer's last byte.
inline constexpr std::chrono::seconds kRequestTimeout{15};

struct Options {
  // Scheme, host and an optional path prefix; only https is asked, since the
  // bearer token travels with the request.
  std::string base_url;
  std::string key;  // raw Ed25519 public key; checks run only with 32 bytes
  // None: the guarded outbound transport (public addresses only).
  std::shared_ptr<const httpx::RoundTripper> client;
  std::string running;  // the running program's version text
  updateprotocol::Platform platform;
  updateprotocol::Channel channel;
  std::string token;  // bearer credential; empty sends none
};

// The outcome of a check, filled also when nothing newer is offered.
struct State {
  bool available = false;
  std::string version;
  std::int64_t number = 0;
  clock::Instant released_at{};
  friend bool operator==(const State&, const State&) = default;
};

// Holds no mutable state: concurrent checks share only the client.
class Checker {
 public:
  explicit Checker(Options opts);

  // Without a 32-byte key or a base address the empty state and no error:
  // nothing is asked. Otherwise the verified manifest, refused when its
  // number is below seen (updateprotocol::kErrStale) or its signature does
  // not verify (updateprotocol::kErrSignatureInvalid). A failed check
  // changes nothing; the caller keeps its state.
  errs::Result<State> Check(const ctx::Context& c, std::int64_t seen) const;

 private:
  errs::Result<updateprotocol::SignedManifest> Fetch(const ctx::Context& c) const;

  Options opts_;
  std::shared_ptr<const httpx::RoundTripper> client_;
};

// The key built into the program (KALVENTO_UPDATE_KEY at build time), or
// none: the program then runs no update checks.
std::optional<std::string> BuiltinKey();
// A key from its text form: unpadded base64url of 32 bytes, white space
// around it ignored. Anything else gives none.
std::optional<std::string> DecodeKey(std::string_view text);

}  // namespace kalvento::integrations::updates
