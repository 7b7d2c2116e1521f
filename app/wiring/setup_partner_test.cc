// The set-up routes' partner check and proof over the session parts'
// verification: the proof the completion asks for is exactly the
// credentials a check accepted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wiring/session_parts.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/setup/partner.h"

namespace kalvento::app::wiring {
namespace {

TEST(SetupPartnerTest, TheProofIsTheCheckOfTheSameCredentials) {
  std::vector<setup::Partner> asked;
  // The probe accepts whatever it is given and records it. A refused proof can therefore only come
  // from the verification itself, and the size of asked tells how often the probe ran.
  auto verification = std::make_shared<setup::PartnerVerification>(
      [&asked](const ctx::Context&,
               const setup::Partner& p) -> errs::Result<setup::DiscoveredPharmacy> {
        asked.push_back(p);
        return setup::DiscoveredPharmacy{.name = "Nord-Apotheke"};
      });
  const httpapi::settings::PartnerCheckFunc check = PartnerCheckOf(verification);
  const httpapi::settings::PartnerProofFunc proof = PartnerProofOf(verification);

  const apperr::Code incomplete("setup.incomplete");
  // Nothing has been checked yet, so even credentials the probe would accept are refused as
  // incomplete.
  EXPECT_TRUE(apperr::HasCode(proof("key", "https://dash.example", "a@example.org", "pw").error(),
                              incomplete));
  auto found = check(ctx::Background(), "key", "https://dash.example", "a@example.org", "pw");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(asked.size(), 1u);
  // The flat arguments must arrive in their own fields: a swap of host and email, for instance,
  // would show here.
  EXPECT_EQ(asked[0], (setup::Partner{.api_key = "key",
                                      .interim = {.host = "https://dash.example",
                                                  .email = "a@example.org",
                                                  .password = ossl::SecretBytes("pw")}}));
  auto proven = proof("key", "https://dash.example", "a@example.org", "pw");
  ASSERT_TRUE(proven) << proven.error().Message();
  EXPECT_EQ(proven->name, "Nord-Apotheke");
  // Only the password differs from the accepted credentials, and that is enough to refuse the
  // proof.
  EXPECT_TRUE(apperr::HasCode(
      proof("key", "https://dash.example", "a@example.org", "other").error(), incomplete));
  // Three proofs and one check were made, yet the probe ran once: a proof never reaches it.
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace kalvento::app::wiring
