// Session, device-session and station tokens: any text is verified or
// refused without crashing, nothing the fuzzer writes verifies unless it is
// signed, and any payload signed with the key decodes to a session within
// the token rules or is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/auth/device_key.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/auth/token_text.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::fuzz {
namespace {

constexpr std::string_view kKey = "fuzz session key: 32 bytes or more";
constexpr std::int64_t kNow = 1700000000;

clock::Instant Now() { return clock::Instant(std::chrono::seconds(kNow)); }

struct Verifiers {
  auth::Signer session;
  auth::Signer device;
  auth::StaffSigner station;
};

const Verifiers& Fixed() {
  static const Verifiers v = [] {
    auto session = auth::NewSigner(kKey, {auth::WithClock(Now)});
    if (!session) Fail(__FILE__, __LINE__, "NewSigner", session.error().Message());
    auto device = session->ForDevice(tenant::MustParse("nord"), "ws-1");
    if (!device) Fail(__FILE__, __LINE__, "ForDevice", device.error().Message());
    auto station = auth::NewStaffSigner(kKey, {auth::WithStaffClock(Now)});
    if (!station) Fail(__FILE__, __LINE__, "NewStaffSigner", station.error().Message());
    return Verifiers{*session, *device, *station};
  }();
  return v;
}

bool ValidTimes(clock::Instant issued, clock::Instant expires, std::chrono::hours max) {
  return issued <= Now() + std::chrono::seconds(60) && expires > Now() && expires > issued &&
         expires - issued <= max;
}

void CheckSession(const errs::Result<auth::Session>& s, std::string_view token) {
  if (!s) {
    KV_FUZZ_CHECK(errs::Is(s.error(), auth::kErrUnreadableToken) ||
                      errs::Is(s.error(), auth::kErrSessionExpired),
                  token);
    return;
  }
  KV_FUZZ_CHECK(!s->subject.empty() && s->subject.size() <= 64, token);
  KV_FUZZ_CHECK(s->version != 0, token);
  KV_FUZZ_CHECK(s->scope == authz::Scope::kPlatform
                    ? s->tenant.IsZero()
                    : tenant::CheckGrammar(s->tenant.String()).has_value(),
                token);
  KV_FUZZ_CHECK(ValidTimes(s->issued_at, s->expires_at, auth::kMaxSessionLifetime), token);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const fuzz::Verifiers& v = fuzz::Fixed();
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view rest = in.Rest();

  // As a token text: nobody but this target signs under the key, so only a
  // text it signed below could verify.
  KV_FUZZ_CHECK(!v.session.Verify(rest).has_value(), rest);
  KV_FUZZ_CHECK(!v.device.Verify(rest).has_value(), rest);
  KV_FUZZ_CHECK(!v.station.Verify(rest).has_value(), rest);

  // As a payload, signed with the right key and label.
  switch (mode % 3) {
    case 0: {
      const std::string token =
          auth::internal::SignToken(auth::kSessionPrefix, fuzz::kKey, auth::labels::kSession, rest);
      fuzz::CheckSession(v.session.Verify(token), token);
      break;
    }
    case 1: {
      const std::string token = auth::internal::SignToken(
          auth::kDeviceSessionPrefix, auth::internal::DeviceKey(fuzz::kKey, "nord", "ws-1", ""),
          auth::labels::kDeviceSession, rest);
      auto s = v.device.Verify(token);
      fuzz::CheckSession(s, token);
      if (s) KV_FUZZ_CHECK(s->tenant == tenant::MustParse("nord"), token);
      break;
    }
    default: {
      const std::string token =
          auth::internal::SignToken(auth::kStationPrefix, fuzz::kKey, auth::labels::kStation, rest);
      auto s = v.station.Verify(token);
      if (!s) {
        KV_FUZZ_CHECK(errs::Is(s.error(), auth::kErrUnreadableToken) ||
                          errs::Is(s.error(), auth::kErrSessionExpired),
                      token);
        break;
      }
      KV_FUZZ_CHECK(!s->account_id.empty() && s->account_id.size() <= 64, token);
      KV_FUZZ_CHECK(tenant::CheckGrammar(s->tenant.String()).has_value(), token);
      KV_FUZZ_CHECK(fuzz::ValidTimes(s->issued_at, s->expires_at, auth::kMaxStationLifetime),
                    token);
    }
  }
  return 0;
}
