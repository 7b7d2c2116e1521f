// The simulated dashboard's sign-in: a CSRF token with its cookie, the
// credentials form that hands out the session cookie (in numbered chunks,
// whole, or not at all), the session check, the account with its pharmacy
// record and the start page whose embedded page data names the pharmacy.

#include <string>
#include <vector>

#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/platform_internal.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop::shoptest {

using internal::Problem;
using internal::Text;
using jsonx::Value;

namespace {

// Starts with "; " so that it can be put straight behind a cookie's value.
constexpr std::string_view kCookieAttributes = "; Path=/; HttpOnly; Secure; SameSite=Lax";

Platform::Reply JSON(Value v, int status = 200) { return Platform::Reply{status, {}, Text(v)}; }

// The pairs of a "Cookie" header, by name.
std::vector<std::pair<std::string, std::string>> CookiePairs(const httpx::Header& header) {
  // Pairs stay in header order and repeated names are kept, so the caller decides which one
  // counts.
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      // For "a=1; b=2" the first round cuts at the semicolon and the second trims " b=2". The last
      // pair has no semicolon after it, so the search finds nothing and the minimum takes the rest
      // of the line.
      const std::size_t end = std::min(rest.find(';'), rest.size());
      const std::string_view pair = textfold::TrimSpace(rest.substr(0, end));
      rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
      const std::size_t eq = pair.find('=');
      // Skips pieces without a name or without "=". The split is at the first "=", so "a=b=c" has
      // the value "b=c".
      if (eq == std::string_view::npos || eq == 0) continue;
      out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    }
  }
  return out;
}

}  // namespace

// Credentials compares against this on each post; sessions that already exist stay valid.
void Platform::SetDashboardPassword(std::string password) {
  sync::MutexLock lock(mu_);
  dashboard_password_ = std::move(password);
}

// Decides how later sign-ins hand out the token. SignedIn accepts both the chunked and the single
// form whatever is set here.
void Platform::SetSessionCookies(SessionCookies cookies) {
  sync::MutexLock lock(mu_);
  session_cookies_ = cookies;
}

// With kAccount both the account and the start page name the pharmacy, with kStartPage only the
// start page does, and with kNowhere neither.
void Platform::SetDiscovery(Discovery discovery) {
  sync::MutexLock lock(mu_);
  discovery_ = discovery;
}

// Once set, this record is returned unchanged, so the choice between a text id and a number id no
// longer has an effect.
void Platform::SetAccountPharmacy(Value record) {
  sync::MutexLock lock(mu_);
  account_pharmacy_ = std::move(record);
}

// A browser keeps its cookies, but their token is no longer found, so its next request counts as
// signed out.
void Platform::EndSessions() {
  sync::MutexLock lock(mu_);
  sessions_.clear();
}

std::string Platform::DashboardHost() const {
  return std::string(kHost) + ":" + std::to_string(port_);
}

std::string Platform::StorageURL() const {
  return "https://" + std::string(kStorageHost) + ":" + std::to_string(storage_port_);
}

bool Platform::SignedIn(const Logged& request) const {
  // A header equal to this fixed cookie counts as signed in without a form post, so EndSessions
  // does not affect it. With another cookie beside it the comparison fails and the session token
  // decides.
  if (request.header.Get("Cookie") == kDashboardCookie) return true;
  // The session token is the chunks ".0", ".1", ... joined, or the one
  // cookie without a suffix.
  std::string whole;
  std::vector<std::string> chunks;
  for (const auto& [name, value] : CookiePairs(request.header)) {
    if (name == kSessionCookie) whole = value;
    if (!name.starts_with(std::string(kSessionCookie) + ".")) continue;
    const std::string suffix = name.substr(kSessionCookie.size() + 1);
    // One digit is allowed, so there are at most ten chunks and a name ending in ".10" is passed
    // over.
    if (suffix.size() != 1 || suffix[0] < '0' || suffix[0] > '9') continue;
    const auto index = static_cast<std::size_t>(suffix[0] - '0');
    // Chunks are placed by their number, so ".1" may come before ".0". A missing chunk stays
    // empty, and the joined text then matches no session.
    if (chunks.size() <= index) chunks.resize(index + 1);
    chunks[index] = value;
  }
  // The cookie without a suffix takes precedence; chunks are joined only when it is absent or
  // empty.
  if (whole.empty()) {
    for (const std::string& chunk : chunks) whole += chunk;
  }
  if (whole.empty()) return false;
  sync::MutexLock lock(mu_);
  return sessions_.contains(whole);
}

// Takes mu_ itself, so callers must not hold it.
Value Platform::PharmacyRecord(bool id_as_text) const {
  {
    sync::MutexLock lock(mu_);
    if (account_pharmacy_) return *account_pharmacy_;
  }
  Value record = Value::MakeObject();
  record.Add("id", id_as_text ? Value::String(std::to_string(options_.pharmacy_id))
                              : Value::Int(options_.pharmacy_id));
  record.Add("name", Value::String("Apotheke Süd [TEST]"));
  record.Add("officialName", Value::String("Apotheke Süd OHG [TEST]"));
  record.Add("street", Value::String(""));
  record.Add("zip", Value::String(""));
  record.Add("city", Value::String(""));
  record.Add("phone", Value::String(""));
  record.Add("email", Value::String(std::string(kDashboardEmail)));
  record.Add("logoUrl", Value::String("/uploads/logo-apotheke-sued.png"));
  Value column = Value::MakeObject();
  // The whole address block is one string, with ":br" between its lines and links written as
  // [text](target), so a reader has to take the parts out of the text.
  column.Add("column", Value::String("**Adresse**:brHauptstraße 12:br80331 München:br**Kontakt**:br"
                                     "[089 123 456](tel:+4989123456):br"
                                     "[apotheke@shop.test](mailto:apotheke@shop.test)"));
  Value footer = Value::MakeArray();
  footer.array().push_back(std::move(column));
  record.Add("footer", std::move(footer));
  return record;
}

// An empty result means that the request is none of the sign-in routes, not that signing in
// failed.
std::optional<Platform::Reply> Platform::SignIn(const Logged& request) {
  const std::string& path = request.path;
  const std::string& m = request.method;
  if (m == "GET" && path == "/api/auth/csrf") return Csrf();
  if (m == "POST" && path == "/api/auth/callback/credentials") return Credentials(request);
  if (m == "GET" && path == "/api/auth/session") return SessionCheck(request);
  if (m == "GET" && path == "/api/account/me") return Account(request);
  if (m == "GET" && path == "/") return StartPage(request);
  return std::nullopt;
}

Platform::Reply Platform::Csrf() {
  std::string token;
  {
    sync::MutexLock lock(mu_);
    // The counter also numbers the session tokens, and it is raised under the lock, so two
    // requests at once get different tokens.
    token = "csrf-" + std::to_string(++serial_);
    csrf_tokens_.insert(token);
  }
  Value v = Value::MakeObject();
  v.Add("csrfToken", Value::String(token));
  Reply reply = JSON(std::move(v));
  // The cookie holds the token plus "%7Cdigest". Credentials builds the same text to compare, so
  // the two places must change together.
  reply.headers.emplace_back("Set-Cookie", std::string(kCsrfCookie) + "=" + token + "%7Cdigest" +
                                               std::string(kCookieAttributes));
  return reply;
}

Platform::Reply Platform::Credentials(const Logged& request) {
  const std::string callback = DashboardURL() + "/";
  // These headers go into every answer below, so the callback cookie is set on failures too.
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Set-Cookie", std::string(kCallbackCookie) + "=" + urlx::QueryEscape(callback) +
                         std::string(kCookieAttributes)}};
  // Compares in lower case and only the start, so a trailing "; charset=utf-8" is accepted.
  if (!textfold::Lower(request.header.Get("Content-Type"))
           .starts_with("application/x-www-form-urlencoded")) {
    return Reply{400, headers, R"({"error":"form expected"})"};
  }
  const urlx::Values form = urlx::ParseQuery(request.body).first;
  const std::string token_sent = form.Get("csrfToken");
  // The token must come back both in the form and in its cookie.
  bool cookie_matches = false;
  for (const auto& [name, value] : CookiePairs(request.header)) {
    cookie_matches = cookie_matches || (name == kCsrfCookie && value == token_sent + "%7Cdigest");
  }
  // Held to the end of the method, as the token check, the password, the counter, the new session
  // and the cookie mode are all shared state.
  sync::MutexLock lock(mu_);
  if (!cookie_matches || !csrf_tokens_.contains(token_sent) || form.Get("json") != "true") {
    // An unknown token sends the browser back to the sign-in page.
    headers.emplace_back("Location", DashboardURL() + "/api/auth/signin?csrf=true");
    return Reply{302, headers, ""};
  }
  // Reached only with a good CSRF token: a wrong password sent with a bad token gives the 302
  // above, not this 401.
  if (form.Get("email") != options_.dashboard_email ||
      form.Get("password") != dashboard_password_) {
    return Reply{401, headers,
                 R"({"url":")" + DashboardURL() + R"(/api/auth/error?error=CredentialsSignin"})"};
  }
  const std::string token = "session-" + std::to_string(++serial_) + "-for-the-dashboard-test";
  sessions_.insert(token);
  const std::string prefix = std::string(kSessionCookie);
  const std::string attributes(kCookieAttributes);
  switch (session_cookies_) {
    case SessionCookies::kChunked: {
      // The token "session-2-for-the-dashboard-test" has 32 characters and splits into
      // "session-2-for-th" and "e-dashboard-test"; SignedIn joins them again.
      const std::size_t half = token.size() / 2;
      headers.emplace_back("Set-Cookie", prefix + ".0=" + token.substr(0, half) + attributes);
      headers.emplace_back("Set-Cookie", prefix + ".1=" + token.substr(half) + attributes);
      break;
    }
    case SessionCookies::kSingle:
      headers.emplace_back("Set-Cookie", prefix + "=" + token + attributes);
      break;
    // Still answers 200 and keeps the session, but no cookie carries it, so a client has to look
    // for the cookie instead of trusting the status.
    case SessionCookies::kCsrfOnly:
      break;
  }
  return Reply{200, headers, R"({"url":")" + callback + R"("})"};
}

Platform::Reply Platform::SessionCheck(const Logged& request) {
  // Signed out is a 200 with an empty object here, unlike the account route with its 401.
  if (!SignedIn(request)) return JSON(Value::MakeObject());
  Value user = Value::MakeObject();
  user.Add("email", Value::String(options_.dashboard_email));
  user.Add("name", Value::String("Apotheke Süd"));
  Value v = Value::MakeObject();
  v.Add("user", std::move(user));
  v.Add("expires", Value::String(clock::FormatRFC3339(options_.clock() + std::chrono::hours(720))));
  return JSON(std::move(v));
}

Platform::Reply Platform::Account(const Logged& request) {
  if (!SignedIn(request)) return Problem(401, "not logged in");
  // Copied out under a short lock, because PharmacyRecord below locks mu_ again.
  Discovery discovery;
  {
    sync::MutexLock lock(mu_);
    discovery = discovery_;
  }
  Value v = Value::MakeObject();
  v.Add("email", Value::String(options_.dashboard_email));
  // When the account does not name the pharmacy, the member is present and null, not left out.
  v.Add("pharmacy", discovery == Discovery::kAccount ? PharmacyRecord(false) : Value());
  return JSON(std::move(v));
}

Platform::Reply Platform::StartPage(const Logged& request) {
  if (!SignedIn(request)) {
    return Reply{302, {{"Location", DashboardURL() + "/login"}}, ""};
  }
  Discovery discovery;
  {
    sync::MutexLock lock(mu_);
    discovery = discovery_;
  }
  Value context = Value::MakeObject();
  // Here the member is left out altogether for kNowhere. The id is asked for as text, so the page
  // has "7" where the account has 7.
  if (discovery != Discovery::kNowhere) context.Add("pharmacy", PharmacyRecord(true));
  Value page_props = Value::MakeObject();
  page_props.Add("pageContext", std::move(context));
  Value props = Value::MakeObject();
  props.Add("pageProps", std::move(page_props));
  Value data = Value::MakeObject();
  data.Add("props", std::move(props));
  data.Add("page", Value::String("/"));
  // The page data is JSON inside the script element; "<" never appears in
  // it unescaped, as the element's text may not hold one.
  std::string json = Text(data);
  std::string escaped;
  for (const char ch : json) {
    if (ch == '<') {
      escaped += "\\u003c";
    } else {
      escaped += ch;
    }
  }
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Dashboard</title></head>"
      "<body><div id=\"__next\"></div><script id=\"__NEXT_DATA__\" type=\"application/json\">" +
      escaped + "</script></body></html>";
  return Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(html)};
}

}  // namespace kalvento::integrations::shop::shoptest
