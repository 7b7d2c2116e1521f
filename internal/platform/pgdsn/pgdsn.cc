/*
 * Reads PostgreSQL connection strings under a strict policy and rewrites them. ReadSettings holds
 * the rules: a URL with user, host and database, at most two known query keys, and verify-full TLS
 * unless the host is loopback. Parse returns its settings, WithDefaultTLS fills in a missing
 * sslmode and runs the result through it, and FromFields builds a URL and hands it to
 * WithDefaultTLS. WithoutPassword stands apart: it also takes the keyword form and does not apply
 * these rules. Refusals all give kErrUnsupportedConnection, with no word on which rule failed.
 */
#include "internal/platform/pgdsn/pgdsn.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/pgdsn/rules.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::pgdsn {
namespace {

constexpr std::size_t kMaxTextLength = 16384;
constexpr std::uint16_t kDefaultPort = 5432;
constexpr std::chrono::seconds kDefaultConnectTimeout{10};
constexpr std::uint64_t kMaxConnectTimeoutSeconds = 60;
constexpr std::string_view kSSLModeKey = "sslmode";
constexpr std::string_view kConnectTimeoutKey = "connect_timeout";
constexpr std::string_view kVerifyFull = "verify-full";
constexpr std::string_view kDisable = "disable";
constexpr std::string_view kRedacted = "[REDACTED]";

// Reads an unsigned decimal number that must not exceed `max`; leading zeros
// are allowed, a sign or any other character is not.
std::optional<std::uint64_t> ParseDecimal(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value small, so with the limits used here the multiplication
    // cannot overflow however long the input is.
    if (value > max) return std::nullopt;
  }
  return value;
}

struct QueryParams {
  std::string ssl_mode;  // "" when absent
  std::chrono::seconds connect_timeout = kDefaultConnectTimeout;
};

// Reads the URL's query; gives the accepted parameters, or nothing when the
// query is malformed, repeats a key, leaves a value empty or names any other
// key.

std::optional<QueryParams> ReadQuery(std::string_view raw_query) {
  auto [values, err] = urlx::ParseQuery(raw_query);
  if (err) return std::nullopt;
  QueryParams params;
  for (const auto& [key, list] : values) {
    // A repeated key shows up as a list of two or more values; it is refused rather than letting
    // one of them win.
    if (list.size() != 1 || list.front().empty()) return std::nullopt;
    const std::string& value = list.front();
    if (key == kSSLModeKey) {
      params.ssl_mode = value;
    } else if (key == kConnectTimeoutKey) {
      // Parsed as an 8-bit number first, then held to the tighter bound.
      std::optional<std::uint64_t> seconds = ParseDecimal(value, 255);
      if (!seconds || *seconds < 1 || *seconds > kMaxConnectTimeoutSeconds) return std::nullopt;
      params.connect_timeout = std::chrono::seconds(*seconds);
    } else {
      return std::nullopt;
    }
  }
  return params;
}

std::optional<ConnectionSettings> ReadSettings(std::string_view text) {
  // Checked before parsing, so the work done on oversized input stays bounded.
  if (text.size() > kMaxTextLength) return std::nullopt;
  errs::Result<urlx::URL> parsed = urlx::Parse(text);
  if (!parsed) return std::nullopt;
  const urlx::URL& url = *parsed;

  if (url.scheme != "postgres" && url.scheme != "postgresql") return std::nullopt;
  if (!url.opaque.empty()) return std::nullopt;
  if (!url.user || url.user->username.empty()) return std::nullopt;
  std::string host = url.Hostname();
  if (host.empty()) return std::nullopt;
  // Even an empty fragment ("#" alone) is refused.
  if (text.find('#') != std::string_view::npos || url.force_query) return std::nullopt;
  // The path must hold a slash and at least one character after it: "/" alone names no database.
  if (url.path.size() < 2 || url.path.front() != '/') return std::nullopt;
  std::string database = url.path.substr(1);

  if (!ValidHost(host)) return std::nullopt;
  if (database.find('/') != std::string::npos) return std::nullopt;
  if (url.host.find('@') != std::string::npos) return std::nullopt;
  // A host ending in a bare colon is refused here, because an empty port would otherwise be taken
  // as the default one below.
  if (url.host.back() == ':') return std::nullopt;

  const std::string_view password = url.user->password.view();
  if (HasControl(url.user->username) || HasControl(password) || HasControl(database)) {
    return std::nullopt;
  }

  std::uint16_t port = kDefaultPort;
  if (std::string digits = url.Port(); !digits.empty()) {
    std::optional<std::uint64_t> value = ParseDecimal(digits, 65535);
    // ParseDecimal caps the value at 65535, so the cast below loses nothing; port 0 is refused
    // separately.
    if (!value || *value == 0) return std::nullopt;
    port = static_cast<std::uint16_t>(*value);
  }

  std::optional<QueryParams> params = ReadQuery(url.raw_query);
  if (!params) return std::nullopt;

  // Worked out before host is moved into the settings below.
  bool loopback = LoopbackHost(host);
  std::string mode = std::move(params->ssl_mode);
  if (loopback && mode.empty()) mode = kDisable;
  // Other modes are refused for any host: "require" fails even on loopback. A remote host without
  // sslmode fails as well, since only loopback gets a default here; WithDefaultTLS adds one for
  // remote hosts beforehand.
  if (mode != kVerifyFull && !(loopback && mode == kDisable)) return std::nullopt;

  ConnectionSettings settings;
  settings.host = std::move(host);
  settings.port = port;
  settings.database = std::move(database);
  settings.user = url.user->username;
  settings.password = url.user->password;
  settings.ssl_mode = std::move(mode);
  settings.connect_timeout = params->connect_timeout;
  return settings;
}

constexpr std::string_view kPasswordKey = "password";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The keyword form: pairs "key = value" apart by blanks, a value bare (a
// backslash escapes the next character) or in single quotes (a backslash
// escapes a quote or itself). Gives the text with the password pairs cut
// out, or nothing when the text is no such list.
std::optional<std::string> KeywordsWithoutPassword(std::string_view text) {
  // Each pass of the loop reads one pair and copies it unless its key is password. For example,
  // host=db password='a b' user=x becomes host=db user=x.
  std::string out;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && IsSpace(text[i])) ++i;
  };
  skip_space();
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
    const std::string_view key = text.substr(start, i - start);
    if (key.empty()) return std::nullopt;
    skip_space();
    // A key with no equals sign after it means the text is no keyword list, so nothing at all is
    // returned rather than a partly filtered text.
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    skip_space();
    if (i < text.size() && text[i] == '\'') {
      ++i;
      for (;; ++i) {
        // The text ended inside the quotes. Where the value stops is unknown, so the list is
        // refused.
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '\\') {
          // Steps over the escaped character, so that an escaped quote does not end the value and
          // leave the rest of a password to be read as further pairs.
          if (++i >= text.size()) return std::nullopt;
        } else if (text[i] == '\'') {
          ++i;
          break;
        }
      }
    } else {
      for (; i < text.size() && !IsSpace(text[i]); ++i) {
        // A backslash with nothing after it is refused; otherwise the escaped character is
        // skipped, even a blank, and stays part of the value.
        if (text[i] == '\\' && ++i >= text.size()) return std::nullopt;
      }
    }
    // The pair is kept as written, with its quotes and escapes, so it needs no new quoting; only
    // the blanks between pairs shrink to one space.
    const std::string_view pair = text.substr(start, i - start);
    skip_space();
    // Continues rather than stops, so a repeated password pair is dropped too.
    if (key == kPasswordKey) continue;
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

}  // namespace

// Gives a fixed text instead of any field, so that printing or logging the settings, also through
// the stream operator below, does not reveal the password.
std::string ConnectionSettings::String() const { return std::string(kRedacted); }

std::ostream& operator<<(std::ostream& os, const ConnectionSettings& settings) {
  return os << settings.String();
}

errs::Result<ConnectionSettings> Parse(std::string_view text) {
  std::optional<ConnectionSettings> settings = ReadSettings(text);
  if (!settings) return errs::Fail(kErrUnsupportedConnection);
  return std::move(*settings);
}

errs::Result<std::string> WithDefaultTLS(std::string_view text) {
  if (text.size() > kMaxTextLength) return errs::Fail(kErrUnsupportedConnection);
  errs::Result<urlx::URL> parsed = urlx::Parse(text);
  if (!parsed || parsed->force_query) return errs::Fail(kErrUnsupportedConnection);
  urlx::URL url = std::move(*parsed);
  auto [query, err] = urlx::ParseQuery(url.raw_query);
  if (err) return errs::Fail(kErrUnsupportedConnection);
  // Only a missing sslmode is filled in. One that is present stays as it is, and the final check
  // refuses it if it is not acceptable.
  if (!query.Has(kSSLModeKey)) {
    query.Set(kSSLModeKey, LoopbackHost(url.Hostname()) ? kDisable : kVerifyFull);
  }
  url.raw_query = query.Encode();
  std::string out = url.String();
  // Checks the text that is actually returned, after re-encoding, which may have made it longer;
  // whatever passes here satisfied the same rules Parse applies.
  if (!ReadSettings(out)) return errs::Fail(kErrUnsupportedConnection);
  return out;
}

errs::Result<std::string> FromFields(std::string_view host, std::string_view user,
                                     std::string_view password, std::string_view database) {
  // Checked before trimming, so a line feed at either end is refused rather
  // than silently dropped.
  if (HasControl(host) || HasControl(user)) return errs::Fail(kErrUnsupportedConnection);
  urlx::URL url;
  url.scheme = "postgres";
  url.user = urlx::Userinfo{.username = std::string(textfold::TrimSpace(user)),
                            .password = ossl::SecretBytes(password),
                            .has_password = true};
  url.host = std::string(textfold::TrimSpace(host));
  url.path = "/" + std::string(database);
  return WithDefaultTLS(url.String());
}

errs::Result<std::string> WithoutPassword(std::string_view text) {
  if (text.size() > kMaxTextLength) return errs::Fail(kErrUnsupportedConnection);
  // Text without one of these URL prefixes is taken as the keyword form.
  if (!text.starts_with("postgres://") && !text.starts_with("postgresql://")) {
    std::optional<std::string> kept = KeywordsWithoutPassword(text);
    if (!kept) return errs::Fail(kErrUnsupportedConnection);
    return std::move(*kept);
  }
  errs::Result<urlx::URL> parsed = urlx::Parse(text);
  if (!parsed) return errs::Fail(kErrUnsupportedConnection);
  urlx::URL url = std::move(*parsed);
  if (url.user) {
    // Both fields are reset: the flag tells an absent password from an empty one.
    url.user->password = {};
    url.user->has_password = false;
  }
  auto [query, err] = urlx::ParseQuery(url.raw_query);
  if (err) return errs::Fail(kErrUnsupportedConnection);
  // A password may also stand in the query. The query is encoded anew only when one was removed,
  // so otherwise it stays as written.
  if (query.Has(kPasswordKey)) {
    query.Del(kPasswordKey);
    url.raw_query = query.Encode();
  }
  return url.String();
}

}  // namespace kalvento::pgdsn
