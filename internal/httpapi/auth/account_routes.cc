/*
 * Answers the signed-in person's account requests: reading the account, changing the display name,
 * and reading, replacing or deleting the avatar. The handlers take the session key from the
 * request context and, except for the account read, trade it for a credential that the profile or
 * avatar service is called with. They are plain functions over one shared, read-only copy of the
 * dependencies made at registration. Routes that change something run in a wrapper that looks at
 * the answer's status afterwards and announces the change to the tenant.
 */
#include <algorithm>
#include <utility>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/body/checks.h"
#include "internal/httpapi/chain/change_response.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/signin/translate.h"

namespace kalvento::httpapi::auth {
namespace {

using AuthDepsPtr = std::shared_ptr<const AuthDeps>;

// Must stay equal to the avatar paths in RegisterAccountRoutes, which are written out there
// separately.
constexpr std::string_view kAvatarPath = "/api/v1/account/avatar";

// The answer of both the account read and the name change. The avatar address is filled in without
// asking whether a picture exists, so a client finds that out only by fetching it.
struct AccountView {
  std::string display_name;
  std::string username;
  std::string avatar_url;

  static const jsonx::Fields<AccountView>& JsonFields() {
    // Built on the first call and then reused; a function-local static is initialised once even
    // when requests arrive together.
    static const jsonx::Fields<AccountView> fields{
        jsonx::Field<&AccountView::display_name>("displayName"),
        jsonx::Field<&AccountView::username>("username"),
        jsonx::Field<&AccountView::avatar_url>("avatarUrl"),
    };
    return fields;
  }
};

struct AccountPatch {
  std::string display_name;

  static const jsonx::Fields<AccountPatch>& JsonFields() {
    static const jsonx::Fields<AccountPatch> fields{
        jsonx::Field<&AccountPatch::display_name>("displayName")};
    return fields;
  }
};

// One error for a picture over the limit, whether the declared length, the bytes read or the
// avatar service reveals it, so the client gets the limit in bytes in each case.
errs::Error MediaTooLarge() {
  return apperr::New("media.too_large")
      .WithParams(apperr::MustParams({{"limit", std::int64_t{kMaxAvatarBytes}}}));
}

// The display name comes in apart from the account because callers hold a fresher one: the checked
// session state on a read, the service's reply on a change.
AccountView AccountViewOf(std::string display_name, const accounts::Account& account) {
  return AccountView{std::move(display_name), account.username, std::string(kAvatarPath)};
}

// Copies a confirmed name into the local roster. By now the profile service has accepted the
// change, so a failure here is logged and the request still succeeds.
void ProjectAccountName(const AuthDeps& options, const httpx::Request& r, std::string_view name,
                        const accounts::Account& account) {
  domain::settings::AccountNameRoster* const names = options.account_names;
  if (names == nullptr) return;
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  // The roster is written under the session's tenant, so the account has to belong to that same
  // tenant; otherwise the name would land in another one's roster.
  if (!session || session->scope != authz::Scope::kTenant ||
      session->tenant.String() != account.pharmacy_id) {
    return;
  }
  if (errs::Result<void> updated =
          names->UpdateAccountName(r.context, session->tenant, account.user_id, name);
      !updated) {
    const logx::Logger log = options.logger ? *options.logger : logx::Default();
    log.Warn("the confirmed account name could not be recorded locally", "pharmacy",
             session->tenant.String(), "error", updated.error().Message());
  }
}

void HandleGetAccount(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!options.account_sessions) return response::Error(w, chain::Unavailable());
  const std::string key = chain::SessionKeyFrom(r.context);
  if (key.empty()) return response::Error(w, chain::AuthRequired());
  errs::Result<std::shared_ptr<const signin::AccountState>> state =
      options.account_sessions->Check(r.context, key);
  if (!state) return response::Error(w, signin::TranslateError(state.error()));
  const std::optional<accounts::Account> account = options.account_sessions->Account(key);
  // The entry can end between the check above and this second lookup, so an empty result is
  // answered as signed out.
  if (!account) return response::Error(w, chain::AuthRequired());
  response::JSON(w, 200, AccountViewOf((*state)->profile.user.display_name, *account));
}

// The name is validated before a credential is fetched, so a bad one costs no call to the profile
// service. What is stored, projected and answered is the name the service returned, not the one
// sent.
void HandlePatchAccount(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!options.account_sessions || !options.account_profiles) {
    return response::Error(w, chain::Unavailable());
  }
  const std::string key = chain::SessionKeyFrom(r.context);
  if (key.empty()) return response::Error(w, chain::AuthRequired());
  AccountPatch patch;
  // On failure the decoder has already written the answer, so nothing more may be written here.
  if (!response::DecodeJSON(w, r, patch)) return;
  if (std::optional<apperr::Error> invalid = ValidateDisplayName(patch.display_name)) {
    return response::Error(w, *invalid);
  }
  errs::Result<profileauth::Credential> credential =
      options.account_sessions->ProfileCredential(r.context, key);
  if (!credential) return response::Error(w, signin::TranslateError(credential.error()));
  // Read before the change: if the session ends during the outside call, the answer can still be
  // built from this copy.
  const std::optional<accounts::Account> account = options.account_sessions->Account(key);
  if (!account) return response::Error(w, chain::AuthRequired());
  errs::Result<accountprotocol::User> user =
      options.account_profiles->ChangeProfile(r.context, *credential, patch.display_name);
  if (!user) return response::Error(w, user.error());
  // An entry that ended meanwhile has no name left to carry.
  options.account_sessions->ApplyDisplayName(key, user->display_name);
  ProjectAccountName(options, r, user->display_name, *account);
  response::JSON(w, 200, AccountViewOf(user->display_name, *account));
}

// The shared first step of the avatar handlers. Success also means options.avatars is set, which
// is why they use it without a test of their own.
errs::Result<syncauth::Credential> AvatarCredential(const AuthDeps& options,
                                                    const httpx::Request& r) {
  if (!options.account_sessions || !options.avatars) return errs::Fail(chain::Unavailable());
  const std::string key = chain::SessionKeyFrom(r.context);
  if (key.empty()) return errs::Fail(chain::AuthRequired());
  errs::Result<syncauth::Credential> credential =
      options.account_sessions->SyncCredential(r.context, key);
  if (!credential) return errs::Fail(signin::TranslateError(credential.error()));
  return credential;
}

// The declared length is checked first, to refuse a large picture without reading it, but a body
// may declare none, so the read is bounded too. A picture of exactly kMaxAvatarBytes passes. A
// missing body and an empty one both end as media.unreadable.
errs::Result<std::string> ReadAvatar(httpx::Request& r) {
  if (r.content_length > kMaxAvatarBytes) return errs::Fail(MediaTooLarge());
  std::string bytes;
  if (r.body) {
    errs::Result<std::string> read =
        httpx::ReadAll(*r.body, static_cast<std::size_t>(kMaxAvatarBytes));
    if (!read) {
      if (errs::Is(read.error(), httpx::kErrBodyTooLarge)) return errs::Fail(MediaTooLarge());
      return errs::Fail(apperr::New("media.unreadable").Wrap(read.error()));
    }
    bytes = std::move(*read);
  }
  if (bytes.empty()) return errs::Fail(apperr::New("media.unreadable"));
  if (bytes.size() > static_cast<std::size_t>(kMaxAvatarBytes)) {
    return errs::Fail(MediaTooLarge());
  }
  return bytes;
}

void HandleGetAvatar(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  errs::Result<syncauth::Credential> credential = AvatarCredential(options, r);
  if (!credential) return response::Error(w, credential.error());
  errs::Result<syncclient::Avatar> avatar = options.avatars->GetAvatar(r.context, *credential);
  if (!avatar) return response::Error(w, TranslateAvatarError(avatar.error()));
  w.header().Set("Content-Type", avatar->content_type);
  // The address is the same for every account while the picture depends on the session, so a
  // stored copy could be shown to the next person signing in.
  w.header().Set("Cache-Control", "private, no-store");
  if (!avatar->etag.empty()) w.header().Set("ETag", avatar->etag);
  w.WriteHeader(200);
  // A client gone mid-answer has nobody left to tell.
  errs::Discard(w.Write(avatar->bytes));
}

void HandlePutAvatar(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  // A request without a body skips the media type check and is refused later by ReadAvatar.
  if (body::HasBody(r) && !body::RawMediaTypeAllowed(r.header.Get("Content-Type"),
                                                     {"application/octet-stream", "image/*"})) {
    return response::Error(w, apperr::New("request.unsupported_media_type"));
  }
  // Comes before the read, so a request without a session is turned away before its picture is
  // taken in.
  errs::Result<syncauth::Credential> credential = AvatarCredential(options, r);
  if (!credential) return response::Error(w, credential.error());
  errs::Result<std::string> picture = ReadAvatar(r);
  if (!picture) return response::Error(w, picture.error());
  errs::Result<syncclient::Upload> uploaded =
      options.avatars->PutAvatar(r.context, *credential, *picture);
  if (!uploaded) return response::Error(w, TranslateAvatarError(uploaded.error()));
  response::NoContent(w);
}

void HandleDeleteAvatar(const AuthDeps& options, httpx::ResponseWriter& w, httpx::Request& r) {
  errs::Result<syncauth::Credential> credential = AvatarCredential(options, r);
  if (!credential) return response::Error(w, credential.error());
  if (errs::Result<void> deleted = options.avatars->DeleteAvatar(r.context, *credential);
      !deleted) {
    return response::Error(w, TranslateAvatarError(deleted.error()));
  }
  response::NoContent(w);
}

using Route = void (*)(const AuthDeps&, httpx::ResponseWriter&, httpx::Request&);

// The handler holds its own reference to the dependencies, so they live as long as the route does.
httpx::Handler Plain(AuthDepsPtr options, Route route) {
  return [options = std::move(options), route](httpx::ResponseWriter& w, httpx::Request& r) {
    route(*options, w, r);
  };
}

// Announces "accounts" after an answer of 2xx or 5xx: a failed write at an
// outside service may still have changed the account there.
httpx::Handler ExternalProfileChange(AuthDepsPtr options, Route route) {
  // Past this line the publisher is known to be set, so the handler below calls it untested.
  if (!options->change_publisher) return Plain(std::move(options), route);
  return [options = std::move(options), route](httpx::ResponseWriter& w, httpx::Request& r) {
    // The route writes through this observer so that the status can be read once it has returned.
    chain::ChangeResponse observed(w);
    route(*options, observed, r);
    const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
    const int status = observed.status();
    // For example, 204 and 503 are announced while 404 is not. Without a session there is no
    // tenant to address.
    if (!session || !((status >= 200 && status < 300) || status >= 500)) return;
    static constexpr std::string_view kTopics[] = {"accounts"};
    options->change_publisher->Publish(session->tenant, kTopics);
  };
}

}  // namespace

// Returns nothing for an acceptable name, otherwise the first failing rule in the order empty, too
// long, malformed. The length counts bytes, not characters: "é" uses two.
std::optional<apperr::Error> ValidateDisplayName(std::string_view name) {
  std::optional<apperr::Code> code;
  std::optional<apperr::Params> params;
  if (name.empty()) {
    code = apperr::Code("validation.required");
  } else if (name.size() > kMaxDisplayNameBytes) {
    code = apperr::Code("validation.too_long");
    params = apperr::MustParams({{"max", std::int64_t{kMaxDisplayNameBytes}}});
  } else if (!utf8::Valid(name) || std::any_of(name.begin(), name.end(), [](char c) {
               // Where char is signed, the bytes of non-ASCII letters are negative: 0xC3, the
               // first byte of "é", would be -61, fall below 0x20 and be refused as a control
               // character.
               const auto b = static_cast<unsigned char>(c);
               return b < 0x20 || b == 0x7F;
             })) {
    code = apperr::Code("validation.malformed");
  }
  if (!code) return std::nullopt;
  apperr::ValidationError v = apperr::NewValidation();
  v.AddWithParams(*apperr::FieldByName("displayName"), *code, params);
  return v.Err();
}

// Only the listed refusals reach the client under their own code; any other failure becomes
// internal.unavailable. The original error stays wrapped inside, except for an oversized upload,
// which is replaced by the error naming the limit.
errs::Error TranslateAvatarError(const errs::Error& err) {
  if (errs::Is(err, syncclient::kErrUploadTooLarge)) return MediaTooLarge();
  if (const auto refusal = errs::As<syncclient::Fault>(err); refusal != nullptr) {
    static constexpr std::string_view kKept[] = {"resource.not_found",
                                                 "media.too_large",
                                                 "media.unsupported_format",
                                                 "media.vector_refused",
                                                 "media.dimensions_out_of_range",
                                                 "media.unreadable"};
    for (std::string_view code : kKept) {
      if (refusal->Code() == code) {
        // A listed code that does not parse falls through to internal.unavailable.
        if (std::optional<apperr::Code> c = apperr::ParseCode(code)) {
          return apperr::New(*c).Wrap(err);
        }
      }
    }
  }
  return apperr::New("internal.unavailable").Wrap(err);
}

void RegisterAccountRoutes(chain::APIMux& mux, const AuthDeps& options) {
  // One copy serves all the handlers, so later changes to the caller's struct do not reach them.
  auto shared = std::make_shared<const AuthDeps>(options);
  mux.Handle("GET /api/v1/account", Plain(shared, HandleGetAccount));
  mux.Handle("PATCH /api/v1/account", ExternalProfileChange(shared, HandlePatchAccount));
  mux.Handle("GET /api/v1/account/avatar", Plain(shared, HandleGetAvatar));
  mux.Handle("PUT /api/v1/account/avatar", ExternalProfileChange(shared, HandlePutAvatar));
  mux.Handle("DELETE /api/v1/account/avatar", ExternalProfileChange(shared, HandleDeleteAvatar));
}

}  // namespace kalvento::httpapi::auth
