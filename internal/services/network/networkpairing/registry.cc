#include "internal/services/network/networkpairing/registry.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::networkpairing {
namespace {

using namespace std::string_view_literals;

// Fixed for the life of an installation: stored hashes depend on them.
constexpr std::string_view kTokenLabel = "kalvento.networkpairing.registry.v1.device-token\0"sv;
constexpr std::string_view kCodeLabel = "kalvento.networkpairing.registry.v1.challenge-code\0"sv;
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kHashText = 64;
constexpr std::size_t kGenerationBytes = 16;
constexpr std::size_t kMaxClientVersion = 64;
constexpr std::string_view kChallengePrefix = "challenge:";
constexpr std::string_view kDevicePrefix = "device:";
constexpr std::string_view kTokenPrefix = "token:";

constexpr ctx::Key<std::string> kClientVersionKey;

bool ValidGeneration(std::string_view text) { return PairingHex(text, kGenerationBytes); }
bool ValidHash(std::string_view text) { return PairingHex(text, kSecretBytes); }

std::optional<std::string> SecretHash(std::string_view label, std::string_view secret) {
  auto raw = encoding::kRawURLBase64.DecodeStrict(secret);
  if (!raw) return std::nullopt;
  if (raw->size() != kSecretBytes) {
    ossl::Wipe(*raw);
    return std::nullopt;
  }
  ossl::SHA256Hash hash;
  hash.Update(label);
  hash.Update(*raw);
  ossl::Wipe(*raw);
  return encoding::EncodeHex(hash.Sum());
}

struct Replacement {
  std::string device_id{};
  std::string enrollment_generation{};
  std::string instance_id{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<Replacement> fields{
        jsonx::Field<&Replacement::device_id>("deviceId"),
        jsonx::Field<&Replacement::enrollment_generation>("enrollmentGeneration"),
        jsonx::Field<&Replacement::instance_id>("instanceId"),
    };
    return fields;
  }
};

struct ChallengeRecord {
  std::optional<Replacement> replacement{};
  std::int64_t schema = kSchema;
  std::string id{};
  std::string code_hash{};
  clock::Instant issued_at{};
  clock::Instant expires_at{};
  std::int64_t attempts = 0;
  std::string device_id{};
  std::string token_hash{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<ChallengeRecord> fields{
        jsonx::Field<&ChallengeRecord::replacement>("replacement", jsonx::kOmitEmpty),
        jsonx::Field<&ChallengeRecord::schema>("schema"),
        jsonx::Field<&ChallengeRecord::id>("id"),
        jsonx::Field<&ChallengeRecord::code_hash>("codeHash"),
        jsonx::Field<&ChallengeRecord::issued_at, jsonx::InstantNano>("issuedAt"),
        jsonx::Field<&ChallengeRecord::expires_at, jsonx::InstantNano>("expiresAt"),
        jsonx::Field<&ChallengeRecord::attempts>("attempts"),
        jsonx::Field<&ChallengeRecord::device_id>("deviceId", jsonx::kOmitEmpty),
        jsonx::Field<&ChallengeRecord::token_hash>("tokenHash", jsonx::kOmitEmpty),
    };
    return fields;
  }

  bool Valid(std::string_view key_id) const {
    if (schema != kSchema || id != key_id || !ValidHash(code_hash) || clock::IsZero(issued_at) ||
        expires_at != issued_at + kChallengeLifetime || attempts < 0 ||
        attempts > kMaxCodeAttempts) {
      return false;
    }
    if (device_id.empty() != token_hash.empty()) return false;
    if (!device_id.empty() &&
        (!networksetup::ValidIdentifier(device_id) || !ValidHash(token_hash))) {
      return false;
    }
    if (replacement) {
      if (!networksetup::ValidIdentifier(replacement->device_id) ||
          !networksetup::ValidIdentifier(replacement->instance_id) ||
          !ValidGeneration(replacement->enrollment_generation) ||
          replacement->enrollment_generation == id ||
          (!device_id.empty() && device_id != replacement->device_id)) {
        return false;
      }
    }
    return true;
  }
};

struct DeviceRecord {
  std::int64_t schema = kSchema;
  Device device;
  std::string token_hash{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<DeviceRecord> fields{
        jsonx::Field<&DeviceRecord::schema>("schema"),
        jsonx::Field<&DeviceRecord::device>("device"),
        jsonx::Field<&DeviceRecord::token_hash>("tokenHash"),
    };
    return fields;
  }

  bool Valid(std::string_view key_id) const {
    const Device& d = device;
    return schema == kSchema && d.id == key_id && networksetup::ValidIdentifier(d.id) &&
           networksetup::ValidIdentifier(d.instance_id) && networksetup::ValidDeviceName(d.name) &&
           ValidGeneration(d.enrollment_generation) && !clock::IsZero(d.paired_at) &&
           ValidHash(token_hash) && (!d.revoked_at || !clock::IsZero(*d.revoked_at));
  }
};

struct TokenRecord {
  std::string enrollment_generation{};
  std::int64_t schema = kSchema;
  std::string device_id{};
  std::string token_hash{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<TokenRecord> fields{
        jsonx::Field<&TokenRecord::enrollment_generation>("enrollmentGeneration"),
        jsonx::Field<&TokenRecord::schema>("schema"),
        jsonx::Field<&TokenRecord::device_id>("deviceId"),
        jsonx::Field<&TokenRecord::token_hash>("tokenHash"),
    };
    return fields;
  }

  bool Valid(std::string_view key_hash) const {
    return schema == kSchema && networksetup::ValidIdentifier(device_id) &&
           ValidGeneration(enrollment_generation) && token_hash == key_hash;
  }
};

// Wrapped with the marker that names what happened, keeping only the
// cause's cancellation and deadline.
errs::Error Unavailable(const errs::Error& cause) {
  return contextfault::Wrap(kErrStorageUnavailable, cause);
}
errs::Error Classify(const errs::Error& cause) {
  if (errs::Is(cause, kErrPairingDenied)) return contextfault::Wrap(kErrPairingDenied, cause);
  return Unavailable(cause);
}

errs::Result<store::Collection> Collection() {
  auto collection = store::ParseCollection(kCollection);
  if (!collection) return errs::Fail(kErrStorageUnavailable);
  return *collection;
}

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  if (!store::RequireTenant(tenant)) return errs::Fail(kErrInvalidInput);
  return {};
}

// A record as read: missing (version 0) or decoded and checked.
template <class R>
struct Read {
  std::optional<R> record{};
  std::int64_t version = 0;
};

// Reads and checks one record. A missing record is no failure; a record
// that does not decode strictly or breaks its rules is the
// storage-unavailable error, as is every store failure.
template <class R>
errs::Result<Read<R>> Get(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                          std::string_view prefix, std::string_view key) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, Collection());
  auto got = st.Documents().Get(c, tenant, collection, std::string(prefix) + std::string(key));
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return Read<R>{};
    return errs::Fail(Unavailable(got.error()));
  }
  R record;
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  if (!jsonx::Decode(got->payload, record, options) || !record.Valid(key)) {
    return errs::Fail(kErrStorageUnavailable);
  }
  return Read<R>{std::move(record), got->version};
}

template <class R>
errs::Result<void> Put(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                       std::string_view prefix, std::string_view key, const R& record,
                       std::int64_t expected_version) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, Collection());
  auto payload = jsonx::Encode(record);
  if (!payload) return errs::Fail(kErrStorageUnavailable);
  auto put = st.Documents().Put(c, tenant, collection,
                                store::PutRequest{.id = std::string(prefix) + std::string(key),
                                                  .payload = std::move(*payload),
                                                  .expected_version = expected_version});
  if (!put) return errs::Fail(Unavailable(put.error()));
  return {};
}

// The authentication steps over one store (a transaction's inside Redeem).
errs::Result<Device> AuthenticateIn(const ctx::Context& c, store::Store& st,
                                    const tenant::ID& tenant, const std::string& hash) {
  KV_ASSIGN_OR_RETURN(const Read<TokenRecord> token,
                      Get<TokenRecord>(c, st, tenant, kTokenPrefix, hash));
  if (!token.record) return errs::Fail(kErrPairingDenied);
  KV_ASSIGN_OR_RETURN(Read<DeviceRecord> device,
                      Get<DeviceRecord>(c, st, tenant, kDevicePrefix, token.record->device_id));
  if (!device.record) return errs::Fail(kErrPairingDenied);
  // A token of an earlier enrolment of the same device.
  if (device.record->device.enrollment_generation != token.record->enrollment_generation) {
    return errs::Fail(kErrPairingDenied);
  }
  // The same generation with another token: the records contradict.
  if (!SameSecretHash(device.record->token_hash, hash)) return errs::Fail(kErrStorageUnavailable);
  if (device.record->device.revoked_at) return errs::Fail(kErrPairingDenied);
  return std::move(device.record->device);
}

bool ValidDevice(const Device& d) {
  return networksetup::ValidIdentifier(d.id) && networksetup::ValidIdentifier(d.instance_id) &&
         networksetup::ValidDeviceName(d.name);
}

}  // namespace

void YearOneZero::Write(jsonx::Writer& w, const clock::Instant& t) {
  if (clock::IsZero(t)) {
    w.String(kZeroTimeText);
  } else {
    jsonx::InstantNano::Write(w, t);
  }
}

errs::Result<void> YearOneZero::Read(jsonx::Decoder& d, clock::Instant& t) {
  std::string text;
  KV_TRY(d.ReadString(text));
  if (text == kZeroTimeText) {
    t = clock::kZeroInstant;
    return {};
  }
  auto parsed = clock::ParseRFC3339(text);
  if (!parsed) return errs::Fail(parsed.error());
  t = *parsed;
  return {};
}

const jsonx::FieldTable& Device::JsonFields() {
  static const jsonx::Fields<Device> fields{
      jsonx::Field<&Device::enrollment_generation>("enrollmentGeneration"),
      jsonx::Field<&Device::id>("id"),
      jsonx::Field<&Device::instance_id>("instanceId"),
      jsonx::Field<&Device::name>("name"),
      jsonx::Field<&Device::paired_at, YearOneZero>("pairedAt"),
      jsonx::Field<&Device::revoked_at, jsonx::InstantNano>("revokedAt", jsonx::kOmitEmpty),
  };
  return fields;
}

bool PairingHex(std::string_view text, std::size_t bytes) {
  if (text.size() != 2 * bytes) return false;
  auto decoded = encoding::DecodeHex(text);
  return decoded && decoded->size() == bytes && encoding::EncodeHex(*decoded) == text;
}

bool SameSecretHash(std::string_view a, std::string_view b) {
  return a.size() == kHashText && b.size() == kHashText && ossl::ConstantTimeEqual(a, b);
}

const jsonx::FieldTable& Challenge::JsonFields() {
  static const jsonx::Fields<Challenge> fields{
      jsonx::Field<&Challenge::id>("id"),
      jsonx::Field<&Challenge::code>("code"),
      jsonx::Field<&Challenge::expires_at, jsonx::InstantNano>("expiresAt"),
  };
  return fields;
}

std::optional<std::string> TokenHash(std::string_view token) {
  return SecretHash(kTokenLabel, token);
}
std::optional<std::string> CodeHash(std::string_view code) { return SecretHash(kCodeLabel, code); }

std::string NormalizeClientVersion(std::string_view text) {
  const auto alnum = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  if (text.empty() || text.size() > kMaxClientVersion || !alnum(text.front())) return {};
  for (const char ch : text) {
    if (!alnum(ch) && ch != '+' && ch != '-' && ch != '.') return {};
  }
  return std::string(text);
}

ctx::Context WithClientVersion(const ctx::Context& c, std::string_view header) {
  return ctx::WithValue(c, kClientVersionKey, NormalizeClientVersion(header));
}

std::string ClientVersion(const ctx::Context& c) {
  const std::string* version = c.Value(kClientVersionKey);
  return version == nullptr ? std::string() : *version;
}

errs::Result<std::unique_ptr<Registry>> Registry::New(store::Store* st, Clock clock,
                                                      Entropy entropy) {
  if (st == nullptr || !clock || !entropy) return errs::Fail(kErrInvalidInput);
  return std::unique_ptr<Registry>(new Registry(st, std::move(clock), std::move(entropy)));
}

errs::Result<clock::Instant> Registry::Now() const {
  const clock::Instant now = clock_();
  if (clock::IsZero(now)) return errs::Fail(kErrInvalidInput);
  return now;
}

errs::Result<Challenge> Registry::Issue(const ctx::Context& c, const tenant::ID& tenant) {
  return IssueFor(c, tenant, nullptr);
}

errs::Result<Challenge> Registry::IssueReplacement(const ctx::Context& c, const tenant::ID& tenant,
                                                   std::string_view device_id) {
  if (!networksetup::ValidIdentifier(device_id)) return errs::Fail(kErrInvalidInput);
  const std::string id(device_id);
  return IssueFor(c, tenant, &id);
}

errs::Result<Challenge> Registry::IssueFor(const ctx::Context& c, const tenant::ID& tenant,
                                           const std::string* device_id) {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const clock::Instant now, Now());
  errs::Result<std::string> bytes;
  {
    sync::MutexLock lock(entropy_mu_);
    bytes = entropy_(kGenerationBytes + kSecretBytes);
  }
  if (!bytes) return errs::Fail(Unavailable(bytes.error()));
  if (bytes->size() != kGenerationBytes + kSecretBytes) {
    ossl::Wipe(*bytes);
    return errs::Fail(kErrStorageUnavailable);
  }
  Challenge challenge{
      .id = encoding::EncodeHex(std::string_view(*bytes).substr(0, kGenerationBytes)),
      .code = encoding::kRawURLBase64.Encode(std::string_view(*bytes).substr(kGenerationBytes)),
      .expires_at = now + kChallengeLifetime};
  ossl::Wipe(*bytes);
  ChallengeRecord record{.id = challenge.id,
                         .code_hash = CodeHash(challenge.code).value_or(""),
                         .issued_at = now,
                         .expires_at = challenge.expires_at};
  auto done = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    record.replacement.reset();
    if (device_id != nullptr) {
      KV_ASSIGN_OR_RETURN(const Read<DeviceRecord> device,
                          Get<DeviceRecord>(c, tx, tenant, kDevicePrefix, *device_id));
      if (!device.record || !device.record->device.revoked_at) {
        return errs::Fail(kErrPairingDenied);
      }
      record.replacement =
          Replacement{.device_id = device.record->device.id,
                      .enrollment_generation = device.record->device.enrollment_generation,
                      .instance_id = device.record->device.instance_id};
    }
    return Put(c, tx, tenant, kChallengePrefix, record.id, record, store::kCreateOnly);
  });
  if (!done) return errs::Fail(Classify(done.error()));
  return challenge;
}

errs::Result<Device> Registry::Redeem(const ctx::Context& c, const tenant::ID& tenant,
                                      std::string_view challenge_id, std::string_view code,
                                      const Device& device, std::string_view token) {
  KV_TRY(CheckTenant(tenant));
  if (!ValidGeneration(challenge_id) || !ValidDevice(device)) return errs::Fail(kErrInvalidInput);
  const std::optional<std::string> token_hash = TokenHash(token);
  if (!token_hash) return errs::Fail(kErrInvalidInput);
  // A malformed code matches nothing: it counts as a wrong one.
  const std::string code_hash = CodeHash(code).value_or("");
  KV_ASSIGN_OR_RETURN(const clock::Instant now, Now());

  bool wrong_code = false;
  Device enrolled;
  auto done = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    wrong_code = false;
    enrolled = Device{};
    KV_ASSIGN_OR_RETURN(Read<ChallengeRecord> read,
                        Get<ChallengeRecord>(c, tx, tenant, kChallengePrefix, challenge_id));
    if (!read.record) return errs::Fail(kErrPairingDenied);
    ChallengeRecord& challenge = *read.record;
    if (now < challenge.issued_at || now >= challenge.expires_at ||
        challenge.attempts >= kMaxCodeAttempts) {
      return errs::Fail(kErrPairingDenied);
    }
    if (!challenge.device_id.empty()) {
      // A repeated redemption succeeds only with everything the same.
      if (challenge.device_id != device.id || !SameSecretHash(challenge.token_hash, *token_hash) ||
          !SameSecretHash(challenge.code_hash, code_hash)) {
        return errs::Fail(kErrPairingDenied);
      }
      KV_ASSIGN_OR_RETURN(Device known, AuthenticateIn(c, tx, tenant, *token_hash));
      if (known.id != device.id || known.instance_id != device.instance_id ||
          known.name != device.name || known.enrollment_generation != challenge.id) {
        return errs::Fail(kErrPairingDenied);
      }
      enrolled = std::move(known);
      return {};
    }
    if (!SameSecretHash(challenge.code_hash, code_hash)) {
      ++challenge.attempts;
      KV_TRY(Put(c, tx, tenant, kChallengePrefix, challenge.id, challenge, read.version));
      wrong_code = true;
      return {};
    }
    KV_ASSIGN_OR_RETURN(const Read<DeviceRecord> stored,
                        Get<DeviceRecord>(c, tx, tenant, kDevicePrefix, device.id));
    std::int64_t device_version = store::kCreateOnly;
    if (!challenge.replacement) {
      if (stored.record) return errs::Fail(kErrPairingDenied);
    } else {
      const Replacement& r = *challenge.replacement;
      if (device.id != r.device_id || device.instance_id != r.instance_id || !stored.record ||
          !stored.record->device.revoked_at ||
          stored.record->device.enrollment_generation != r.enrollment_generation ||
          stored.record->device.instance_id != r.instance_id) {
        return errs::Fail(kErrPairingDenied);
      }
      device_version = stored.version;
    }
    KV_ASSIGN_OR_RETURN(const Read<TokenRecord> taken,
                        Get<TokenRecord>(c, tx, tenant, kTokenPrefix, *token_hash));
    if (taken.record) return errs::Fail(kErrPairingDenied);

    const DeviceRecord record{.device = Device{.enrollment_generation = challenge.id,
                                               .id = device.id,
                                               .instance_id = device.instance_id,
                                               .name = device.name,
                                               .paired_at = now},
                              .token_hash = *token_hash};
    KV_TRY(Put(c, tx, tenant, kDevicePrefix, device.id, record, device_version));
    KV_TRY(Put(c, tx, tenant, kTokenPrefix, *token_hash,
               TokenRecord{.enrollment_generation = challenge.id,
                           .device_id = device.id,
                           .token_hash = *token_hash},
               store::kCreateOnly));
    challenge.device_id = device.id;
    challenge.token_hash = *token_hash;
    KV_TRY(Put(c, tx, tenant, kChallengePrefix, challenge.id, challenge, read.version));
    enrolled = record.device;
    return {};
  });
  if (!done) return errs::Fail(Classify(done.error()));
  if (wrong_code) return errs::Fail(kErrPairingDenied);
  return enrolled;
}

errs::Result<Device> Registry::Authenticate(const ctx::Context& c, const tenant::ID& tenant,
                                            std::string_view token) {
  KV_TRY(CheckTenant(tenant));
  const std::optional<std::string> hash = TokenHash(token);
  if (!hash) return errs::Fail(kErrInvalidInput);
  auto device = AuthenticateIn(c, *st_, tenant, *hash);
  if (!device) return errs::Fail(Classify(device.error()));
  return device;
}

errs::Result<void> Registry::Revoke(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view device_id) {
  KV_TRY(CheckTenant(tenant));
  if (!networksetup::ValidIdentifier(device_id)) return errs::Fail(kErrInvalidInput);
  KV_ASSIGN_OR_RETURN(const clock::Instant now, Now());
  auto done = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(Read<DeviceRecord> read,
                        Get<DeviceRecord>(c, tx, tenant, kDevicePrefix, device_id));
    if (!read.record) return errs::Fail(kErrPairingDenied);
    if (read.record->device.revoked_at) return {};
    read.record->device.revoked_at = now;
    return Put(c, tx, tenant, kDevicePrefix, device_id, *read.record, read.version);
  });
  if (!done) return errs::Fail(Classify(done.error()));
  return {};
}

errs::Result<Device> Registry::Lookup(const ctx::Context& c, const tenant::ID& tenant,
                                      std::string_view device_id) {
  KV_TRY(CheckTenant(tenant));
  if (!networksetup::ValidIdentifier(device_id)) return errs::Fail(kErrInvalidInput);
  auto read = Get<DeviceRecord>(c, *st_, tenant, kDevicePrefix, device_id);
  if (!read) return errs::Fail(Classify(read.error()));
  if (!read->record) return errs::Fail(kErrPairingDenied);
  return std::move(read->record->device);
}

errs::Result<std::vector<Device>> Registry::List(const ctx::Context& c, const tenant::ID& tenant) {
  return ListUpTo(c, tenant, std::nullopt);
}

errs::Result<std::vector<Device>> Registry::ListLimit(const ctx::Context& c,
                                                      const tenant::ID& tenant, std::size_t limit) {
  if (limit < 1 || limit > kMaxListLimit) return errs::Fail(kErrInvalidInput);
  return ListUpTo(c, tenant, limit);
}

errs::Result<std::vector<Device>> Registry::ListUpTo(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     std::optional<std::size_t> limit) {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const store::Collection collection, Collection());
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  std::vector<Device> devices;
  std::set<std::string> used;
  std::string cursor{};
  do {
    auto page = st_->Documents().List(c, tenant, collection,
                                      store::ListQuery{.limit = kListPageSize, .after = cursor});
    if (!page) return errs::Fail(Unavailable(page.error()));
    for (const store::Record& r : page->records) {
      if (!r.id.starts_with(kDevicePrefix)) continue;
      DeviceRecord record;
      if (!jsonx::Decode(r.payload, record, options) ||
          !record.Valid(std::string_view(r.id).substr(kDevicePrefix.size()))) {
        return errs::Fail(kErrStorageUnavailable);
      }
      // Never cut short silently: more devices than asked is a fault.
      if (limit && devices.size() >= *limit) return errs::Fail(kErrStorageUnavailable);
      devices.push_back(std::move(record.device));
    }
    cursor = std::move(page->next_cursor);
    // A cursor met twice is a store that loops.
    if (!cursor.empty() && !used.insert(cursor).second) {
      return errs::Fail(kErrStorageUnavailable);
    }
  } while (!cursor.empty());
  std::sort(devices.begin(), devices.end(),
            [](const Device& a, const Device& b) { return a.id < b.id; });
  return devices;
}

}  // namespace kalvento::networkpairing
