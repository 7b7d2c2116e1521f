/*
 * Performs one update check per call and keeps nothing between calls; the caller passes in the
 * manifest number it has already seen. Check returns early when key or address is missing,
 * otherwise it lets Fetch ask the service and then verifies the signature, checks freshness and
 * fills the state, in that order. What Fetch returns is only decoded, not verified, so no other
 * use should be made of it.
 */
#include "internal/integrations/updates/updates.h"

#include <span>
#include <utility>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::updates {
namespace {

// The answer's first kMaxAnswerBytes; a longer answer is cut there, which
// leaves no JSON text that decodes.
errs::Result<std::string> ReadAnswer(httpx::Body& body) {
  std::string out;
  char buffer[16 * 1024];
  while (out.size() < kMaxAnswerBytes) {
    // Keeps out from passing the limit: with 65000 bytes held, the next read may bring at most
    // 536.
    const std::size_t room = std::min(sizeof(buffer), kMaxAnswerBytes - out.size());
    KV_ASSIGN_OR_RETURN(const std::size_t n, body.Read(std::span<char>(buffer, room)));
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

// "Above" needs both versions to parse: a development build's version text
// is no release, so nothing is offered to it.
bool Newer(std::string_view offered, std::string_view running) {
  auto a = updateprotocol::ParseVersion(offered);
  auto b = updateprotocol::ParseVersion(running);
  return a && b && updateprotocol::CompareVersions(*a, *b) > 0;
}

}  // namespace

// client_ is initialised from opts_, as opts has already been moved from; this needs opts_
// declared before client_ in the class.
Checker::Checker(Options opts) : opts_(std::move(opts)), client_(opts_.client) {
  if (!client_) client_ = std::make_shared<transport::Transport>(transport::Transport::New());
}

errs::Result<State> Checker::Check(const ctx::Context& c, std::int64_t seen) const {
  if (opts_.key.size() != updateprotocol::kPublicKeySize ||
      textfold::TrimSpace(opts_.base_url).empty()) {
    return State{};
  }
  KV_ASSIGN_OR_RETURN(const updateprotocol::SignedManifest signed_manifest, Fetch(c));
  KV_ASSIGN_OR_RETURN(const updateprotocol::Manifest manifest,
                      updateprotocol::VerifyManifest(opts_.key, signed_manifest));
  // Comes after verification, so the number compared is one the signature covers. A number equal
  // to seen passes here and is merely not offered below.
  KV_TRY(updateprotocol::CheckFreshness(seen, manifest));
  State state;
  state.version = manifest.version;
  state.number = manifest.number;
  state.released_at = manifest.released_at.Instant();
  state.available = manifest.version != opts_.running && seen < manifest.number &&
                    Newer(manifest.version, opts_.running);
  return state;
}

errs::Result<updateprotocol::SignedManifest> Checker::Fetch(const ctx::Context& c) const {
  // The manifest path joins the base's path, not its text, so members of a
  // query in the base address stay members.
  auto url = urlx::Parse(opts_.base_url);
  if (!url) return errs::Fail(errs::Errorf("updates: unusable service address: %w", url.error()));
  auto join = [](std::string& path) {
    while (path.ends_with('/')) path.pop_back();
    path.append(kManifestPath);
  };
  join(url->path);
  // Both forms of the path get the same suffix so that they keep naming the same resource.
  if (!url->raw_path.empty()) join(url->raw_path);
  if (url->scheme != "https") {
    return errs::Fail(
        errs::Errorf("updates: unusable service address: %w", transport::kErrNotHTTPS));
  }
  if (url->host.empty()) {
    return errs::Fail(
        errs::Errorf("updates: unusable service address: %w", transport::kErrTargetUnusable));
  }
  urlx::Values query = url->Query();
  // Set replaces a member of the same name from the base address, so the configured platform and
  // channel win.
  query.Set("platform", opts_.platform.value);
  query.Set("channel", opts_.channel.value);
  url->raw_query = query.Encode();  // keys in sorted order: channel first

  auto request = httpx::NewClientRequest("GET", url->String());
  if (!request) return errs::Fail(errs::Errorf("updates: unusable request: %w", request.error()));
  request->header.Set("Accept", "application/json");
  if (!opts_.token.empty()) request->header.Set("Authorization", "Bearer " + opts_.token);

  auto [limited, cancel] = ctx::WithTimeout(c, kRequestTimeout);
  auto answer = client_->RoundTrip(limited, std::move(*request));
  if (!answer) {
    cancel();
    // The cause is dropped: a cancelled context and a refused connection give the same error.
    return errs::Fail(kErrNoAnswer);
  }
  // The body is read before cancel, because the time limit covers reading too and an early cancel
  // could break it off.
  auto body = ReadAnswer(*answer->body);
  answer->body->Close();
  cancel();
  if (!body) return errs::Fail(kErrUnreadable);
  if (answer->status != 200) {
    return errs::Fail(errs::Errorf("updates: the update service answered %d", answer->status));
  }
  updateprotocol::SignedManifest signed_manifest;
  if (!jsonx::Decode(*body, signed_manifest)) {
    return errs::Fail(
        errs::Errorf("%w: the answer is no manifest", updateprotocol::kErrInvalidMessage));
  }
  return signed_manifest;
}

}  // namespace kalvento::integrations::updates
