#pragma once

// The server's own certificate authority and its one TLS leaf, and the
// rules for listen addresses, public origins, host names and ports.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/x509.h"
#include "internal/services/bootstrap/profile.h"

namespace kalvento::bootstrap {

// n bytes from the caller's random source (serial numbers).
using RandomFunc = std::function<errs::Result<std::string>(std::size_t n)>;

inline constexpr std::string_view kCACommonName = "Kalvento local server CA";
inline constexpr std::string_view kLeafCommonName = "Kalvento server";
inline constexpr int kCertificateYears = 10;

// A new CA and a leaf for the origin's host, both valid from five minutes
// before `now` for ten calendar years (nothing renews the leaf, so it lives
// as long as its CA). Keys and signatures come from the system's secure
// random source, the serial numbers from `random`. The CA key is dropped.
errs::Result<ServerListener> GenerateServerListener(std::string_view listen_addr,
                                                    std::string_view origin, clock::Instant now,
                                                    const RandomFunc& random);

// 16 bytes of `random` as a positive odd serial below 2^127.
errs::Result<std::string> ServerTLSSerial(const RandomFunc& random);

// The DER bytes of text that is exactly one PEM block of the type (1 to
// 16384 bytes, white space around it, no headers).
errs::Result<std::string> ServerTLSPEM(std::string_view pem, std::string_view type);

// A self-signed CA certificate given as exactly one PEM block.
errs::Result<ossl::Certificate> ParseServerCA(std::string_view pem);

// Whether text holds at least one PEM certificate that parses.
bool HoldsCertificate(std::string_view text);

// The host a leaf is issued for: the listen address must be host:port with
// a valid host and port and no surrounding white space, and the result is
// the public origin's host.
errs::Result<std::string> ServerListenerHost(std::string_view listen_addr, std::string_view origin);
// The host (no port, no brackets) of a bare https origin: no user, path,
// query or fragment; not an unspecified or multicast address.
errs::Result<std::string> ServerPublicOriginHost(std::string_view origin);
// An IP literal or a DNS name of ASCII labels.
bool ServerTLSHost(std::string_view host);
// 1 to 65535 written canonically.
bool ServerTLSPort(std::string_view port);

// t plus whole calendar years, keeping month, day and time of day; a day
// that does not exist in the target year carries into the next month.
clock::Instant AddCalendarYears(clock::Instant t, int years);

}  // namespace kalvento::bootstrap
