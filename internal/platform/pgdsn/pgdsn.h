#pragma once

// PostgreSQL connection strings of a server installation. One rule set for
// the texts that are sealed in the installation records: only the URL form
// ("postgres://user:password@host:port/database?sslmode=..."), either with
// fully verified TLS or, for a database on this machine only, without TLS.
// Every refusal is the one failure kErrUnsupportedConnection and never says
// which rule was broken, because the text may carry a password.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::pgdsn {

inline const errs::Error kErrUnsupportedConnection =
    errs::New("postgres: unsupported sealed connection settings");
// The same failure under the name the installation records use.
inline const errs::Error& kErrUnsupportedSettings = kErrUnsupportedConnection;

// The settings read from an accepted connection string. Holds the password,
// so its text forms print only a fixed redaction marker.
struct ConnectionSettings {
  std::string host;  // without port and without IPv6 brackets
  std::uint16_t port = 0;
  std::string database;        // never empty when accepted
  std::string user;            // never empty when accepted
  ossl::SecretBytes password;  // empty when the text gives none
  std::string ssl_mode;        // "verify-full" or "disable"
  std::chrono::seconds connect_timeout{0};

  // The fixed redaction marker, whatever the fields hold.
  std::string String() const;

  friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

// Writes only the redaction marker.
std::ostream& operator<<(std::ostream& os, const ConnectionSettings& settings);

// Validates a connection string and splits it into its settings: port 5432,
// connect timeout 10 seconds and, for a loopback host, TLS mode "disable" when
// the text names none.
errs::Result<ConnectionSettings> Parse(std::string_view text);

// Builds the connection string from the fields an administrator enters. The
// host may carry ":port" (an IPv6 literal in brackets); blanks around host and
// user are dropped; the TLS mode is defaulted as by WithDefaultTLS.
errs::Result<std::string> FromFields(std::string_view host, std::string_view user,
                                     std::string_view password, std::string_view database);

// Adds "sslmode" when the text names none ("disable" for a loopback host,
// else "verify-full"), writes the URL back in canonical form and checks it
// with Parse. An existing mode is never changed.
errs::Result<std::string> WithDefaultTLS(std::string_view text);

// The connection string without its password, for showing it: in the URL
// form ("postgres://" or "postgresql://") the userinfo password and any
// "password" query parameter are removed; in the keyword form
// ("host=db password='x y'") every "password" pair is removed. A text that
// reads as neither fails with kErrUnsupportedConnection; an empty text stays
// empty. No other rule of Parse is applied.
errs::Result<std::string> WithoutPassword(std::string_view text);

}  // namespace kalvento::pgdsn
