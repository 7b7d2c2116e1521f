#pragma once

// The security steps of a configuration load: where the master key comes
// from, and whether and how the listener may face the network.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/config/reading.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::config {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal
  std::string port;
};
// Splits "host:port", "[v6]:port" and ":port"; nothing when the text has no
// port or misplaced colons or brackets.
std::optional<HostPort> SplitHostPort(std::string_view text);

// An IP address written without a zone.
std::optional<netaddr::Addr> ParseIP(std::string_view text);

struct MasterKeySource {
  ossl::SecretBytes key;
  bool ephemeral = false;
  std::string file;  // only when the key file passed the privacy check
  bool group_readable = false;
};
MasterKeySource LoadMasterKey(const Lookup& lookup, Environment env, Problems& problems);

// 64 hexadecimal digits or 44 characters of padded standard base64 for 32
// bytes; the failure is a problem message.
errs::Result<ossl::SecretBytes> DecodeMasterKey(std::string_view text);

// The absent error when nobody outside the owner (and the group, reading)
// can touch the file; otherwise a problem message naming the fix.
errs::Error KeyFileIsPrivate(const std::string& path);
bool GroupCanRead(const std::string& path);

struct NetworkExposure {
  bool allow_non_loopback = false;
  std::string device_token;
};
NetworkExposure LoadNetworkExposure(const Lookup& lookup, std::string_view listen_addr,
                                    Problems& problems);

// The absent error for a token that may guard the device routes; otherwise
// the reason it may not.
errs::Error ValidateDeviceToken(std::string_view token);

// Whether a "host:port" listener is bound to the loopback interface only.
bool IsLoopbackAddr(std::string_view addr);

}  // namespace kalvento::config
