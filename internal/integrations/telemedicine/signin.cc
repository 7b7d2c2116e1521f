// The dashboard sign-in: the address rule, the cookie jar, the sign-in
// flow with its breaker, the pharmacy discovery that completes a sign-in,
// what a credential change does to a session and the gated operations.

#include "internal/integrations/telemedicine/signin.h"

#include <string>
#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/profile.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::telemedicine {
namespace {

struct Account {
  std::optional<PharmacyRecord> pharmacy{};
  static const jsonx::Fields<Account>& JsonFields() {
    static const jsonx::Fields<Account> f{jsonx::Field<&Account::pharmacy>("pharmacy")};
    return f;
  }
};

// {"props": {"pageProps": {"pageContext": {"pharmacy": ...}}}}
struct PageContext {
  std::optional<PharmacyRecord> pharmacy{};
  static const jsonx::Fields<PageContext>& JsonFields() {
    static const jsonx::Fields<PageContext> f{jsonx::Field<&PageContext::pharmacy>("pharmacy")};
    return f;
  }
};
struct PageProps {
  PageContext page_context{};
  static const jsonx::Fields<PageProps>& JsonFields() {
    static const jsonx::Fields<PageProps> f{jsonx::Field<&PageProps::page_context>("pageContext")};
    return f;
  }
};
struct Props {
  PageProps page_props{};
  static const jsonx::Fields<Props>& JsonFields() {
    static const jsonx::Fields<Props> f{jsonx::Field<&Props::page_props>("pageProps")};
    return f;
  }
};
struct PageData {
  Props props{};
  static const jsonx::Fields<PageData>& JsonFields() {
    static const jsonx::Fields<PageData> f{jsonx::Field<&PageData::props>("props")};
    return f;
  }
};

struct CSRFAnswer {
  std::string csrf_token{};
  static const jsonx::Fields<CSRFAnswer>& JsonFields() {
    static const jsonx::Fields<CSRFAnswer> f{jsonx::Field<&CSRFAnswer::csrf_token>("csrfToken")};
    return f;
  }
};

struct SessionAnswer {
  jsonx::Value user{};
  static const jsonx::Fields<SessionAnswer>& JsonFields() {
    static const jsonx::Fields<SessionAnswer> f{jsonx::Field<&SessionAnswer::user>("user")};
    return f;
  }
};

// A "user" member that is missing, null or empty names nobody.
bool NamesNobody(const jsonx::Value& user) {
  if (user.is_null()) return true;
  if (user.is_string()) return user.text().empty();
  if (user.is_object()) return user.object().empty();
  if (user.is_array()) return user.array().empty();
  return false;
}

std::optional<std::string> IdentifierOf(const std::optional<PharmacyRecord>& record) {
  if (!record) return std::nullopt;
  std::string id(textfold::TrimSpace(record->id.text));
  if (id.empty()) return std::nullopt;
  return id;
}

// Cuts prefix off text when text begins with it.
void CutPrefix(std::string_view& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

}  // namespace

errs::Result<std::string> RequireHost(std::string_view text) {
  const auto bad = [](std::string_view detail) {
    return errs::Fail(errs::Errorf("%w: %s", kErrHostNotBare, detail));
  };
  std::string address(textfold::TrimSpace(text));
  if (address.empty()) return bad("empty");
  if (address.find("://") == std::string::npos) address = "https://" + address;
  auto url = urlx::Parse(address);
  if (!url) return bad("unparseable");
  if (url->scheme != "https") {
    return errs::Fail(errs::Errorf("%w: %q is not https", kErrHostNotBare, url->scheme));
  }
  if (url->host.empty()) return bad("no host");
  if (url->user.has_value()) return bad("the address carries credentials");
  const bool slashes_only = url->path.find_first_not_of('/') == std::string::npos;
  if (!slashes_only || !url->raw_query.empty() || url->force_query || !url->fragment.empty() ||
      !url->raw_fragment.empty() || !url->opaque.empty()) {
    return bad("the address must be the host alone");
  }
  // The host is written back into every request's address: one that does
  // not read back as itself (an escape that decodes to "%") is no address.
  auto again = urlx::Parse("https://" + url->host);
  if (!again || again->host != url->host) return bad("unparseable");
  return url->host;
}

void CookieJar::Merge(const httpx::Header& answer) {
  for (const std::string& field : answer.Values("Set-Cookie")) {
    std::string_view pair = textfold::TrimSpace(field);
    pair = textfold::TrimSpace(pair.substr(0, pair.find(';')));
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    values_[std::string(pair.substr(0, eq))] = std::string(pair);
  }
}

std::string CookieJar::Header() const {
  std::string out;
  for (const auto& [name, pair] : values_) {
    if (!out.empty()) out += "; ";
    out += pair;
  }
  return out;
}

bool CookieJar::Authenticated() const {
  for (const auto& [name, pair] : values_) {
    if (!IsNonSessionCookie(SessionCookieName(name))) return true;
  }
  return false;
}

std::string SessionCookieName(std::string_view name) {
  CutPrefix(name, "__Secure-");
  CutPrefix(name, "__Host-");
  CutPrefix(name, "next-auth.");
  CutPrefix(name, "authjs.");
  return CookieBaseName(name);
}

errs::Error LoginBreaker::BlockedBy(std::string_view fingerprint, clock::Instant now) const {
  if (now < locked_out_until) return kErrAddressBlocked;
  if (!refused.empty() && refused == fingerprint) return kErrCredentialsRefused;
  return {};
}

void LoginBreaker::Record(std::string_view fingerprint, const errs::Error& result,
                          clock::Instant now) {
  if (!result) {
    refused.clear();
    locked_out_until = {};
  } else if (errs::Is(result, kErrCredentialsRefused)) {
    refused = std::string(fingerprint);
  } else if (errs::Is(result, kErrAddressBlocked)) {
    locked_out_until = now + kLockOut;
  }
}

errs::Result<void> SignIn::Login(const ctx::Context& c) {
  if (s_.conn.State().logged_in) return {};
  const clock::Instant now = s_.opts.now();
  const std::string fingerprint = Fingerprint(s_.CurrentCredentials());
  if (errs::Error blocked = s_.conn.State().breaker.BlockedBy(fingerprint, now))
    return errs::Fail(blocked);
  auto result = PerformLogin(c);
  s_.conn.State().breaker.Record(fingerprint, result ? errs::Error{} : result.error(), now);
  return result;
}

errs::Result<void> SignIn::PerformLogin(const ctx::Context& c) {
  s_.conn.State().jar.Clear();
  KV_ASSIGN_OR_RETURN(std::string token, CSRFToken(c));
  KV_TRY(PostCredentials(c, token));
  KV_TRY(ConfirmSession(c));
  // A check that could not run for the caller's own end proves nothing.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (!s_.conn.State().jar.Authenticated()) return errs::Fail(kErrCredentialsRefused);
  s_.conn.State().logged_in = true;
  if (auto found = DiscoverPharmacy(c); !found) {
    s_.conn.State().Invalidate();
    return errs::Fail(found.error());
  }
  return {};
}

errs::Result<std::string> SignIn::CSRFToken(const ctx::Context& c) {
  CSRFAnswer answer;
  KV_TRY(x_.GetJSON(c, "/api/auth/csrf", kSignInAnswerLimit, DecodeInto(answer)));
  if (answer.csrf_token.empty()) {
    return errs::Fail(errs::Errorf("%w: no CSRF token", kErrUpstreamUnavailable));
  }
  return std::move(answer.csrf_token);
}

errs::Result<void> SignIn::PostCredentials(const ctx::Context& c, std::string_view token) {
  const Credentials account = s_.CurrentCredentials();
  // The form's fields in name order: csrfToken, email, json, password.
  std::string form = "csrfToken=" + urlx::QueryEscape(token) +
                     "&email=" + urlx::QueryEscape(account.email) + "&json=true&password=";
  std::string escaped = urlx::QueryEscape(account.password.Bytes());
  form += escaped;
  ossl::Wipe(escaped);
  auto answer = x_.Do(c, "POST", "/api/auth/callback/credentials",
                      "application/x-www-form-urlencoded", std::move(form), kSignInAnswerLimit);
  if (!answer) return errs::Fail(answer.error());
  s_.conn.State().jar.Merge(answer->header);
  const int status = answer->status;
  if (status == 401) return errs::Fail(kErrCredentialsRefused);
  if (status == 403) return errs::Fail(kErrAddressBlocked);
  if (status >= 500) return errs::Fail(kErrUpstreamUnavailable);
  return {};
}

errs::Result<void> SignIn::ConfirmSession(const ctx::Context& c) {
  auto answer = x_.Do(c, "GET", "/api/auth/session", "", std::nullopt, kSignInAnswerLimit);
  // Only an answer that plainly names nobody fails the check.
  if (!answer) return {};
  s_.conn.State().jar.Merge(answer->header);
  if (answer->status != 200 || answer->read_failed) return {};
  SessionAnswer decoded;
  if (!jsonx::Decode(answer->body, decoded)) return {};
  if (NamesNobody(decoded.user)) return errs::Fail(kErrCredentialsRefused);
  return {};
}

errs::Result<void> SignIn::DiscoverPharmacy(const ctx::Context& c, bool strict) {
  s_.conn.State().profile = {};
  // Takes the record's identifier and profile; strictly only a profile
  // that names the pharmacy.
  const auto take = [&](const std::optional<PharmacyRecord>& record) {
    std::optional<std::string> id = IdentifierOf(record);
    if (!id) return false;
    PharmacyProfile found = ProfileOf(s_.Origin(), *record);
    if (strict && !IdentifiedProfile(found)) return false;
    s_.conn.State().pharmacy_id = std::move(*id);
    s_.conn.State().profile = std::move(found);
    return true;
  };
  Account account;
  if (x_.GetJSONProbe(c, "/api/account/me", kJSONAnswerLimit, DecodeInto(account))) {
    if (take(account.pharmacy)) return {};
  }
  errs::Result<std::string> page = errs::Fail(kErrPharmacyUnidentified);
  if (strict) {
    KV_TRY(x_.Schedule(c, [&](const ctx::Context& wc) -> errs::Result<void> {
      page = x_.GetRaw(wc, "/", kStartPageLimit);
      return {};
    }));
    if (!page) return errs::Fail(page.error());
  } else {
    page = x_.GetRaw(c, "/", kStartPageLimit);
  }
  // A caller that gave up has not learned that the pharmacy is unknown.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (!page) return errs::Fail(kErrPharmacyUnidentified);
  if (std::optional<std::string> data = EmbeddedPageData(*page)) {
    PageData decoded;
    if (jsonx::Decode(*data, decoded) && take(decoded.props.page_props.page_context.pharmacy)) {
      return {};
    }
  }
  return errs::Fail(kErrPharmacyUnidentified);
}

void GateState::Invalidate() {
  logged_in = false;
  pharmacy_id.clear();
}

void GateState::Logout() {
  jar.Clear();
  Invalidate();
}

errs::Result<void> SignIn::Reconfigure(const ctx::Context& c, const Credentials& next) {
  {
    sync::MutexLock lock(s_.state);
    if (s_.creds == next) return {};
  }
  if (errs::Error err = s_.conn.Lock(c)) return errs::Fail(err);
  const GateHold hold(s_.conn);
  {
    sync::MutexLock lock(s_.state);
    if (s_.creds == next) return {};
    s_.creds = next;
    // The lists of the old account stay in its snapshots, which the new
    // account's digest no longer addresses.
    s_.ClearCaches();
  }
  s_.address.Set(next.host);
  s_.conn.State().Logout();
  return {};
}

std::string SignIn::Fingerprint(const Credentials& c) const {
  return SnapshotSource(s_.opts.scope, c).String();
}

errs::Result<void> SignIn::BackgroundGated(
    const ctx::Context& c, const std::function<errs::Result<void>(const ctx::Context&)>& fn) {
  KV_ASSIGN_OR_RETURN(ConnGate::Held held, s_.conn.Background(c));
  struct Release {
    std::function<void()> give_back;
    ~Release() {
      if (give_back) give_back();
    }
  } release{std::move(held.release)};
  return fn(held.context);
}

errs::Result<void> SignIn::Gated(const ctx::Context& c,
                                 const std::function<errs::Result<void>()>& fn) {
  if (errs::Error err = s_.conn.Lock(c)) return errs::Fail(err);
  const GateHold hold(s_.conn);
  KV_TRY(Login(c));
  return fn();
}

errs::Result<void> SignIn::SignedInGated(const ctx::Context& c,
                                         const std::function<errs::Result<void>()>& fn) {
  if (errs::Error err = s_.conn.Lock(c)) return errs::Fail(err);
  const GateHold hold(s_.conn);
  if (auto login = Login(c); !login) return errs::Fail(UpstreamFault(login.error()));
  return fn();
}

}  // namespace kalvento::integrations::telemedicine
