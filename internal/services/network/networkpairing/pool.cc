#include "internal/services/network/networkpairing/pool.h"

#include <algorithm>
#include <charconv>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/store/errors.h"

namespace kalvento::networkpairing {
namespace {

using namespace std::string_view_literals;

// Fixed for the life of an installation: stored hashes depend on them.
constexpr std::string_view kPollLabel = "kalvento.networkpairing.pool.v1.poll-secret\0"sv;
constexpr std::string_view kBearerLabel = "kalvento.networkpairing.pool.v1.bearer-token\0"sv;
constexpr std::string_view kInstanceLabel = "kalvento.networkpairing.pool.v1.instance-secret\0"sv;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kChallengeIDBytes = 16;
constexpr std::size_t kMaxDeviceName = 160;
constexpr int kMaxCauseSteps = 64;
// 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t kLastSecond = 253402300799;

bool WithinYear9999(clock::Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count() <= kLastSecond;
}

bool ValidChallenge(const Challenge& ch, const StoredCandidate& c) {
  return PairingHex(ch.id, kChallengeIDBytes) && PairingSecret(ch.code) &&
         ch.expires_at > c.created_at && ch.expires_at <= c.expires_at + kCandidateLifetime;
}

bool ValidCandidate(const StoredCandidate& c) {
  const Device& d = c.device;
  return PairingIdentifier(d.id) && PairingIdentifier(d.instance_id) &&
         PairingText(d.name, kMaxDeviceName) && d.enrollment_generation.empty() &&
         clock::IsZero(d.paired_at) && !d.revoked_at && StoredPairingTenant(c.tenant) &&
         PairingText(c.pharmacy_name, kMaxPharmacyName) && PairingIdentifier(c.user_id) &&
         PairingHex(c.poll_hash, kHashBytes) && PairingHex(c.bearer_hash, kHashBytes) &&
         PairingHex(c.secret_hash, kHashBytes) && !clock::IsZero(c.created_at) &&
         c.expires_at == c.created_at + kCandidateLifetime &&
         (c.challenge ? ValidChallenge(*c.challenge, c) : !c.consumed);
}

bool ValidPool(const PairingPool& pool) {
  if (pool.schema != kPoolSchema || !PairingOrigin(pool.origin) ||
      (pool.candidates && pool.candidates->size() > kMaxCandidates) ||
      clock::IsZero(pool.high_water) || !WithinYear9999(pool.high_water)) {
    return false;
  }
  if (!pool.candidates) return true;
  const std::vector<StoredCandidate>& all = *pool.candidates;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const StoredCandidate& c = all[i];
    auto expiry = networksetup::CandidateExpiry(c.id);
    if (!expiry) return false;
    // An id may name a second up to the year 9999, beyond every instant.
    auto expires_at = clock::FromUnixSeconds(expiry->time_since_epoch().count());
    if (!expires_at || c.expires_at != *expires_at) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (all[j].id == c.id) return false;
    }
    if (c.created_at > pool.high_water || !ValidCandidate(c)) return false;
  }
  return true;
}

}  // namespace

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

std::string PairingHash(HashRole role, std::string_view secret) {
  std::string_view label = kPollLabel;
  switch (role) {
    case HashRole::kPoll:
      label = kPollLabel;
      break;
    case HashRole::kBearer:
      label = kBearerLabel;
      break;
    case HashRole::kInstance:
      label = kInstanceLabel;
      break;
  }
  ossl::SHA256Hash hash;
  hash.Update(label);
  hash.Update(secret);
  return encoding::EncodeHex(hash.Sum());
}

bool PairingOrigin(std::string_view text) {
  if (text.size() > kMaxOrigin) return false;
  auto url = urlx::Parse(text);
  if (!url || url->scheme != "https" || !url->opaque.empty() || url->user || !url->path.empty() ||
      !url->raw_path.empty() || url->force_query || !url->raw_query.empty() ||
      !url->fragment.empty() || !url->raw_fragment.empty() || url->Hostname().empty()) {
    return false;
  }
  const std::string port = url->Port();
  if (url->host.ends_with(":") && port.empty()) return false;
  if (port.empty()) return true;
  int value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

bool PairingIdentifier(std::string_view text) { return networksetup::ValidIdentifier(text); }

bool PairingSecret(std::string_view text) {
  if (text.size() != 43) return false;
  auto decoded = encoding::kRawURLBase64.DecodeStrict(text);
  const bool ok = decoded && decoded->size() == 32;
  if (decoded) ossl::Wipe(*decoded);
  return ok;
}

bool PairingText(std::string_view text, std::size_t limit) {
  return networksetup::ValidText(text, limit);
}

bool StoredPairingTenant(std::string_view text) {
  return networksetup::ParseServerTenant(text).has_value();
}

errs::Result<void> DecodePairingImpl(
    std::string_view text, const std::function<errs::Result<void>(std::string_view)>& decode,
    const std::function<errs::Result<std::string>()>& encode) {
  if (text.empty() || text.size() > kMaxPairingRecord || !utf8::Valid(text) || !decode(text)) {
    return errs::Fail(Unavailable());
  }
  auto again = encode();
  const bool same = again && *again == text;
  if (again) ossl::Wipe(*again);
  if (!same) return errs::Fail(Unavailable());
  return {};
}

bool StoredCandidate::Live(clock::Instant now) const {
  return networksetup::CandidateLive(id, now) && now >= created_at && now < expires_at;
}

bool StoredCandidate::Matches(const networksetup::EnrollmentRequest& request) const {
  if (request.candidate_id != id || request.device.id != device.id ||
      request.device.instance_id != device.instance_id || request.device.name != device.name ||
      !device.enrollment_generation.empty() || !clock::IsZero(device.paired_at) ||
      device.revoked_at) {
    return false;
  }
  std::string instance;
  if (auto raw = encoding::kRawURLBase64.DecodeStrict(request.instance_secret)) {
    instance = std::move(*raw);
  }
  const bool poll = SameSecretHash(poll_hash, PairingHash(HashRole::kPoll, request.poll_secret));
  const bool bearer = SameSecretHash(bearer_hash, PairingHash(HashRole::kBearer, request.bearer));
  const bool secret = instance.size() == kHashBytes &&
                      SameSecretHash(secret_hash, PairingHash(HashRole::kInstance, instance));
  ossl::Wipe(instance);
  return poll && bearer && secret;
}

const jsonx::FieldTable& StoredCandidate::JsonFields() {
  static const jsonx::Fields<StoredCandidate> fields{
      jsonx::Field<&StoredCandidate::id>("ID"),
      jsonx::Field<&StoredCandidate::device>("Device"),
      jsonx::Field<&StoredCandidate::tenant>("Tenant"),
      jsonx::Field<&StoredCandidate::pharmacy_name>("PharmacyName"),
      jsonx::Field<&StoredCandidate::user_id>("UserID"),
      jsonx::Field<&StoredCandidate::poll_hash>("PollHash"),
      jsonx::Field<&StoredCandidate::bearer_hash>("BearerHash"),
      jsonx::Field<&StoredCandidate::secret_hash>("SecretHash"),
      jsonx::Field<&StoredCandidate::created_at, jsonx::InstantNano>("CreatedAt"),
      jsonx::Field<&StoredCandidate::expires_at, jsonx::InstantNano>("ExpiresAt"),
      jsonx::Field<&StoredCandidate::challenge>("Challenge"),
      jsonx::Field<&StoredCandidate::consumed>("Consumed"),
  };
  return fields;
}

void PairingPool::Prune(clock::Instant now) {
  if (!candidates) return;
  std::erase_if(*candidates, [now](const StoredCandidate& c) { return c.expires_at <= now; });
}

errs::Result<bool> PairingPool::Observe(clock::Instant now) {
  if (clock::IsZero(now) || !WithinYear9999(now) || now < high_water) {
    return errs::Fail(Unavailable());
  }
  if (now == high_water) return false;
  high_water = now;
  return true;
}

const jsonx::FieldTable& PairingPool::JsonFields() {
  static const jsonx::Fields<PairingPool> fields{
      jsonx::Field<&PairingPool::schema>("Schema"),
      jsonx::Field<&PairingPool::bound>("Bound"),
      jsonx::Field<&PairingPool::origin>("Origin"),
      jsonx::Field<&PairingPool::high_water, jsonx::InstantNano>("HighWater"),
      jsonx::Field<&PairingPool::candidates>("Candidates"),
  };
  return fields;
}

errs::Result<PairingPool> ReadPairingPool(const ctx::Context& c, store::Store& st) {
  auto collection = store::ParseCollection(kPoolCollection);
  if (!collection) return errs::Fail(Unavailable());
  auto got = st.Documents().Get(c, tenant::Platform(), *collection, kPoolID);
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return PairingPool{};
    return errs::Fail(got.error());
  }
  auto pool = DecodePairing<PairingPool>(got->payload);
  ossl::Wipe(got->payload);
  if (!pool || !ValidPool(*pool)) return errs::Fail(Unavailable());
  pool->version = got->version;
  return std::move(*pool);
}

errs::Result<void> SavePairingPool(const ctx::Context& c, store::Store& st,
                                   const PairingPool& pool) {
  auto collection = store::ParseCollection(kPoolCollection);
  if (!collection) return errs::Fail(Unavailable());
  auto encoded = jsonx::Encode(pool, {.strings = jsonx::StringMode::kEscapeHTML});
  if (!encoded) return errs::Fail(Unavailable());
  if (encoded->size() > kMaxPairingRecord) {
    ossl::Wipe(*encoded);
    return errs::Fail(Unavailable());
  }
  store::PutRequest request{
      .id = std::string(kPoolID), .payload = std::move(*encoded), .expected_version = pool.version};
  auto put = st.Documents().Put(c, tenant::Platform(), *collection, request);
  ossl::Wipe(request.payload);
  if (!put) return errs::Fail(put.error());
  ossl::Wipe(put->payload);
  return {};
}

errs::Error SafePairingError(const errs::Error& err) {
  if (errs::Is(err, store::kErrRuntimeOwnership)) {
    return apperr::New("database.restart_required").Wrap(err);
  }
  errs::Error step = err;
  for (int i = 0; i < kMaxCauseSteps && step; ++i) {
    if (step == ctx::kCanceled || step == ctx::kDeadlineExceeded) {
      return contextfault::Wrap(Unavailable(), err);
    }
    const std::span<const errs::Error> causes = errs::Causes(step);
    if (causes.size() != 1) break;
    step = causes[0];
  }
  if (auto fault = apperr::From(err)) {
    return contextfault::Wrap(apperr::New(fault->code()).WithParams(fault->params()), err);
  }
  return contextfault::Wrap(Unavailable(), err);
}

}  // namespace kalvento::networkpairing
