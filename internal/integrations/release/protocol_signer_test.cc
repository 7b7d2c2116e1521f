/*
 * Signs weighing protocol facts and verifies them again, for internal and for drawn releases.
 * Facts and DrawnFacts give a valid starting point, and each test changes one thing, either before
 * signing to provoke a refusal or afterwards to break verification. Expected values are built from
 * the payload form and Mac directly, so that signing is not measured only against its own
 * verification.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/crypto/signpayload/signpayload.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;
namespace wg = domain::weighing;

std::shared_ptr<const Signer> ProtocolSigner() {
  return NewSigner("0123456789abcdef0123456789abcdef").value();
}

// The masses are in milligrams: 10'050 measured against 10'000 expected is 10.05 g against 10 g.
wg::ReleaseFacts Facts() {
  return wg::ReleaseFacts{
      .order = "AB-1",
      .measured_milligrams = 10'050,
      .expected_milligrams = 10'000,
      .batch_number = "CH-1",
      .recorded_at = bp::fixtures::At("2025-03-07T09:00:00Z"),
      .signed_by = "Anna Apo",
      .signed_at = bp::fixtures::At("2025-03-07T09:30:00.123456Z"),
  };
}

// Account and drawing are added together because ProtocolPayload refuses either one without the
// other.
wg::ReleaseFacts DrawnFacts() {
  wg::ReleaseFacts f = Facts();
  f.account = bp::fixtures::PharmacistAccount();
  f.drawing = domain::signatures::fixtures::Canonical();
  return f;
}

TEST(ProtocolSignerTest, SignsInternalAndDrawnReleases) {
  auto signer = ProtocolSigner();
  auto internal = signer->SignProtocol(Facts());
  ASSERT_TRUE(internal) << internal.error().Message();
  EXPECT_EQ(internal->kind, wg::ReleaseKind::kInternalRelease);
  EXPECT_EQ(internal->payload_version, 0);
  EXPECT_EQ(internal->algorithm, "HMAC-SHA256");
  EXPECT_FALSE(internal->account);
  EXPECT_TRUE(internal->Validate());
  // The value is the MAC of the protocol form under the protocol tag.
  const std::string form =
      crypto::signpayload::Protocol{
          "AB-1", 10'050, false, 10'000, "CH-1", Facts().recorded_at, "Anna Apo", Facts().signed_at}
          .Bytes()
          .value();
  // Comparing the bytes first tells a changed payload form apart from a changed tag or key.
  EXPECT_EQ(signer->ProtocolPayload(Facts()).value(), form);
  EXPECT_EQ(internal->value, signer->Mac(kProtocolTag, form));
  EXPECT_EQ(signer->VerifyProtocol(Facts(), *internal), true);

  auto drawn = signer->SignProtocol(DrawnFacts());
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->kind, wg::ReleaseKind::kDrawn);
  EXPECT_EQ(drawn->payload_version, 2);
  EXPECT_EQ(drawn->algorithm, "HMAC-SHA256");
  EXPECT_EQ(drawn->account, DrawnFacts().account);
  EXPECT_TRUE(drawn->Validate());
  // The drawn payload carries the plain form unchanged under "protocol", so both kinds cover the
  // same weighing facts.
  EXPECT_NE(signer->ProtocolPayload(DrawnFacts())->find(R"("protocol":)" + form),
            std::string::npos);
  EXPECT_EQ(signer->VerifyProtocol(DrawnFacts(), *drawn), true);
}

TEST(ProtocolSignerTest, RefusesWhatCannotBeSigned) {
  auto signer = ProtocolSigner();
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(wg::ReleaseFacts&);
  };
  const Case cases[] = {
      {"account without drawing", [](wg::ReleaseFacts& f) { f.drawing.reset(); }},
      {"drawing without account", [](wg::ReleaseFacts& f) { f.account.reset(); }},
      {"role neither admin nor pharmacist",
       [](wg::ReleaseFacts& f) { f.account->role = bp::AccountRole::kUnknown; }},
      {"tenant not an identifier", [](wg::ReleaseFacts& f) { f.account->tenant = "Nord!"; }},
      {"drawing not a picture", [](wg::ReleaseFacts& f) { f.drawing->image = "aGVsbG8="; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh facts that would sign, so the single change is what causes the
    // refusal.
    wg::ReleaseFacts f = DrawnFacts();
    c.change(f);
    auto signed_ = signer->SignProtocol(f);
    ASSERT_FALSE(signed_);
    EXPECT_TRUE(errs::Is(signed_.error(), kErrNothingToSign)) << signed_.error().Message();
  }
  // The payload form's own errors come through unchanged.
  wg::ReleaseFacts heavy = Facts();
  // One milligram over 10 kg; the error must be the payload form's and not kErrNothingToSign.
  heavy.measured_milligrams = 10'000'001;
  EXPECT_TRUE(
      errs::Is(signer->SignProtocol(heavy).error(), crypto::signpayload::kErrWeightOutOfRange));
}

TEST(ProtocolSignerTest, VerifiesOnlyWhatWasSigned) {
  auto signer = ProtocolSigner();
  const wg::Release internal = signer->SignProtocol(Facts()).value();
  const wg::Release drawn = signer->SignProtocol(DrawnFacts()).value();

  // The value is still the right MAC, but an internal release must have version 0, so the answer
  // is false before any MAC is compared.
  wg::Release versioned = internal;
  versioned.payload_version = 2;
  EXPECT_EQ(signer->VerifyProtocol(Facts(), versioned), false);

  wg::ReleaseFacts later = DrawnFacts();
  // The moment in the release no longer equals the one in the facts, which a drawn release is
  // checked for ahead of its MAC.
  later.signed_at += std::chrono::seconds(1);
  EXPECT_EQ(signer->VerifyProtocol(later, drawn), false);

  wg::ReleaseFacts other_mass = Facts();
  // Here the fields agree and the MAC decides: 10'051 mg gives another payload than the signed
  // 10'050.
  other_mass.measured_milligrams += 1;
  EXPECT_EQ(signer->VerifyProtocol(other_mass, internal), false);

  // The value would still match, yet a foreign kind is an error and not false, so a caller can
  // tell "not mine to judge" from "does not hold".
  wg::Release qes = internal;
  qes.kind = wg::ReleaseKind::kQESHBA;
  auto judged = signer->VerifyProtocol(Facts(), qes);
  ASSERT_FALSE(judged);
  EXPECT_TRUE(errs::Is(judged.error(), kErrWrongKind));
  EXPECT_EQ(judged.error().Message(),
            "release: this verifier does not judge signatures of that kind: qes-hba");
}

TEST(ProtocolSignerTest, UnweighedInternalReleaseSignedWithZeroMassStands) {
  auto signer = ProtocolSigner();
  wg::ReleaseFacts unweighed = Facts();
  unweighed.unweighed = true;
  unweighed.measured_milligrams = 0;
  wg::ReleaseFacts as_zero = unweighed;
  as_zero.unweighed = false;
  const std::string zero_form = signer->ProtocolPayload(as_zero).value();
  // Makes sure the two forms really differ, 0 here and null below; otherwise the check with the
  // replaced value would prove nothing.
  ASSERT_NE(zero_form.find(R"("measuredGrams":0,)"), std::string::npos);
  EXPECT_NE(signer->ProtocolPayload(unweighed)->find(R"("measuredGrams":null,)"),
            std::string::npos);

  wg::Release internal = signer->SignProtocol(unweighed).value();
  EXPECT_EQ(signer->VerifyProtocol(unweighed, internal), true);
  // The first comparison, over the null form, now fails, and the retry with mass 0 accepts the
  // value.
  internal.value = signer->Mac(kProtocolTag, zero_form);
  EXPECT_EQ(signer->VerifyProtocol(unweighed, internal), true);

  wg::ReleaseFacts drawn_unweighed = DrawnFacts();
  drawn_unweighed.unweighed = true;
  drawn_unweighed.measured_milligrams = 0;
  wg::ReleaseFacts drawn_zero = drawn_unweighed;
  drawn_zero.unweighed = false;
  wg::Release drawn = signer->SignProtocol(drawn_unweighed).value();
  EXPECT_EQ(signer->VerifyProtocol(drawn_unweighed, drawn), true);
  drawn.value = signer->Mac(kProtocolTag, signer->ProtocolPayload(drawn_zero).value());
  // Account, drawing, signer and moment all agree, so only the zero-mass form is at fault: the
  // retry is closed to drawn releases.
  EXPECT_EQ(signer->VerifyProtocol(drawn_unweighed, drawn), false);
}

}  // namespace
}  // namespace kalvento::integrations::release
