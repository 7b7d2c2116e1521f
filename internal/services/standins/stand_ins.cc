#include "internal/services/standins/stand_ins.h"

#include "internal/kernel/config/small_file.h"
#include "internal/platform/format/format.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::standins {

namespace {

constexpr std::string_view kRootsVariable = "KALVENTO_STAND_IN_ROOTS_FILE";
constexpr std::string_view kKeysVariable = "KALVENTO_STAND_IN_ACCOUNT_KEYS";
// A certificate bundle of a few roots.
constexpr std::size_t kMaxRootsBytes = 64 * 1024;

// The dot is part of the suffix, so "Shop.TEST" and plain "test" match while "mytest" does not.
bool UnderTest(std::string_view host) {
  const std::string h = textfold::Lower(host);
  return h == "test" || h.ends_with(".test");
}

netaddr::Addr Loopback() { return netaddr::Addr::From4({127, 0, 0, 1}); }

errs::Error Problem(std::string_view what) {
  return errs::Errorf("app: the stand-ins are unusable: %s", what);
}

}  // namespace

errs::Result<std::optional<StandIns>> StandInsFromEnvironment(const config::Lookup& lookup,
                                                              bool production) {
  const std::optional<std::string> roots_file = config::Get(lookup, kRootsVariable);
  const std::optional<std::string> keys = config::Get(lookup, kKeysVariable);
  const bool has_roots = roots_file && !textfold::TrimSpace(*roots_file).empty();
  const bool has_keys = keys && !textfold::TrimSpace(*keys).empty();
  if (!has_roots && !has_keys) return std::nullopt;
  // Checked before the pair rule, so a single setting in production already gets the production
  // refusal.
  if (production) return errs::Fail(Problem("stand-ins are never trusted in production"));
  if (!has_roots || !has_keys) {
    return errs::Fail(
        Problem(format::Sprintf("%s and %s are set together", kRootsVariable, kKeysVariable)));
  }
  auto pem = config::ReadSmallFile(std::string(textfold::TrimSpace(*roots_file)), kMaxRootsBytes);
  if (!pem) return errs::Fail(errs::Errorf("%w: %w", Problem(kRootsVariable), pem.error()));
  auto roots = httpx::CertPool::FromPEM(*pem);
  if (!roots) return errs::Fail(errs::Errorf("%w: %w", Problem(kRootsVariable), roots.error()));
  // The blank check trimmed only a temporary; the parser gets the key text exactly as it was set.
  auto set = accounts::ParseKeySet(*keys);
  if (!set) return errs::Fail(errs::Errorf("%w: %w", Problem(kKeysVariable), set.error()));
  if (set->IsEmpty()) return errs::Fail(Problem("the account stand-in names no signing key"));
  return StandIns{.roots = std::move(*roots), .account_keys = std::move(*set)};
}

transport::Transport StandInTransport(const StandIns& stand_ins) {
  transport::ResolveFunc resolve =
      [](const ctx::Context&, std::string_view host) -> errs::Result<std::vector<netaddr::Addr>> {
    if (UnderTest(host)) return std::vector<netaddr::Addr>{Loopback()};
    return errs::Fail(errs::Errorf("app: %q is not a stand-in's name", host));
  };
  transport::ReachableFunc reachable = [](const netaddr::Addr& ip) {
    return ip.Unmap() == Loopback();
  };
  return transport::Transport::New(std::move(resolve), std::move(reachable), stand_ins.roots);
}

clock::Instant StandInPacing::Now() {
  sync::MutexLock lock(mu_);
  return clock::Now() + skipped_;
}

// A cancelled context fails before the clock moves. Otherwise the wait is added to the offset at
// once: after a wait of 5 seconds, Now reads 5 seconds further on. Waits of several tasks add up,
// and a zero or negative wait changes nothing, so the offset never shrinks.
errs::Error StandInPacing::Sleep(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (errs::Error done = c.Err()) return done;
  sync::MutexLock lock(mu_);
  if (d > d.zero()) skipped_ += d;
  return {};
}

std::unique_ptr<const transport::Transport> StandInWayOut(const StandIns& stand_ins) {
  return std::make_unique<const transport::Transport>(StandInTransport(stand_ins));
}

}  // namespace kalvento::standins
