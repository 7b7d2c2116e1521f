/*
 * Answers the account endpoints from memory, playing the server side of the protocol for client
 * tests. The FakeServer calls Handle() for each request it has no scripted answer for, and
 * Handle() picks the endpoint by path. The directory and pharmacy requests first pass
 * CheckSigned() and get answers signed with the service's Ed25519 key; the others check a password
 * or a profile token. Server threads and the test share the users, directories, nonces and
 * settings under mu_, while options_ and seed_ stay fixed after construction and are read without
 * it.
 */
#include "internal/services/accounts/accountstest/account_service.h"

#include <cstdint>

#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/accountprotocol/profile_token.h"

namespace kalvento::accounts::accountstest {
namespace {

using Value = jsonx::Value;

// The code is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
Answer Refuse(int status, std::string_view code) {
  return Answer(status, R"({"error":{"code":")" + std::string(code) + R"("}})");
}

// The service's own canonical framing of a signed request, written apart
// from the client's so that each checks the other.
std::string Frame(std::string_view field) {
  // Four length bytes, highest first, then the field: "abc" becomes 00 00 00 03 61 62 63. The
  // length keeps "ab","c" apart from "a","bc", and an empty field still adds four zero bytes and
  // so holds its place.
  const auto n = static_cast<std::uint32_t>(field.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(field);
  return out;
}

const Value* Member(const Value& object, std::string_view name) {
  return object.is_object() ? object.Find(name) : nullptr;
}

// A missing member, one that is not a string and an empty string all read as "". Where the
// difference matters, as for the sign-in code, ask Member() as well.
std::string Text(const Value& object, std::string_view name) {
  const Value* v = Member(object, name);
  return v != nullptr && v->is_string() ? std::string(v->text()) : "";
}

// The encoding result is dereferenced unchecked, so pass only values that are known to encode.
std::string Json(const auto& value) { return *jsonx::Encode(value); }

Value Obj(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::MakeObject();
  for (const auto& [name, value] : members) v.Add(name, value);
  return v;
}
Value S(std::string text) { return Value::String(std::move(text)); }

}  // namespace

AccountService::AccountService(Options options)
    : options_(std::move(options)), seed_(std::string(32, '\x33')) {
  // If no seed can be generated, the fixed 32-byte one stays. Signing and PublicKey() use the same
  // seed either way, so they match.
  if (auto seed = ossl::Ed25519GenerateSeed()) seed_ = std::move(*seed);
  // Created last because requests may reach Handle() as soon as it exists. As the last member
  // declared it is also destroyed first, which ends the server before the mutex and the data its
  // handler uses go away.
  server_ = std::make_unique<FakeServer>([this](const Recorded& r) { return Handle(r); });
}

KeySet AccountService::Keys() const {
  return KeySet(std::map<std::string, std::string>{{options_.key_id, PublicKey()}});
}

std::string AccountService::PublicKey() const { return *ossl::Ed25519PublicKey(seed_); }

void AccountService::AddUser(FakeUser user) {
  sync::MutexLock lock(mu_);
  // Duplicates are not rejected; lookups take the first user that matches.
  users_.push_back(std::move(user));
}

void AccountService::SetDirectory(std::string pharmacy_id,
                                  std::vector<accountprotocol::DirectoryAccount> accounts) {
  sync::MutexLock lock(mu_);
  // Replaces the whole earlier list of that pharmacy.
  directories_[std::move(pharmacy_id)] = std::move(accounts);
}

void AccountService::SetInstancePharmacy(std::string pharmacy_id, std::string name) {
  sync::MutexLock lock(mu_);
  pharmacy_id_ = std::move(pharmacy_id);
  pharmacy_name_ = std::move(name);
}

void AccountService::SetServerTimeOffset(std::chrono::seconds offset) {
  sync::MutexLock lock(mu_);
  offset_ = offset;
}

std::string AccountService::DisplayName(const std::string& user_id) const {
  sync::MutexLock lock(mu_);
  for (const FakeUser& u : users_) {
    if (u.id == user_id) return u.display_name;
  }
  return "";
}

// Needs no lock, as it reads only the argument, options_ and seed_. The signature covers the
// token's Canonical() form and not the JSON text that is sent; the result is "KVP1.", the encoded
// JSON, a dot and the encoded signature. The token expires 15 minutes after issue, and its id
// depends on the user alone, so two tokens for one user share it.
std::string AccountService::IssueProfileToken(const FakeUser& user) const {
  accountprotocol::ProfileToken t;
  t.id = "jti-" + user.id;
  t.instance_id = options_.instance_id;
  t.pharmacy_id = user.pharmacy_id;
  t.user_id = user.id;
  t.role = user.role;
  t.issued_at = accountprotocol::NewTime(clock::Now());
  t.expires_at = t.issued_at.Add(std::chrono::minutes(15));
  const std::string signature = *ossl::Ed25519Sign(seed_, t.Canonical());
  return "KVP1." + encoding::kRawURLBase64.Encode(Json(t)) + "." +
         encoding::kRawURLBase64.Encode(signature);
}

Answer AccountService::Handle(const Recorded& r) {
  // The method is checked before the path, so a GET to an unknown path gets 405 and not 404.
  if (r.method != "POST") return Refuse(405, "request.method_not_allowed");
  if (r.path == "/api/v1/instance/accounts") return Directory(r);
  if (r.path == "/api/v1/instance/pharmacy") return InstancePharmacy(r);
  if (r.path == "/api/v1/auth/login") return Login(r);
  if (r.path == "/api/v1/auth/reauthenticate") return Reauthenticate(r);
  if (r.path == "/api/v1/auth/password/change") return Password(r);
  if (r.path == "/api/v1/auth/profile/change") return Profile(r);
  return Refuse(404, "resource.not_found");
}

// The checks run in a fixed order, and tests see the code of the first one that fails. The nonce
// comes last, so a request refused for another reason does not use it up. mu_ is released on
// return, which lets the callers lock it again.
std::variant<Value, Answer> AccountService::CheckSigned(
    const Recorded& r, std::string_view label, std::initializer_list<std::string_view> subject) {
  static constexpr std::string_view kAllowed[] = {"instanceId", "pharmacyId", "userId",  "nonce",
                                                  "timestamp",  "hostname",   "version", "channel"};
  Value body;
  if (!jsonx::Decode(r.body, body).has_value() || !body.is_object()) {
    return Refuse(400, "request.malformed");
  }
  for (const auto& m : body.object()) {
    // Even an allowed name is refused when it holds an object or an array.
    if (std::find(std::begin(kAllowed), std::end(kAllowed), m.name) == std::end(kAllowed) ||
        m.value.is_object() || m.value.is_array()) {
      return Refuse(400, "accountservice.field_not_allowed");
    }
  }
  if (Text(body, "instanceId") != options_.instance_id) {
    return Refuse(403, "accountservice.instance_unknown");
  }
  auto nonce = accountprotocol::ParseNonce(Text(body, "nonce"));
  auto stamp = clock::ParseRFC3339(Text(body, "timestamp"));
  if (!nonce || !stamp) return Refuse(400, "request.malformed");
  // The MAC covers whole Unix seconds, rounded down: a timestamp ending in 12:00:00.9 is framed as
  // 12:00:00.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(*stamp).time_since_epoch().count();
  // The order is part of the protocol: label, instance, the subject members as listed by the
  // caller, raw nonce bytes, seconds in decimal, hostname. The label differs per endpoint, so a
  // MAC made for the directory does not pass for the pharmacy.
  std::string canonical = Frame(label) + Frame(Text(body, "instanceId"));
  for (std::string_view member : subject) canonical += Frame(Text(body, member));
  canonical +=
      Frame(nonce->Bytes()) + Frame(std::to_string(seconds)) + Frame(Text(body, "hostname"));
  const std::string mac =
      encoding::kRawURLBase64.Encode(ossl::HMACSHA256(options_.secret, canonical));
  if (r.header.Get("X-Kalvento-Account-MAC") != mac) {
    return Refuse(403, "accountservice.instance_rejected");
  }
  auto age = clock::Sub(clock::Now(), *stamp);
  // The window reaches both ways: a timestamp exactly 30 seconds old or ahead passes, anything
  // beyond is stale.
  if (age < age.zero()) age = -age;
  if (age > std::chrono::seconds(30)) return Refuse(401, "accountservice.request_stale");
  sync::MutexLock lock(mu_);
  // insert() reports false in second when the nonce was already there, so test and record are one
  // step under the lock.
  if (!nonces_.insert(std::string(nonce->Bytes())).second) {
    return Refuse(409, "accountservice.nonce_reused");
  }
  return body;
}

Answer AccountService::Directory(const Recorded& r) {
  auto checked = CheckSigned(r, "kalvento.account.v3.request", {"pharmacyId", "userId"});
  if (Answer* refused = std::get_if<Answer>(&checked)) return *refused;
  const Value& body = std::get<Value>(checked);
  accountprotocol::SignedDirectoryResponse answer;
  {
    sync::MutexLock lock(mu_);
    // A pharmacy without a directory gets an empty list, as operator[] adds the missing entry.
    answer.directory.accounts = directories_[Text(body, "pharmacyId")];
    // Taken from the request's timestamp and not from the clock, so with an offset of zero the
    // answer repeats that time. The dereference holds because CheckSigned() has already parsed the
    // same text, and the same goes for the nonce below.
    answer.directory.server_time =
        accountprotocol::NewTime(*clock::ParseRFC3339(Text(body, "timestamp")) + offset_);
  }
  answer.directory.nonce = *accountprotocol::ParseNonce(Text(body, "nonce"));
  answer.key_id = options_.key_id;
  // Signs the canonical form, so accounts, time and nonce must all be filled in by now.
  answer.signature = accountprotocol::Signature::FromBytes(
      *ossl::Ed25519Sign(seed_, answer.directory.Canonical()));
  return Answer(200, Json(answer));
}

Answer AccountService::InstancePharmacy(const Recorded& r) {
  // With no subject members, the framed nonce follows the instance id directly.
  auto checked = CheckSigned(r, "kalvento.account.v3.instance-request", {});
  if (Answer* refused = std::get_if<Answer>(&checked)) return *refused;
  const Value& body = std::get<Value>(checked);
  accountprotocol::SignedInstancePharmacy answer;
  {
    sync::MutexLock lock(mu_);
    answer.pharmacy.pharmacy_id = pharmacy_id_;
    answer.pharmacy.pharmacy_name = pharmacy_name_;
    answer.pharmacy.server_time =
        accountprotocol::NewTime(*clock::ParseRFC3339(Text(body, "timestamp")) + offset_);
  }
  answer.pharmacy.nonce = *accountprotocol::ParseNonce(Text(body, "nonce"));
  answer.key_id = options_.key_id;
  answer.signature =
      accountprotocol::Signature::FromBytes(*ossl::Ed25519Sign(seed_, answer.pharmacy.Canonical()));
  return Answer(200, Json(answer));
}

std::string AccountService::PharmacyName(const std::string& pharmacy_id) const {
  // Takes mu_ itself, so it must not be called with the lock held.
  sync::MutexLock lock(mu_);
  if (!pharmacy_id_.empty() && pharmacy_id == pharmacy_id_) return pharmacy_name_;
  return "Apotheke " + pharmacy_id;
}

Answer AccountService::Login(const Recorded& r) {
  Value body;
  if (!jsonx::Decode(r.body, body).has_value()) return Refuse(400, "validation.failed");
  FakeUser user;
  {
    sync::MutexLock lock(mu_);
    auto it = std::find_if(users_.begin(), users_.end(), [&](const FakeUser& u) {
      return u.email == Text(body, "email") && u.password == Text(body, "password");
    });
    if (it == users_.end()) return Refuse(401, "auth.invalid_credentials");
    // Copied so that the lock can go before the answer is built, which calls PharmacyName().
    user = *it;
  }
  // Asked for only once email and password match. A request without a code member is told that one
  // is required; a wrong code, or one that is not a string, is invalid.
  if (!user.code.empty()) {
    if (Member(body, "code") == nullptr) return Refuse(401, "auth.second_factor_required");
    if (Text(body, "code") != user.code) return Refuse(401, "auth.second_factor_invalid");
  }
  const Value answer = Obj({
      {"principal", Obj({{"kind", S(user.kind)},
                         {"id", S(user.id)},
                         {"pharmacyId", S(user.pharmacy_id)},
                         {"role", S(user.role)}})},
      {"username", S(user.username)},
      {"mustChangePassword", Value::Bool(user.must_change_password)},
      {"secondFactor", Obj({{"required", Value::Bool(!user.code.empty())},
                            {"enrolled", Value::Bool(!user.code.empty())}})},
      {"sessionVersion", Value::Int(1)},
      {"profile",
       Obj({{"displayName", S(user.display_name)}, {"avatarUrl", S("")}, {"role", S(user.role)}})},
      {"pharmacy", Obj({{"name", S(PharmacyName(user.pharmacy_id))}})},
      {"profileCredential", S(IssueProfileToken(user))},
      {"syncCredential", S("KVT1.sync-" + user.id)},
  });
  return Answer(200, Json(answer));
}

Answer AccountService::Reauthenticate(const Recorded& r) {
  Value body;
  if (!jsonx::Decode(r.body, body).has_value()) return Refuse(400, "validation.failed");
  sync::MutexLock lock(mu_);
  for (const FakeUser& u : users_) {
    if (u.id == Text(body, "userId") && u.pharmacy_id == Text(body, "pharmacyId")) {
      if (u.password != Text(body, "password")) return Refuse(401, "auth.invalid_credentials");
      const Value answer = Obj({
          {"principal", Obj({{"kind", S(u.kind)},
                             {"id", S(u.id)},
                             {"pharmacyId", S(u.pharmacy_id)},
                             {"role", S(u.role)}})},
          {"username", S(u.username)},
          {"displayName", S(u.display_name)},
          {"active", Value::Bool(u.active)},
      });
      return Answer(200, Json(answer));
    }
  }
  return Refuse(401, "auth.invalid_credentials");
}

Answer AccountService::Password(const Recorded& r) {
  Value body;
  if (!jsonx::Decode(r.body, body).has_value()) return Refuse(400, "validation.failed");
  sync::MutexLock lock(mu_);
  // Iterates by reference so that the new password lands in the stored user and the next sign-in
  // needs it.
  for (FakeUser& u : users_) {
    if (u.id == Text(body, "userId") && u.pharmacy_id == Text(body, "pharmacyId")) {
      if (u.password != Text(body, "password")) return Refuse(401, "auth.invalid_credentials");
      u.password = Text(body, "newPassword");
      // The empty content type makes the FakeServer leave that header out, as a 204 carries no
      // body.
      return Answer(204, "", "");
    }
  }
  return Refuse(401, "auth.invalid_credentials");
}

Answer AccountService::Profile(const Recorded& r) {
  const std::string auth = r.header.Get("Authorization");
  if (!auth.starts_with("Bearer ")) return Refuse(401, "auth.required");
  // 7 is the length of "Bearer ". The user comes from the verified token, not from the body.
  auto claims = accountprotocol::VerifyProfileToken(auth.substr(7), PublicKey());
  if (!claims || claims->instance_id != options_.instance_id) return Refuse(401, "auth.required");
  Value body;
  if (!jsonx::Decode(r.body, body).has_value()) return Refuse(422, "validation.failed");
  sync::MutexLock lock(mu_);
  for (FakeUser& u : users_) {
    if (u.id == claims->user_id) {
      // The stored name is what DisplayName() and later sign-ins return.
      u.display_name = Text(body, "displayName");
      const Value answer = Obj({
          {"displayName", S(u.display_name)},
          {"avatarUrl", S("https://sync.example/avatar/" + u.id)},
          {"role", S(u.role)},
      });
      return Answer(200, Json(answer));
    }
  }
  return Refuse(401, "auth.required");
}

}  // namespace kalvento::accounts::accountstest
