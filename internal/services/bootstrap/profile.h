#pragma once

// The installation profile (runtime.sealed): a server with its database and
// TLS listener, or a workstation attached to a server. Its parts carry
// secrets (a database password, a private key, a device token), so their
// text forms never show their contents.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/x509.h"

namespace kalvento::bootstrap {

inline constexpr std::string_view kRoleServer = "server";
inline constexpr std::string_view kRoleDesktop = "desktop";
inline constexpr std::string_view kModeNetwork = "network";

inline constexpr std::string_view kProfileFile = "runtime.sealed";
inline constexpr std::int64_t kProfileFileCap = 131072;
inline constexpr std::size_t kProfilePlaintextCap = 65536;

bool ValidRole(std::string_view role);

// A workstation's server.
struct ServerConnection {
  bool demo = false;
  std::string origin;
  // PEM text of the server's own certificate authority; may be empty.
  std::string ca_certificate;
  std::string device_token;

  std::string String() const { return "bootstrap.ServerConnection(redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const ServerConnection& c) {
    return os << c.String();
  }
  friend bool operator==(const ServerConnection&, const ServerConnection&) = default;
};

// A server's database.
struct PostgresConnection {
  std::string dsn;

  std::string String() const { return "bootstrap.PostgresConnection(redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const PostgresConnection& c) {
    return os << c.String();
  }
  friend bool operator==(const PostgresConnection&, const PostgresConnection&) = default;
};

// The checked TLS material of a listener: the leaf alone, its key and the
// parsed leaf.
struct TLSCertificate {
  std::string certificate_pem;
  ossl::SecretBytes private_key_pem;
  ossl::Certificate leaf;
};

// A server's TLS listener for workstations, made once by
// GenerateServerListener (server_tls.h).
struct ServerListener {
  std::string listen_addr;
  std::string origin;
  std::string certificate_pem;
  std::string private_key_pem;
  std::string ca_certificate_pem;

  // The TLS 1.3 server configuration serving the leaf alone; the material
  // must be valid at `now`, which must not be the zero instant.
  errs::Result<httpx::TLSConfig> TLSConfig(clock::Instant now) const;
  // Checks the stored material at `at`; at the zero instant, at the leaf's
  // start of validity, so expired material still passes.
  errs::Result<TLSCertificate> Certificate(clock::Instant at) const;

  std::string String() const { return "bootstrap.ServerListener(redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const ServerListener& l) {
    return os << l.String();
  }
  friend bool operator==(const ServerListener&, const ServerListener&) = default;
};

struct Profile {
  std::int64_t version = 0;
  std::string role;
  std::string mode;
  std::optional<ServerConnection> connection;
  std::optional<PostgresConnection> postgres;
  std::optional<ServerListener> listener;

  // kErrInvalidProfile unless the parts fit the version, role and mode.
  errs::Result<void> Validate() const;

  // "bootstrap(version=1 role=server mode= secrets=redacted)".
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Profile& p) { return os << p.String(); }
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Whether a workstation's server connection is usable: an https origin
// with a host (path empty or "/"), a device token of 32 to 4096 printable
// ASCII characters, and an optional CA text holding a certificate.
bool ValidServerConnection(const ServerConnection& connection);

// The compact JSON of the profile, and its strict reading (unknown members
// refused, one object only, the result validated and of the role given).
errs::Result<std::string> EncodeProfile(const Profile& profile);
errs::Result<Profile> DecodeProfile(std::string_view plaintext);

// Sealing under the master key for the profile's role, and opening for a
// role; every failure is kErrInvalidProfile.
errs::Result<std::string> Seal(std::string_view master_key, const Profile& profile);
errs::Result<Profile> Unseal(std::string_view master_key, std::string_view role,
                             std::string_view sealed);

// The profile file, created once and read as a private file. Failures of
// the file itself (kErrKeyMissing, kErrKeyExists, ...) pass unchanged.
errs::Result<void> CreateFile(std::string_view path, std::string_view master_key,
                              const Profile& profile);
errs::Result<Profile> LoadFile(std::string_view path, std::string_view master_key,
                               std::string_view role);

}  // namespace kalvento::bootstrap
