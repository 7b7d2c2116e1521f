#pragma once

// The runtime configuration that start-up hands to the composition root: the
// process configuration plus what the installation adds (its bootstrap
// directory, whether it belongs to one user account, and at most one
// installation state). Every accessor is a pure function of the record.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/config/config.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::app::startup {

inline const errs::Error kErrNetworkResponseLimit =
    errs::New("networkclient: an explicit positive response limit is required");

// A paired workstation's server: the connection document's facts (origin,
// the server's own CA, the demonstration flag), the device token the
// workstation was enrolled with, and the most it takes of one answer.
struct NetworkConnection {
  bootstrap::ServerConnectionDocument document{};
  ossl::SecretBytes device_token{};
  std::int64_t response_limit = 0;
};

class Config {
 public:
  Config() = default;
  explicit Config(config::Config inner) : inner_(std::move(inner)) {}

  // Building the record at start-up.
  void SetBootstrapDirectory(std::string dir) { bootstrap_directory_ = std::move(dir); }
  void SetPrivateUser(bool on) { private_user_ = on; }
  // Attaches the workstation's server connection with its own copy of the
  // certificate: only a usable connection (https origin, device token, CA
  // text holding certificates when given) and a positive limit; otherwise
  // the configuration is left as it was. A server's configuration that
  // carries one is refused by the server's start.
  errs::Result<void> WithNetworkConnection(bool demo, std::string_view origin,
                                           std::string_view ca_certificate_pem,
                                           const ossl::SecretBytes& device_token,
                                           std::int64_t response_limit);
  void SetNativeServer(bootstrap::ServerListener listener) { native_server_ = std::move(listener); }
  void SetRecovery(bootstrap::ServerRecovery recovery) { recovery_ = std::move(recovery); }

  const std::string& BootstrapDirectory() const { return bootstrap_directory_; }
  const config::Config& Inner() const { return inner_; }
  const std::optional<NetworkConnection>& Network() const { return network_; }
  const std::optional<bootstrap::ServerListener>& NativeServer() const { return native_server_; }
  const std::optional<bootstrap::ServerRecovery>& Recovery() const { return recovery_; }

  bool PersonalInstallation() const { return private_user_; }
  // The native listener's address when one is set, else the configured one.
  std::string ListenAddr() const;
  // Where the server itself reaches its listener: the configured address
  // with an unspecified or empty host replaced by 127.0.0.1.
  std::string ProbeAddr() const;
  std::int64_t LogLevel() const { return inner_.log_level; }
  const std::string& LogDir() const { return inner_.log_dir; }
  const std::string& DataDir() const { return inner_.data_dir; }
  bool MasterKeyEphemeral() const { return inner_.master_key_ephemeral; }
  bool IsProduction() const { return inner_.env.IsProduction(); }
  const std::string& DatabaseAppRole() const { return inner_.database.app_role; }
  // Empty when no public origin is configured.
  std::string PublicOrigin() const;
  // "postgres(<redacted DSN>, maxOpen=N)".
  std::string DatabaseSummary() const { return inner_.database.String(); }
  std::string String() const { return inner_.String(); }
  // A copy with another configured listen address; the native listener, if
  // any, stays and keeps deciding ListenAddr.
  Config WithListenAddr(std::string addr) const;

 private:
  std::string bootstrap_directory_;
  bool private_user_ = false;
  config::Config inner_;
  std::optional<NetworkConnection> network_;
  std::optional<bootstrap::ServerListener> native_server_;
  std::optional<bootstrap::ServerRecovery> recovery_;
};

}  // namespace kalvento::app::startup
