#include "internal/services/network/networkenrollment/enrollment.h"

#include <optional>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/store/errors.h"

namespace kalvento::networkenrollment {
namespace {

using networkpairing::Device;

constexpr std::int64_t kSchema = 1;

struct InstanceRecord {
  std::int64_t schema = kSchema;
  std::string device_id{};
  std::string instance_id{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<InstanceRecord> fields{
        jsonx::Field<&InstanceRecord::schema>("schema"),
        jsonx::Field<&InstanceRecord::device_id>("deviceId"),
        jsonx::Field<&InstanceRecord::instance_id>("instanceId"),
    };
    return fields;
  }
};

struct CredentialRecord {
  std::int64_t schema = kSchema;
  Device device{};
  std::string secret{};  // unpadded base64url

  CredentialRecord() = default;
  CredentialRecord(const CredentialRecord&) = delete;
  CredentialRecord& operator=(const CredentialRecord&) = delete;
  ~CredentialRecord() { ossl::Wipe(secret); }

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<CredentialRecord> fields{
        jsonx::Field<&CredentialRecord::schema>("schema"),
        jsonx::Field<&CredentialRecord::device>("device"),
        jsonx::Field<&CredentialRecord::secret>("secret"),
    };
    return fields;
  }
};

// The marker around the cause joined with the context's own end, so a
// request that ran out of time shows as such.
errs::Error Failure(const errs::Error& marker, const errs::Error& cause, const ctx::Context& c) {
  return contextfault::Wrap(marker, errs::Join({cause, c.Err()}));
}
errs::Error Unavailable(const errs::Error& cause, const ctx::Context& c) {
  return Failure(kErrCredentialsUnavailable, cause, c);
}

bool PairingTenant(const tenant::ID& tenant) {
  return !tenant.IsZero() && tenant.Validate() && !tenant.IsPlatform();
}

errs::Result<store::Collection> Collection() {
  auto collection = store::ParseCollection(networkpairing::kCollection);
  if (!collection) return errs::Fail(kErrCredentialsUnavailable);
  return *collection;
}

std::string InstanceKey(std::string_view instance_id) {
  return std::string(kInstancePrefix) + std::string(instance_id);
}
std::string CredentialKey(const Device& device) {
  return std::string(kCredentialPrefix) + device.id + ":" + device.enrollment_generation;
}

// A stored record: missing (version 0) or its payload. Store failures
// other than not-found are passed on.
errs::Result<std::optional<store::Record>> Get(const ctx::Context& c, store::Store& st,
                                               const tenant::ID& tenant, const std::string& key) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, Collection());
  auto got = st.Documents().Get(c, tenant, collection, key);
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return std::optional<store::Record>();
    return errs::Fail(got.error());
  }
  return std::optional<store::Record>(std::move(*got));
}

template <class R>
errs::Result<void> DecodeStrict(std::string_view payload, R& record) {
  if (payload.size() > kMaxRecordBytes) return errs::Fail(kErrCredentialsUnavailable);
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  if (!jsonx::Decode(payload, record, options)) return errs::Fail(kErrCredentialsUnavailable);
  return {};
}

errs::Result<void> Put(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                       const std::string& key, std::string payload) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, Collection());
  auto put = st.Documents().Put(
      c, tenant, collection,
      store::PutRequest{
          .id = key, .payload = std::move(payload), .expected_version = store::kCreateOnly});
  if (!put) return errs::Fail(put.error());
  ossl::Wipe(put->payload);
  return {};
}

// Whether the claim of the device's installation identity is stored: true
// for a record of this very device, false when there is none; a record of
// another device, a broken record and a store failure are refused.
errs::Result<bool> ClaimedBy(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                             const Device& device) {
  auto got = Get(c, st, tenant, InstanceKey(device.instance_id));
  if (!got) return errs::Fail(Unavailable(got.error(), c));
  if (!*got) return false;
  InstanceRecord record;
  KV_TRY(DecodeStrict((*got)->payload, record));
  if (record.schema != kSchema || record.device_id != device.id ||
      record.instance_id != device.instance_id) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  return true;
}

// The stored record of the device's enrolment, checked in every member;
// nothing when it is missing.
errs::Result<std::optional<accounts::Secret>> StoredSecret(const ctx::Context& c, store::Store& st,
                                                           const tenant::ID& tenant,
                                                           const Device& device) {
  auto got = Get(c, st, tenant, CredentialKey(device));
  if (!got) return errs::Fail(Unavailable(got.error(), c));
  if (!*got) return std::optional<accounts::Secret>();
  CredentialRecord record;
  const auto decoded = DecodeStrict((*got)->payload, record);
  ossl::Wipe((*got)->payload);
  KV_TRY(decoded);
  if (record.schema != kSchema || record.device != device) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  auto raw = encoding::kRawURLBase64.DecodeStrict(record.secret);
  if (!raw) return errs::Fail(kErrCredentialsUnavailable);
  accounts::Secret secret = accounts::Secret::FromBytes(*raw);
  const bool fits = raw->size() == kSecretBytes;
  ossl::Wipe(*raw);
  if (!fits) return errs::Fail(kErrCredentialsUnavailable);
  return std::optional<accounts::Secret>(std::move(secret));
}

// Claims the installation identity and keeps the secret for the enrolled
// device, inside the enrollment transaction.
errs::Result<void> StoreCredential(const ctx::Context& c, store::Store& tx,
                                   const tenant::ID& tenant, const Device& device,
                                   const accounts::Secret& secret) {
  if (device.enrollment_generation.empty() || device.revoked_at) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  KV_ASSIGN_OR_RETURN(const bool claimed, ClaimedBy(c, tx, tenant, device));
  if (!claimed) {
    auto payload =
        jsonx::Encode(InstanceRecord{.device_id = device.id, .instance_id = device.instance_id});
    if (!payload) return errs::Fail(kErrCredentialsUnavailable);
    auto put = Put(c, tx, tenant, InstanceKey(device.instance_id), std::move(*payload));
    if (!put) return errs::Fail(Unavailable(put.error(), c));
  }
  KV_ASSIGN_OR_RETURN(const std::optional<accounts::Secret> stored,
                      StoredSecret(c, tx, tenant, device));
  if (stored) {
    // A repeated enrollment keeps the secret it stored first.
    if (stored->IsZero() || secret.IsZero() ||
        !ossl::ConstantTimeEqual(stored->Bytes(), secret.Bytes())) {
      return errs::Fail(kErrCredentialsUnavailable);
    }
    return {};
  }
  CredentialRecord record;
  record.device = device;
  record.secret = encoding::kRawURLBase64.Encode(secret.Bytes());
  auto payload = jsonx::Encode(record);
  if (!payload) return errs::Fail(kErrCredentialsUnavailable);
  auto put = Put(c, tx, tenant, CredentialKey(device), std::move(*payload));
  if (!put) return errs::Fail(Unavailable(put.error(), c));
  return {};
}

}  // namespace

Request::~Request() {
  ossl::Wipe(code);
  ossl::Wipe(bearer);
}

void JsonWrite(jsonx::Writer& w, const Request&) { w.String(kRequestRedacted); }

Service::Service(store::Store& st, networkpairing::Clock clock, networkpairing::Entropy entropy,
                 Factory factory, Commit commit)
    : st_(st),
      clock_(std::move(clock)),
      entropy_(std::move(entropy)),
      factory_(std::move(factory)),
      commit_(std::move(commit)) {}

errs::Result<std::unique_ptr<Service>> New(store::Store& st, networkpairing::Clock clock,
                                           networkpairing::Entropy entropy, Factory factory) {
  if (!clock || !entropy || !factory) return errs::Fail(kErrCredentialsUnavailable);
  return std::make_unique<Service>(st, std::move(clock), std::move(entropy), std::move(factory),
                                   Commit{});
}

errs::Result<std::unique_ptr<Service>> NewWithCommit(store::Store& st, networkpairing::Clock clock,
                                                     networkpairing::Entropy entropy,
                                                     Factory factory, Commit commit) {
  if (!clock || !entropy || !factory || !commit) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  return std::make_unique<Service>(st, std::move(clock), std::move(entropy), std::move(factory),
                                   std::move(commit));
}

errs::Result<Device> Service::Redeem(const ctx::Context& c, const tenant::ID& tenant,
                                     const Request& request) {
  if (!PairingTenant(tenant) || request.secret.Bytes().size() != kSecretBytes) {
    return errs::Fail(networkpairing::kErrInvalidInput);
  }
  if (const errs::Error ended = c.Err()) {
    return errs::Fail(contextfault::Wrap(networkpairing::kErrInvalidInput, ended));
  }

  auto client =
      factory_(tenant, request.device, accounts::Secret::FromBytes(request.secret.Bytes()));
  if (!client) return errs::Fail(Unavailable(client.error(), c));
  if (!*client) return errs::Fail(Unavailable({}, c));
  if (const errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended, c));

  auto signed_in = (*client)->SignIn(c, request.user);
  if (!signed_in) return errs::Fail(AccountFailure(errs::Join({signed_in.error(), c.Err()})));
  const auto scope = signed_in->Scope();
  if (!scope || *scope != tenant || signed_in->demo != tenant.IsDemo()) {
    return errs::Fail(networkpairing::kErrPairingDenied);
  }
  if (const errs::Error ended = c.Err()) {
    return errs::Fail(Failure(networkpairing::kErrPairingDenied, ended, c));
  }
  const std::string& user_id = signed_in->account.user_id;
  const Device wanted{.id = request.device.id,
                      .instance_id = request.device.instance_id,
                      .name = request.device.name};

  std::optional<errs::Error> refused;
  Device enrolled;
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    refused.reset();
    enrolled = Device{};
    const clock::Instant now = clock_();
    KV_ASSIGN_OR_RETURN(std::unique_ptr<networkpairing::Registry> registry,
                        networkpairing::Registry::New(
                            &tx, [now] { return now; }, entropy_));
    auto redeemed =
        registry->Redeem(c, tenant, request.challenge_id, request.code, wanted, request.bearer);
    if (!redeemed) {
      if (errs::Is(redeemed.error(), networkpairing::kErrPairingDenied) ||
          errs::Is(redeemed.error(), networkpairing::kErrInvalidInput)) {
        // Committed all the same, so that a wrong code's attempt counts.
        refused = redeemed.error();
        return {};
      }
      return errs::Fail(redeemed.error());
    }
    KV_TRY(StoreCredential(c, tx, tenant, *redeemed, request.secret));
    if (commit_) KV_TRY(commit_(c, tx, tenant, user_id, *redeemed));
    enrolled = std::move(*redeemed);
    return {};
  });
  if (!done) return errs::Fail(Unavailable(done.error(), c));
  if (refused) return errs::Fail(*refused);
  return enrolled;
}

errs::Result<AccountsPtr> Service::AccountsFor(const ctx::Context& c, const tenant::ID& tenant,
                                               const Device& device) {
  if (!PairingTenant(tenant) || device.revoked_at) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  if (const errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended, c));
  auto registry = networkpairing::Registry::New(&st_, clock_, entropy_);
  if (!registry) return errs::Fail(kErrCredentialsUnavailable);
  auto stored = (*registry)->Lookup(c, tenant, device.id);
  if (!stored) return errs::Fail(Unavailable(stored.error(), c));
  if (*stored != device || device.enrollment_generation.empty()) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  KV_ASSIGN_OR_RETURN(const bool claimed, ClaimedBy(c, st_, tenant, device));
  if (!claimed) return errs::Fail(kErrCredentialsUnavailable);
  KV_ASSIGN_OR_RETURN(std::optional<accounts::Secret> secret, StoredSecret(c, st_, tenant, device));
  if (!secret) return errs::Fail(kErrCredentialsUnavailable);
  auto client = factory_(tenant, device, std::move(*secret));
  if (!client) return errs::Fail(Unavailable(client.error(), c));
  if (!*client) return errs::Fail(Unavailable({}, c));
  if (const errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended, c));
  return std::move(*client);
}

errs::Result<void> RequireUnclaimedInstance(const ctx::Context& c, store::Store* st,
                                            const tenant::ID& tenant,
                                            std::string_view instance_id) {
  if (st == nullptr || !PairingTenant(tenant) || instance_id.empty()) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  if (const errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended, c));
  auto got = Get(c, *st, tenant, InstanceKey(instance_id));
  if (!got) return errs::Fail(Unavailable(got.error(), c));
  if (!*got) return {};
  InstanceRecord record;
  KV_TRY(DecodeStrict((*got)->payload, record));
  if (record.schema != kSchema || record.instance_id != instance_id || record.device_id.empty()) {
    return errs::Fail(kErrCredentialsUnavailable);
  }
  return errs::Fail(networkpairing::kErrPairingDenied);
}

errs::Error AccountFailure(const errs::Error& failure) {
  const errs::Error base = contextfault::Wrap(kErrCredentialsUnavailable, failure);
  const auto fault = apperr::From(failure);
  if (!fault) return base;
  const apperr::Error kept = apperr::New(fault->code()).WithParams(fault->params());
  if (errs::Is(base, ctx::kCanceled) || errs::Is(base, ctx::kDeadlineExceeded)) {
    return kept.Wrap(base);
  }
  return kept;
}

}  // namespace kalvento::networkenrollment
