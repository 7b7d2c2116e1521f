#pragma once

// The checks and rewrites of the guarded client as plain functions: target
// checks, address checks, limits, header and method normalisation and the
// redirect rules.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/transport/transport.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::transport {

// An https URL of at most kMaxURLBytes without user information; any host
// and port (the host is judged by PublicAddresses).
errs::Result<urlx::URL> ParseTarget(std::string_view text);

// The addresses of the target's host, each of which passed `reachable`,
// with IPv4-mapped addresses turned into IPv4. Refused host names
// ("localhost", "*.localhost", "*.local", "*.internal", "*.lan"), a host
// without addresses and a single unreachable address fail with
// kErrNotPublic; a fault of `resolve` is returned unchanged. An IP literal
// is not resolved.
errs::Result<std::vector<netaddr::Addr>> PublicAddresses(const ctx::Context& c,
                                                         const urlx::URL& url,
                                                         const ResolveFunc& resolve,
                                                         const ReachableFunc& reachable);

// "https://" + host in lower case + ":port" unless the port is empty or 443.
std::string OriginOf(const urlx::URL& url);

// The target a redirect's Location leads to from `current`.
errs::Result<urlx::URL> NextTarget(const urlx::URL& current, std::string_view location);

std::int64_t ClampRedirects(std::int64_t n);
std::int64_t ClampResponseBytes(std::int64_t n);
std::chrono::nanoseconds ClampTimeout(std::chrono::nanoseconds d);

// Trimmed, upper case, "GET" when empty.
std::string NormalizedMethod(std::string_view method);
// A copy without the headers that are always dropped.
httpx::Header NormalizedHeader(const httpx::Header& header);
// A copy with only the headers kept when a redirect crosses origins.
httpx::Header CrossOriginHeader(const httpx::Header& header);

bool IsRedirectStatus(int status);
// The method of the next hop after a redirect with `status`.
std::string RedirectedMethod(int status, const std::string& method);

}  // namespace kalvento::transport
