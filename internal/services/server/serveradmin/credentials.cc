#include "internal/services/server/serveradmin/credentials.h"

#include <optional>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/argon2.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/store/errors.h"

namespace kalvento::serveradmin {

namespace {

constexpr std::size_t kSaltText = 22;
constexpr std::size_t kHashText = 43;
constexpr std::size_t kSeparatorAt = kParameterHead.size() + kSaltText;
static_assert(kSeparatorAt == 53);
static_assert(kSeparatorAt + 1 + kHashText == kPayloadSize);

errs::Error InvalidCredentials() { return apperr::New("auth.invalid_credentials"); }

// The unavailable fault that keeps only the store failure's cancellation and
// deadline.
errs::Error UnavailableAfter(const errs::Error& cause) {
  return contextfault::Wrap(Unavailable(), cause);
}

errs::Result<store::Collection> Settings() {
  auto collection = store::ParseCollection(kSettingsCollection);
  if (!collection) return errs::Fail(Unavailable());
  return *collection;
}

// A password that may be checked at all: valid UTF-8 within the limits.
bool Checkable(std::string_view password) {
  return password.size() <= kMaxPasswordBytes && utf8::Valid(password) &&
         utf8::RuneCount(password) <= kMaxPasswordCharacters;
}

struct Stored {
  ossl::SecretBytes salt;
  ossl::SecretBytes hash;
};

// The salt and hash of a well-formed payload; nothing for any other text.
// Decoding strictly also makes the stored characters the canonical encoding
// of what they decode to.
std::optional<Stored> Decode(std::string_view payload) {
  if (payload.size() != kPayloadSize || !payload.starts_with(kParameterHead) ||
      payload[kSeparatorAt] != '$') {
    return std::nullopt;
  }
  auto salt =
      encoding::kRawStdBase64.DecodeStrict(payload.substr(kParameterHead.size(), kSaltText));
  auto hash = encoding::kRawStdBase64.DecodeStrict(payload.substr(kSeparatorAt + 1));
  Stored stored;
  if (salt) stored.salt = ossl::SecretBytes::Adopt(std::move(*salt));
  if (hash) stored.hash = ossl::SecretBytes::Adopt(std::move(*hash));
  if (!salt || !hash || stored.salt.size() != kSaltSize || stored.hash.size() != kHashSize) {
    return std::nullopt;
  }
  return stored;
}

std::string Encode(std::string_view salt, std::string_view hash) {
  std::string payload;
  payload.reserve(kPayloadSize);
  payload.append(kParameterHead);
  std::string part = encoding::kRawStdBase64.Encode(salt);
  payload.append(part);
  ossl::Wipe(part);
  payload.push_back('$');
  part = encoding::kRawStdBase64.Encode(hash);
  payload.append(part);
  ossl::Wipe(part);
  return payload;
}

errs::Result<ossl::SecretBytes> Derive(std::string_view password, std::string_view salt) {
  auto hash = ossl::Argon2id(
      password, salt, {.memory_kib = kMemoryKiB, .passes = kPasses, .lanes = kLanes}, kHashSize);
  if (!hash) return errs::Fail(Unavailable());
  return ossl::SecretBytes::Adopt(std::move(*hash));
}

// The credential as read: missing, or its salt and hash and the document's
// version.
struct Loaded {
  bool missing = true;
  Stored stored;
  std::int64_t version = 0;
};

errs::Result<Loaded> LoadCredential(const ctx::Context& c, store::Store* st) {
  if (st == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const store::Collection settings, Settings());
  auto got = st->Documents().Get(c, tenant::Platform(), settings, kCredentialID);
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return Loaded{};
    if (errs::Is(got.error(), store::kErrRuntimeOwnership)) return errs::Fail(got.error());
    return errs::Fail(UnavailableAfter(got.error()));
  }
  std::optional<Stored> stored = Decode(got->payload);
  ossl::Wipe(got->payload);
  if (!stored) return errs::Fail(Unavailable());
  return Loaded{.missing = false, .stored = std::move(*stored), .version = got->version};
}

// Writes the payload under the expected version; the payload buffers are
// wiped whatever the outcome.
errs::Result<void> Write(const ctx::Context& c, store::Store& st, std::string payload,
                         std::int64_t expected_version) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, Settings());
  store::PutRequest request{.id = std::string(kCredentialID),
                            .payload = std::move(payload),
                            .expected_version = expected_version};
  auto put = st.Documents().Put(c, tenant::Platform(), settings, request);
  ossl::Wipe(request.payload);
  if (put) {
    ossl::Wipe(put->payload);
    return {};
  }
  return errs::Fail(put.error());
}

}  // namespace

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

errs::Result<bool> ReadRequired(const ctx::Context& c, store::Store* st) {
  KV_ASSIGN_OR_RETURN(const Loaded loaded, LoadCredential(c, st));
  return loaded.missing;
}

errs::Result<bool> Credentials::Required(const ctx::Context& c) const {
  if (!Usable()) return errs::Fail(Unavailable());
  return ReadRequired(c, st_);
}

errs::Result<ossl::SecretBytes> Credentials::Salt(const ctx::Context& c) {
  errs::Result<std::string> read;
  {
    sync::MutexLock lock(entropy_mu_);
    read = entropy_(kSaltSize);
  }
  if (!read) return errs::Fail(Unavailable());
  ossl::SecretBytes salt = ossl::SecretBytes::Adopt(std::move(*read));
  if (salt.size() != kSaltSize || c.Done()) return errs::Fail(Unavailable());
  return salt;
}

errs::Result<void> Credentials::Initialize(const ctx::Context& c, std::string_view password) {
  KV_TRY(CheckPasswordPolicy(password));
  KV_ASSIGN_OR_RETURN(const bool required, Required(c));
  if (!required) return errs::Fail(apperr::New("setup.already_completed"));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes salt, Salt(c));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes hash, Derive(password, salt.view()));
  std::string payload = Encode(salt.view(), hash.view());
  if (c.Done()) {
    ossl::Wipe(payload);
    return errs::Fail(Unavailable());
  }
  auto written = Write(c, *st_, std::move(payload), store::kCreateOnly);
  if (written) return {};
  if (errs::Is(written.error(), store::kErrAlreadyExists) ||
      errs::Is(written.error(), store::kErrVersionConflict)) {
    return errs::Fail(apperr::New("setup.already_completed"));
  }
  return errs::Fail(UnavailableAfter(written.error()));
}

errs::Result<void> Credentials::Verify(const ctx::Context& c, std::string_view user,
                                       std::string_view password) {
  if (user != kUserName || !Checkable(password)) return errs::Fail(InvalidCredentials());
  if (!Usable()) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const Loaded loaded, LoadCredential(c, st_));
  if (loaded.missing) return errs::Fail(InvalidCredentials());
  if (c.Done()) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes derived, Derive(password, loaded.stored.salt.view()));
  if (c.Done()) return errs::Fail(Unavailable());
  if (derived != loaded.stored.hash) return errs::Fail(InvalidCredentials());
  return {};
}

errs::Result<void> Credentials::Change(const ctx::Context& c, std::string_view current,
                                       std::string_view next) {
  if (!Usable()) return errs::Fail(Unavailable());
  KV_TRY(CheckPasswordPolicy(next));
  if (!Checkable(current)) return errs::Fail(InvalidCredentials());
  KV_ASSIGN_OR_RETURN(const store::Collection settings, Settings());
  auto got = st_->Documents().Get(c, tenant::Platform(), settings, kCredentialID);
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return errs::Fail(InvalidCredentials());
    return errs::Fail(UnavailableAfter(got.error()));
  }
  const std::int64_t version = got->version;
  std::optional<Stored> stored = Decode(got->payload);
  ossl::Wipe(got->payload);
  if (!stored || c.Done()) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes derived, Derive(current, stored->salt.view()));
  if (derived != stored->hash) return errs::Fail(InvalidCredentials());
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes salt, Salt(c));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes hash, Derive(next, salt.view()));
  std::string payload = Encode(salt.view(), hash.view());
  if (c.Done()) {
    ossl::Wipe(payload);
    return errs::Fail(Unavailable());
  }
  auto written = Write(c, *st_, std::move(payload), version);
  if (written) return {};
  if (errs::Is(written.error(), store::kErrVersionConflict) ||
      errs::Is(written.error(), store::kErrNotFound)) {
    return errs::Fail(InvalidCredentials());
  }
  return errs::Fail(UnavailableAfter(written.error()));
}

}  // namespace kalvento::serveradmin
