/*
 * Drives the simulated card through its PIN rules, its signatures and its construction checks. The
 * card tests hand in a fault function that reads a local variable, so assigning that variable
 * decides how the next call behaves. Because the count and the block live in the card, the order
 * of calls within a test matters.
 */
#include "internal/integrations/release/simulator.h"

#include <gtest/gtest.h>

#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/qes_verifier.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;

// A fixed key of 32 characters, so separately made signers share the same key.
std::shared_ptr<const Signer> SimulatorTestSigner() {
  return NewSigner(std::string(32, 's')).value();
}

clock::Instant SimulatorNow() { return std::chrono::system_clock::now(); }

TEST(SimulatorTest, ThreeWrongPINsBlockTheCardForGood) {
  Fault next = Fault::kPINRefused;
  // The lambda captures next by reference: later assignments reach the card, and next must outlive
  // it.
  const auto sim = NewSimulator(SimulatorNow, SimulatorTestSigner(), [&] { return next; }).value();
  const auto c = ctx::Background();
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrPINRefused));
  EXPECT_EQ(sim->RemainingPINAttempts(), 2);
  // The holder's name is asked without a PIN and counts nothing.
  EXPECT_EQ(sim->SignerName(c), std::string(kSimulatedSignerName));
  // The count goes from 1 to 2 here and is still a refusal; the next call makes it 3, which
  // reaches the limit and blocks.
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrPINRefused));
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrCardBlocked));
  next = Fault::kNone;
  // The fault is gone, but the block is checked before the fault, so a right PIN no longer helps.
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrCardBlocked));
  EXPECT_TRUE(errs::Is(sim->SignerName(c).error(), kErrCardBlocked));
  EXPECT_TRUE(sim->Blocked());
  EXPECT_EQ(sim->RemainingPINAttempts(), 0);
}

TEST(SimulatorTest, ARightPINResetsTheCount) {
  Fault next = Fault::kPINRefused;
  const auto sim = NewSimulator(SimulatorNow, SimulatorTestSigner(), [&] { return next; }).value();
  const auto c = ctx::Background();
  // Two refusals bring the count to 2, one short of the block, so the success that follows has
  // something to reset.
  EXPECT_FALSE(sim->SignRelease(c, "p"));
  EXPECT_FALSE(sim->SignRelease(c, "p"));
  next = Fault::kNone;
  EXPECT_TRUE(sim->SignRelease(c, "p"));
  EXPECT_EQ(sim->RemainingPINAttempts(), 3);
  next = Fault::kNoCard;
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrNoCard));
  EXPECT_TRUE(errs::Is(sim->SignerName(c).error(), kErrNoCard));
  next = Fault::kPINAborted;
  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "p").error(), kErrPINCancelled));
  // Neither the missing card nor the cancelled entry was counted, so 3 - 0 = 3 tries are left.
  EXPECT_EQ(sim->RemainingPINAttempts(), 3);
}

TEST(SimulatorTest, SignsVerifiablyWithNumberedSerials) {
  Fault next = Fault::kNone;
  const auto signer = SimulatorTestSigner();
  const auto sim = NewSimulator(SimulatorNow, signer, [&] { return next; }).value();
  const auto c = ctx::Background();
  next = Fault::kNoSignature;
  // A withheld signature is still a success; only the empty value shows it.
  auto withheld = sim->SignRelease(c, "payload");
  ASSERT_TRUE(withheld);
  EXPECT_TRUE(withheld->value.empty());
  next = Fault::kNone;
  auto first = sim->SignRelease(c, "payload").value();
  auto second = sim->SignRelease(c, "payload").value();
  ASSERT_TRUE(first.certificate && second.certificate);
  // The withheld call before drew no serial, so the first real signature gets 1, padded to nine
  // digits.
  EXPECT_EQ(first.certificate->serial, "sim-000000001");
  EXPECT_EQ(second.certificate->serial, "sim-000000002");
  EXPECT_EQ(first.certificate->subject, "CN=Simulated eHBA,OU=Dry run,O=Kalvento");
  EXPECT_FALSE(first.certificate->chain.has_value());
  EXPECT_EQ(first.algorithm, "SIMULATED-HMAC-SHA256");
  EXPECT_EQ(first.container, bp::SignatureContainer::kSimulated);
  EXPECT_EQ(first.signer_name, "Simulated eHBA");

  // The verifier gets the same signer as the card, since a MAC can only be checked with the key
  // that made it.
  const auto verifier = NewQESVerifier(signer, {.simulated = true}).value();
  bp::Signature s{.kind = bp::SignatureKind::kQESHBA, .value = first.value};
  EXPECT_EQ(verifier->Verify("payload", s), true);
  // One changed letter in the payload gives a plain false, not an error.
  EXPECT_EQ(verifier->Verify("payloaD", s), false);

  EXPECT_TRUE(errs::Is(sim->SignRelease(c, "").error(), kErrNothingToSign));
  auto [ended, cancel] = ctx::WithCancel(c);
  cancel();
  EXPECT_FALSE(sim->SignRelease(ended, "payload"));
}

TEST(SimulatorTest, NeedsClockAndSigner) {
  // The message is compared in full, so it also pins the text of the wrapped configuration error.
  EXPECT_EQ(NewSimulator(nullptr, SimulatorTestSigner()).error().Message(),
            "release: unusable configuration: the simulated card needs a clock");
  EXPECT_TRUE(errs::Is(NewSimulator(SimulatorNow, nullptr).error(), kErrUnusableConfiguration));
  EXPECT_EQ(String(Fault::kPINRefused), "pin_refused");
}

}  // namespace
}  // namespace kalvento::integrations::release
