// The account endpoints: plain JSON posts without the installation's MAC,
// refused by the service with its own codes (AccountFault).

#include <charconv>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

// Turns each account request into JSON, posts it and decodes the answer into the types that
// callers use. The wire structs point at the caller's secrets, EncodeSecret puts the encoded body
// into wiping storage, and PostAccountUsing repeats AccountAttempt until it succeeds, fails for
// good or runs out of attempts. Refusals below status 500 become an AccountFault, other failures a
// fault with one of the kCode values. The decode functions then demand the fields that callers
// rely on before anything is returned. Secrets, body and credential are borrowed on the way, so
// they must outlive the call.
std::string TrimBlanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A secret as the request to its own service carries it: the bytes
// themselves, where every other JSON form of a secret is "[redacted]".
struct SecretText {
  // Not owned: it points into the caller's request, which must stay alive and unmoved until the
  // encoding is done. This avoids a further copy of the secret.
  const ossl::SecretBytes* bytes;
};
void JsonWrite(jsonx::Writer& w, const SecretText& s) { ossl::WriteSecretText(w, *s.bytes); }
bool JsonEmpty(const SecretText& s) { return s.bytes->empty(); }
// Requests are only written; the field table wants a reader as well.
errs::Result<void> JsonRead(jsonx::Decoder&, SecretText&) {
  return errs::Fail(errs::New("accounts: a request is never read"));
}

// An empty code is left out, so a sign-in without one sends email and password alone. An empty
// password would still be sent, as its field lacks kOmitEmpty.
struct WireCredentials {
  std::string email;
  SecretText password, code;
  static const jsonx::Fields<WireCredentials>& JsonFields() {
    static const jsonx::Fields<WireCredentials> f{
        jsonx::Field<&WireCredentials::email>("email"),
        jsonx::Field<&WireCredentials::password>("password"),
        jsonx::Field<&WireCredentials::code>("code", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct WireReauthentication {
  std::string pharmacy_id, user_id;
  SecretText password;
  static const jsonx::Fields<WireReauthentication>& JsonFields() {
    static const jsonx::Fields<WireReauthentication> f{
        jsonx::Field<&WireReauthentication::pharmacy_id>("pharmacyId"),
        jsonx::Field<&WireReauthentication::user_id>("userId"),
        jsonx::Field<&WireReauthentication::password>("password"),
    };
    return f;
  }
};

struct WirePasswordChange {
  std::string pharmacy_id, user_id;
  SecretText password, new_password;
  static const jsonx::Fields<WirePasswordChange>& JsonFields() {
    static const jsonx::Fields<WirePasswordChange> f{
        jsonx::Field<&WirePasswordChange::pharmacy_id>("pharmacyId"),
        jsonx::Field<&WirePasswordChange::user_id>("userId"),
        jsonx::Field<&WirePasswordChange::password>("password"),
        jsonx::Field<&WirePasswordChange::new_password>("newPassword"),
    };
    return f;
  }
};

// The encoding of a request that carries a secret, held so that it is wiped
// once sent.
template <class Wire>
errs::Result<ossl::SecretBytes> EncodeSecret(const Wire& wire) {
  auto body = jsonx::Encode(wire);
  if (!body) return errs::Fail(body.error());
  // Moved rather than copied, so no second plain string is left behind with the secret in it.
  return ossl::SecretBytes::Adopt(std::move(*body));
}

struct WirePrincipal {
  std::string kind, id, pharmacy_id, role;
  static const jsonx::Fields<WirePrincipal>& JsonFields() {
    static const jsonx::Fields<WirePrincipal> f{
        jsonx::Field<&WirePrincipal::kind>("kind"),
        jsonx::Field<&WirePrincipal::id>("id"),
        jsonx::Field<&WirePrincipal::pharmacy_id>("pharmacyId"),
        jsonx::Field<&WirePrincipal::role>("role"),
    };
    return f;
  }
};

struct WireSecondFactor {
  bool required = false, enrolled = false;
  static const jsonx::Fields<WireSecondFactor>& JsonFields() {
    static const jsonx::Fields<WireSecondFactor> f{
        jsonx::Field<&WireSecondFactor::required>("required"),
        jsonx::Field<&WireSecondFactor::enrolled>("enrolled"),
    };
    return f;
  }
};

struct WirePharmacy {
  std::string name;
  static const jsonx::Fields<WirePharmacy>& JsonFields() {
    static const jsonx::Fields<WirePharmacy> f{jsonx::Field<&WirePharmacy::name>("name")};
    return f;
  }
};

// The two credentials are read into SecretBytes, so the copies made for decoding are wiped with
// the struct. session_version starts at 0, which DecodeSignIn takes as missing.
struct WireSignIn {
  WirePrincipal principal;
  std::string username;
  bool must_change_password = false;
  WireSecondFactor second_factor;
  std::uint64_t session_version = 0;
  accountprotocol::User profile;
  WirePharmacy pharmacy;
  ossl::SecretBytes profile_credential;
  ossl::SecretBytes sync_credential;
  static const jsonx::Fields<WireSignIn>& JsonFields() {
    static const jsonx::Fields<WireSignIn> f{
        jsonx::Field<&WireSignIn::principal>("principal"),
        jsonx::Field<&WireSignIn::username>("username"),
        jsonx::Field<&WireSignIn::must_change_password>("mustChangePassword"),
        jsonx::Field<&WireSignIn::second_factor>("secondFactor"),
        jsonx::Field<&WireSignIn::session_version>("sessionVersion"),
        jsonx::Field<&WireSignIn::profile>("profile"),
        jsonx::Field<&WireSignIn::pharmacy>("pharmacy"),
        jsonx::Field<&WireSignIn::profile_credential>("profileCredential"),
        jsonx::Field<&WireSignIn::sync_credential>("syncCredential"),
    };
    return f;
  }
};

struct WireIdentity {
  WirePrincipal principal;
  std::string username, display_name;
  bool active = false;
  static const jsonx::Fields<WireIdentity>& JsonFields() {
    static const jsonx::Fields<WireIdentity> f{
        jsonx::Field<&WireIdentity::principal>("principal"),
        jsonx::Field<&WireIdentity::username>("username"),
        jsonx::Field<&WireIdentity::display_name>("displayName"),
        jsonx::Field<&WireIdentity::active>("active"),
    };
    return f;
  }
};

errs::Error Invalid(std::string_view cause) {
  return NewFault(kCodeResponseInvalid, errs::New(std::string(cause)));
}

// Retry-After as whole seconds; anything but a positive integer is zero.
std::chrono::seconds RetryAfter(std::string_view header) {
  const std::string text = TrimBlanks(header);
  std::int64_t n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  // Reading must succeed and reach the end of the text. "120" gives 120 seconds, while "120s"
  // stops early, "-5" is below 1, a date such as "Wed, ..." does not start with a digit and a
  // number beyond 64 bits sets ec; each of these gives zero.
  if (text.empty() || ec != std::errc() || ptr != end || n < 1) return std::chrono::seconds(0);
  return std::chrono::seconds(n);
}

errs::Error RefusalOf(int status, const httpx::Header& header, std::string_view body) {
  // Only error.code counts on the account endpoints.
  struct ErrorOnly {
    struct Inner {
      std::string code;
      static const jsonx::Fields<Inner>& JsonFields() {
        static const jsonx::Fields<Inner> f{jsonx::Field<&Inner::code>("code")};
        return f;
      }
    } error;
    static const jsonx::Fields<ErrorOnly>& JsonFields() {
      static const jsonx::Fields<ErrorOnly> f{jsonx::Field<&ErrorOnly::error>("error")};
      return f;
    }
  } e;
  std::string code = jsonx::Decode(body, e).has_value() ? e.error.code : "";
  // An unreadable body, a missing code and an empty one all end here, so the fault has a code in
  // each case, for instance for a plain 404 page.
  if (code.empty()) code = "auth.refused";
  return NewAccountFault(std::move(code), status, RetryAfter(header.Get("Retry-After")));
}

// Holds a reference, so the credential must outlive the authorizer. Authorize runs once per
// attempt, as each attempt builds a request of its own.
class CredentialAuthorizer : public RequestAuthorizer {
 public:
  explicit CredentialAuthorizer(const profileauth::Credential& c) : c_(c) {}
  errs::Result<void> Authorize(httpx::ClientRequest* request) const override {
    return c_.Authorize(request);
  }

 private:
  const profileauth::Credential& c_;
};

bool ValidDisplayName(std::string_view text) {
  // The limit counts bytes, not characters: 64 letters of two bytes, such as ü, fill it, and one
  // more is refused.
  if (text.empty() || text.size() > 128 || !utf8::Valid(text)) return false;
  for (char ch : text) {
    // char may be signed, and then each byte of a multi-byte letter would be negative and fall
    // below 0x20. The cast keeps such names valid.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Knows just the four blanks that JSON allows, fewer than TrimBlanks, so a vertical tab after the
// value counts as data. An empty rest passes.
bool OnlyBlanksLeft(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

errs::Result<std::string> Client::AccountAttempt(const ctx::Context& c, std::string_view path,
                                                 std::string_view body,
                                                 const RequestAuthorizer* authorizer) const {
  // The limit is per attempt, so a slow first try does not use up the time of the next. Together
  // the attempts can take attempts_ times timeout_ plus the waits, as far as c allows it.
  auto [attempt_ctx, cancel] = ctx::WithTimeout(c, timeout_);
  // Cancels on each return path, and not before ReadAnswer has finished with the body, since
  // at_end lives until the function ends.
  struct CancelAtEnd {
    ctx::CancelFunc& f;
    ~CancelAtEnd() { f(); }
  } at_end{cancel};
  auto post = NewPost(path, body);
  if (!post) return errs::Fail(Invalid("the sign-in request could not be built"));
  post->header.Set("Content-Type", "application/json");
  post->header.Set("Accept", "application/json");
  if (authorizer != nullptr) {
    if (auto authorized = authorizer->Authorize(&*post); !authorized) {
      return errs::Fail(NewFault(kCodeResponseInvalid, authorized.error()));
    }
  }
  auto response = http_->Do(attempt_ctx, std::move(*post));
  if (!response) {
    return errs::Fail(NewFault(kCodeUnreachable, errs::New("the account service did not answer")));
  }
  if (response->request_url && !SameOrigin(*response->request_url, base_url_)) {
    // ReadAnswer is not reached on this path, so the body has to be closed here, and nothing a
    // foreign host wrote is taken in.
    response->answer.body->Close();
    return errs::Fail(NewFault(kCodeResponseInvalid, kErrForeignHost));
  }
  KV_ASSIGN_OR_RETURN(std::string answer, ReadAnswer(*response));
  const int status = response->answer.status;
  // 200 and 204 alone are success. Anything else below 500 is a refusal, so a 401 keeps its status
  // and code in an AccountFault and even a 302 lands there, while a 503 gives kCodeUnreachable.
  if (status == 200 || status == 204) return answer;
  if (status < 500) return errs::Fail(RefusalOf(status, response->answer.header, answer));
  return errs::Fail(
      NewFault(kCodeUnreachable, errs::Errorf("the account service answered status %d", status)));
}

errs::Result<std::string> Client::PostAccountUsing(const ctx::Context& c, std::string_view path,
                                                   std::string_view body,
                                                   const RequestAuthorizer* authorizer) const {
  errs::Error last;
  for (int n = 1; n <= attempts_; ++n) {
    // Wait gets the number of the coming attempt, starting at 1. If it fails, the loop ends with
    // its error instead of that of the last attempt.
    KV_TRY(Wait(c, n));
    auto answer = AccountAttempt(c, path, body, authorizer);
    if (answer) return answer;
    // An error that IsRetryable declines ends the loop at once. Otherwise the error is kept, and
    // after the last attempt the newest one is returned.
    if (!internal::IsRetryable(answer.error())) return errs::Fail(answer.error());
    last = answer.error();
  }
  return errs::Fail(last);
}

errs::Result<SignIn> Client::Authenticate(const ctx::Context& c,
                                          const Credentials& credentials) const {
  auto body = EncodeSecret(WireCredentials{credentials.email, SecretText{&credentials.password},
                                           SecretText{&credentials.code}});
  if (!body) return errs::Fail(Invalid("the sign-in request could not be encoded"));
  // body owns the bytes that the view shows, so it has to stay in scope over every attempt; it is
  // wiped on return.
  KV_ASSIGN_OR_RETURN(const std::string answer,
                      PostAccountUsing(c, kLoginPath, body->view(), nullptr));
  return internal::DecodeSignIn(answer);
}

errs::Result<Identity> Client::Reauthenticate(const ctx::Context& c,
                                              const Reauthentication& request) const {
  auto body = EncodeSecret(
      WireReauthentication{request.pharmacy_id, request.user_id, SecretText{&request.password}});
  if (!body) return errs::Fail(Invalid("the re-authentication request could not be encoded"));
  KV_ASSIGN_OR_RETURN(const std::string answer,
                      PostAccountUsing(c, kReauthenticatePath, body->view(), nullptr));
  return internal::DecodeIdentity(answer);
}

errs::Result<void> Client::ChangePassword(const ctx::Context& c,
                                          const PasswordChange& change) const {
  auto body = EncodeSecret(WirePasswordChange{change.pharmacy_id, change.user_id,
                                              SecretText{&change.password},
                                              SecretText{&change.new_password}});
  if (!body) return errs::Fail(Invalid("the password change request could not be encoded"));
  // The status decides alone; whatever text came with a 200 or 204 is ignored.
  KV_TRY(PostAccountUsing(c, kPasswordPath, body->view(), nullptr));
  return {};
}

errs::Result<accountprotocol::User> Client::ChangeProfile(
    const ctx::Context& c, const profileauth::Credential& credential,
    const accountprotocol::ProfileChangeRequest& request) const {
  auto body = jsonx::Encode(request);
  if (!body) return errs::Fail(Invalid("the profile request could not be encoded"));
  // The credential stays out of the JSON body. The authorizer lives in this stack frame, which is
  // enough because PostAccountUsing returns after its last use.
  const CredentialAuthorizer authorizer(credential);
  KV_ASSIGN_OR_RETURN(const std::string answer,
                      PostAccountUsing(c, kProfilePath, *body, &authorizer));
  return internal::DecodeProfileAnswer(answer);
}

errs::Result<SignIn> internal::DecodeSignIn(std::string_view answer) {
  WireSignIn wire;
  if (!jsonx::Decode(answer, wire).has_value()) {
    return errs::Fail(Invalid("the sign-in answer is not readable"));
  }
  SignIn out;
  Account& a = out.account;
  a.kind = wire.principal.kind;
  a.user_id = wire.principal.id;
  a.pharmacy_id = wire.principal.pharmacy_id;
  a.role = wire.principal.role;
  a.username = TrimBlanks(wire.username);
  a.must_change_password = wire.must_change_password;
  a.second_factor_required = wire.second_factor.required;
  a.second_factor_enrolled = wire.second_factor.enrolled;
  if (a.user_id.empty()) return errs::Fail(Invalid("the sign-in answer names nobody"));
  // Staff may come without a pharmacy. IsStaff asks the account itself, so the fields have to be
  // copied before this check.
  if (a.pharmacy_id.empty() && !a.IsStaff()) {
    return errs::Fail(Invalid("the sign-in answer names no pharmacy"));
  }
  // 0 is what the struct starts with, so a missing version and a sent 0 are refused alike; the
  // smallest usable version is 1.
  if (wire.session_version == 0) {
    return errs::Fail(Invalid("the sign-in answer carries no session version"));
  }
  out.session_version = wire.session_version;
  out.profile.user = std::move(wire.profile);
  out.profile.pharmacy.name = std::move(wire.pharmacy.name);
  // Made after the checks, so a refused answer hands out no credentials. The views point into
  // wire, which lives until the return.
  out.profile_credential = profileauth::New(wire.profile_credential.view());
  out.sync_credential = syncauth::New(wire.sync_credential.view());
  return out;
}

errs::Result<Identity> internal::DecodeIdentity(std::string_view answer) {
  WireIdentity wire;
  if (!jsonx::Decode(answer, wire).has_value()) {
    return errs::Fail(Invalid("the re-authentication answer is not readable"));
  }
  Identity out{wire.principal.id,         wire.principal.pharmacy_id,
               TrimBlanks(wire.username), TrimBlanks(wire.display_name),
               wire.principal.role,       wire.active};
  // The name was trimmed above, so one made of blanks counts as missing. active is not tested
  // here: an inactive user is returned as an Identity too, and the caller has to look at the flag.
  if (out.user_id.empty() || out.pharmacy_id.empty() || out.display_name.empty()) {
    return errs::Fail(Invalid("the re-authentication answer names nobody"));
  }
  return out;
}

errs::Result<accountprotocol::User> internal::DecodeProfileAnswer(std::string_view answer) {
  accountprotocol::User user;
  // Reads one value and returns the offset behind it, which lets the rest be checked: a closing
  // newline passes, a second object is refused.
  auto end = jsonx::DecodeFirst(answer, user, jsonx::DecodeOptions::Strict());
  if (!end) return errs::Fail(Invalid("the profile answer is not readable"));
  if (!OnlyBlanksLeft(std::string_view(answer).substr(*end))) {
    return errs::Fail(Invalid("the profile answer carries trailing data"));
  }
  if (!ValidDisplayName(user.display_name) || user.role.empty()) {
    return errs::Fail(Invalid("the profile answer names no usable user"));
  }
  return user;
}

}  // namespace kalvento::accounts
