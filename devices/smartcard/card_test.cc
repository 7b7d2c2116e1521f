/*
 * Runs the card against a simulator, from connecting to signing, and checks what is sent as well
 * as what is returned. Make builds a card over a simulator and keeps a pointer to it, so tests can
 * compare the card's answers with the simulator's own counters. Where the exact commands matter, a
 * SpyTransport wraps the simulator, records what passes and reports a mode of the test's choosing.
 * The final test replaces the simulator with a transport that blocks, to show that a timed-out
 * operation and its successor never overlap.
 */
#include "devices/smartcard/card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "devices/guard.h"
#include "devices/smartcard/card_state.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "devices/smartcard/smartcard_test_support.h"
#include "devices/smartcard/status.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/ossl/x509.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {
namespace {

using fixtures::NewSim;
using fixtures::SpyTransport;

// The raw hash, 32 bytes long, which is the length Sign demands.
const std::string kDigest = ossl::SHA256("payload");

// Armed but without the hardware verification record. That is enough for simulator and fake
// transports, while a transport reporting hardware mode is still refused by Arm.
Config Live() {
  Config cfg;
  cfg.arming = Arming::kLivePINEntry;
  return cfg;
}

// The simulator belongs to the card, so sim is valid only as long as the card's state lives.
struct Rig {
  Simulator* sim;
  Card card;
};

Rig Make(SimulatorOptions opts = {}, Config cfg = Live()) {
  auto sim = NewSim(std::move(opts));
  // Taken before the move, after which the unique pointer is empty.
  Simulator* raw = sim.get();
  auto card = Card::New(std::move(sim), std::move(cfg));
  // Throws because gtest's ASSERT macros work only in functions returning void.
  if (!card) throw std::runtime_error(card.error().Message());
  return Rig{raw, std::move(*card)};
}

// Each call arms a new session, and a refusal by Arm or by the digit check comes back the same way
// as one from the card. Tests can therefore use it for every kind of failed attempt.
errs::Result<void> Verify(const Card& card, std::string_view digits) {
  KV_ASSIGN_OR_RETURN(const LiveSession session, card.Arm());
  KV_ASSIGN_OR_RETURN(const PIN pin, NewPIN(digits));
  return session.VerifyPIN(ctx::Background(), pin);
}

// Follows the intended order: probe, read the certificate, query the tries, verify the PIN, then
// sign.
TEST(Card, DefaultSimulatorWalksTheWholeRoad) {
  Rig rig = Make();
  const ctx::Context c = ctx::Background();
  ASSERT_TRUE(rig.card.Probe(c).has_value());

  auto cert = rig.card.ReadCertificate(c);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  // 0x86 belongs to the elliptic-curve file, which is tried first.
  EXPECT_EQ(cert->key_reference, 0x86);
  EXPECT_EQ(cert->common_name, "SIMULIERT - kein echter Heilberufsausweis");
  EXPECT_EQ(cert->subject,
            "CN=SIMULIERT - kein echter Heilberufsausweis,O=Kalvento Simulator,C=DE");
  EXPECT_EQ(cert->serial, "5347494e");
  EXPECT_EQ(cert->mode, devices::Mode::kSimulator);
  EXPECT_TRUE(cert->RequiresDisclosure());
  // The 37 padding bytes of the file fall away, and the fingerprint covers
  // the DER alone. The key is fresh on every run, so the DER itself may end
  // in 0xff: compare with its own re-encoding, not with the padding byte.
  auto reparsed = ossl::Certificate::ParseDER(cert->der);
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->DER(), cert->der);
  // The fingerprint is the first 16 hex digits of the hash, that is its first 8 bytes.
  EXPECT_EQ(cert->fingerprint, encoding::EncodeHex(ossl::SHA256(cert->der)).substr(0, 16));
  EXPECT_FALSE(cert->Expired(std::chrono::sys_days(std::chrono::year(2030) / 1 / 1)));
  // 2030 lies inside the validity period, so 2019 can only lie before its start: a certificate
  // that is not valid yet counts as expired too.
  EXPECT_TRUE(cert->Expired(std::chrono::sys_days(std::chrono::year(2019) / 1 / 1)));

  EXPECT_EQ(*rig.card.RemainingPINTries(c), 3);
  ASSERT_TRUE(Verify(rig.card, kSimulatorDefaultPIN).has_value());
  // Not the session that Verify used. Signing works all the same, because the verified PIN is a
  // state of the card and not of the session object.
  auto session = rig.card.Arm();
  ASSERT_TRUE(session.has_value());
  auto sig = session->Sign(c, kDigest);
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  // The 19 bytes of the marker and 32 more make 51.
  EXPECT_EQ(sig->value.size(), 51u);
  EXPECT_EQ(sig->value, SimulatedSignature(kDigest));
  EXPECT_TRUE(sig->value.starts_with(kSimulatedSignatureMarker));
  EXPECT_EQ(kSimulatedSignatureMarker.size(), 19u);
  EXPECT_EQ(sig->algorithm, "ECDSA-SHA256");
  EXPECT_TRUE(sig->RequiresDisclosure());
  // The certificate that comes with the signature has to be the one read earlier.
  EXPECT_EQ(sig->certificate.der, cert->der);
  // A verified PIN stays verified for further signatures.
  EXPECT_TRUE(session->Sign(c, kDigest).has_value());

  const devices::Descriptor d = rig.card.Descriptor();
  EXPECT_EQ(d.id, "smartcard");
  EXPECT_EQ(d.name, "eHBA-Simulator (simulierte Signatur)");
  EXPECT_EQ(d.address, "eHBA-Simulator");
  EXPECT_EQ(d.model, "eHBA G2 (STARCOS 3.4)");
  EXPECT_EQ(d.capabilities,
            (std::vector<std::string>{"read-certificate", "pin-status", "qes-signature"}));
  EXPECT_TRUE(d.Validate().has_value());
}

TEST(Card, WrongPINsCountDownAndBlock) {
  Config cfg = Live();
  // Lets the third wrong PIN spend the last try. Without it that attempt would be refused at one
  // try left, and the card would never become blocked.
  cfg.allow_final_attempt = true;
  Rig rig = Make({}, cfg);
  auto first = Verify(rig.card, "111111");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), "smartcard: PIN_WRONG (SW=63C2, 2 of 3 attempts left)");
  EXPECT_TRUE(errs::Is(first.error(), kErrWrongPIN));
  // The simulator's own counter agrees with the number in the error text: 3 tries less one.
  EXPECT_EQ(rig.sim->TriesLeft(), 2);
  EXPECT_FALSE(Verify(rig.card, "111111").has_value());
  auto third = Verify(rig.card, "111111");
  ASSERT_FALSE(third.has_value());
  // The attempt that uses up the last try is already reported as blocked, not as a wrong PIN.
  EXPECT_TRUE(errs::Is(third.error(), kErrCardBlocked));
  EXPECT_TRUE(rig.sim->Blocked());
  // Even the right PIN is refused now, before a VERIFY with data is sent.
  auto after = Verify(rig.card, kSimulatorDefaultPIN);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(errs::Is(after.error(), kErrCardBlocked));
}

// The same card with one try left is used twice, with only allow_final_attempt differing. The PIN
// is right both times, so the first refusal comes from the driver's rule and not from the card.
TEST(Card, TheLastTryNeedsAnExplicitDecision) {
  SimulatorOptions opts;
  opts.tries_left = 1;
  Rig refused = Make(opts);
  auto r = Verify(refused.card, kSimulatorDefaultPIN);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "smartcard: refusing to spend the last PIN attempt without an explicit decision: 1 "
            "of 3 left");
  // Still 1: no try was spent on the refused attempt.
  EXPECT_EQ(refused.sim->TriesLeft(), 1);

  Config cfg = Live();
  cfg.allow_final_attempt = true;
  Rig allowed = Make(opts, cfg);
  EXPECT_TRUE(Verify(allowed.card, kSimulatorDefaultPIN).has_value());
  // A correct PIN sets the counter back to its full 3.
  EXPECT_EQ(allowed.sim->TriesLeft(), 3);
}

// Each block turns on one fault in a new simulator and checks which error the caller sees, so no
// state passes from one block to the next.
TEST(Card, SimulatorOptionsShowTheirFaults) {
  const ctx::Context c = ctx::Background();
  {
    SCOPED_TRACE("ascii encoding spends no try");
    SimulatorOptions opts;
    opts.pin_encoding = PINEncoding::kASCII;
    Rig rig = Make(opts);
    auto r = Verify(rig.card, kSimulatorDefaultPIN);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kErrASCIIPINEncoding);
    // The encoding is refused before a PIN block is sent, so the counter is untouched.
    EXPECT_EQ(rig.sim->TriesLeft(), 3);
  }
  {
    SCOPED_TRACE("blocked");
    SimulatorOptions opts;
    opts.blocked = true;
    Rig rig = Make(opts);
    auto r = rig.card.RemainingPINTries(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "smartcard: PIN_BLOCKED (SW=6983)");
    EXPECT_TRUE(errs::Is(r.error(), kErrCardBlocked));
  }
  {
    SCOPED_TRACE("RSA file");
    SimulatorOptions opts;
    // With the elliptic-curve file missing, the search goes on to the RSA file, and both the key
    // reference and the algorithm name follow from that.
    opts.no_ecc_certificate = true;
    Rig rig = Make(opts);
    ASSERT_TRUE(Verify(rig.card, kSimulatorDefaultPIN).has_value());
    auto sig = rig.card.Arm()->Sign(c, kDigest);
    ASSERT_TRUE(sig.has_value()) << sig.error().Message();
    EXPECT_EQ(sig->certificate.key_reference, 0x84);
    EXPECT_EQ(sig->algorithm, "RSA-SHA256");
  }
  {
    SCOPED_TRACE("wrong card");
    SimulatorOptions opts;
    opts.wrong_card = true;
    Rig rig = Make(opts);
    // The selected flag is never set on such a card, so each of these operations tries the select
    // again and ends with the same error.
    EXPECT_EQ(rig.card.Probe(c).error(), kErrNoQESApplication);
    EXPECT_EQ(rig.card.ReadCertificate(c).error(), kErrNoQESApplication);
    EXPECT_EQ(rig.card.RemainingPINTries(c).error(), kErrNoQESApplication);
    EXPECT_EQ(Verify(rig.card, kSimulatorDefaultPIN).error(), kErrNoQESApplication);
  }
  {
    SCOPED_TRACE("card removed after one exchange");
    SimulatorOptions opts;
    // The select in Probe uses up the one exchange. The file select in ReadCertificate then fails
    // as card removed, and the Probe after it has to connect again and finds no card.
    opts.remove_card_after = 1;
    Rig rig = Make(opts);
    ASSERT_TRUE(rig.card.Probe(c).has_value());
    EXPECT_EQ(rig.card.ReadCertificate(c).error(), kErrCardRemoved);
    // The failed exchange made the card forget its connection.
    EXPECT_EQ(rig.card.Probe(c).error(), kErrNoCard);
  }
  {
    SCOPED_TRACE("garbled after two exchanges");
    SimulatorOptions opts;
    // Selecting the application and selecting the file still work; the first read is the garbled
    // one.
    opts.malformed_after = 2;
    Rig rig = Make(opts);
    auto r = rig.card.ReadCertificate(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrMalformedResponse));
  }
  {
    SCOPED_TRACE("signature before VERIFY");
    Rig rig = Make();
    // Arming opens a session but does not replace the PIN: the card itself answers 6982.
    auto r = rig.card.Arm()->Sign(c, kDigest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "smartcard: PIN_REQUIRED (SW=6982)");
    EXPECT_TRUE(errs::Is(r.error(), kErrPINRequired));
  }
  // Exactly one of the two options is set in each pass.
  for (const bool no_reader : {true, false}) {
    SCOPED_TRACE(no_reader ? "no reader" : "no card");
    SimulatorOptions opts;
    opts.no_reader = no_reader;
    opts.no_card = !no_reader;
    Rig rig = Make(opts);
    EXPECT_EQ(rig.card.Probe(c).error(), no_reader ? kErrNoReader : kErrNoCard);
  }
  SimulatorOptions five_digits;
  // The simulator holds its own PIN to the same rule as an entered one: at least six digits.
  five_digits.pin = "12345";
  auto five = NewSimulator(five_digits);
  ASSERT_FALSE(five.has_value());
  EXPECT_TRUE(errs::Is(five.error(), kErrInvalidPIN));
}

TEST(Card, ATransportErrorMakesTheNextOperationConnectAgain) {
  auto sim = NewSim();
  Simulator* raw = sim.get();
  // The spy records commands on their way to the simulator, including those the simulator then
  // fails.
  auto spy = std::make_unique<SpyTransport>(std::move(sim), devices::Mode::kFake);
  SpyTransport* spy_raw = spy.get();
  Card card = *Card::New(std::move(spy), Live());
  ASSERT_TRUE(card.Probe(ctx::Background()).has_value());
  // Dropping the simulator's connection under the card: the next exchange
  // fails and the operation after it connects and selects anew.
  ASSERT_TRUE(raw->Close().has_value());
  // This call fails because the card still believes it is connected and sends its query at once.
  // The failure clears the flags, so the same call on the next line works.
  EXPECT_EQ(card.RemainingPINTries(ctx::Background()).error(), kErrNotConnected);
  EXPECT_EQ(*card.RemainingPINTries(ctx::Background()), 3);
  const std::vector<std::string> sent = spy_raw->Sent();
  // Select from Probe, the query that failed, then select and query again. Connecting is not a
  // command and is not counted, so index 2 is the second select.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], *SelectQESCommand().Bytes());
  EXPECT_EQ(card.Descriptor().name, "eHBA-Testdouble");
}

// A file that fills its last chunk gives no short chunk to mark its end, so the driver has to ask
// once more and take the refusal as the end.
TEST(Card, AFileEndingOnAChunkBoundaryEndsAtTheRefusedRead) {
  const std::string der = *SimulatedCertificate(nullptr);
  // The simulator adds 37 bytes of padding; fill up to a multiple of 255.
  const std::size_t file = ((der.size() + 37) / 255 + 1) * 255;
  // The filler makes up what is missing. A DER of 500 bytes would have 537 with padding, so the
  // file would be 765 bytes and the filler 765 - 37 - 500 = 228.
  SimulatorOptions opts;
  opts.certificate = der + std::string(file - 37 - der.size(), '\xff');
  auto spy = std::make_unique<SpyTransport>(NewSim(opts), devices::Mode::kFake);
  SpyTransport* raw = spy.get();
  Card card = *Card::New(std::move(spy), Live());
  auto cert = card.ReadCertificate(ctx::Background());
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  // Filler and padding are both cut off again, leaving the DER alone.
  EXPECT_EQ(cert->der, der);
  EXPECT_EQ(cert->mode, devices::Mode::kFake);
  // Select QES, select the file, every full chunk, then the refused read.
  EXPECT_EQ(raw->Sent().size(), 2 + file / 255 + 1);
  // The refused read starts exactly at the end of the file. It still asks for a full 255 bytes,
  // which holds only while the file stays at least that far below the 4096-byte limit.
  EXPECT_EQ(raw->Sent().back(), *ReadBinaryCommand(static_cast<std::uint16_t>(file), 255).Bytes());
}

// Goes through the barriers one after another: Arm in dry run, a session that was never armed, the
// check inside Exchange, the hardware record and the digest length. Where a spy's record is read,
// it must be empty.
TEST(Card, ArmingProtectsEveryPINAttempt) {
  {
    SCOPED_TRACE("dry run");
    auto spy = std::make_unique<SpyTransport>(NewSim(), devices::Mode::kSimulator);
    SpyTransport* raw = spy.get();
    // A default configuration is a dry run.
    Card card = *Card::New(std::move(spy), Config{});
    auto r = card.Arm();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(),
              "smartcard: dry run \u2014 PIN entry and signing are disabled "
              "(SIGNATURE_AGENT_DRY_RUN): set Arming to LivePINEntry to allow PIN attempts");
    EXPECT_TRUE(raw->Sent().empty());
    // Only the two reading capabilities are left; qes-signature is listed for an armed card alone.
    EXPECT_EQ(card.Descriptor().capabilities.size(), 2u);
    // A never-armed session is refused before anything is sent.
    const LiveSession never;
    EXPECT_TRUE(
        errs::Is(never.VerifyPIN(ctx::Background(), *NewPIN("123456")).error(), kErrDryRun));
    EXPECT_TRUE(errs::Is(never.Sign(ctx::Background(), kDigest).error(), kErrDryRun));
  }
  {
    SCOPED_TRACE("the interlock below every operation");
    // Builds the state by hand, with its default dry-run configuration, and goes round Card and
    // LiveSession. The refusal therefore has to come from Exchange itself.
    internal::CardState state;
    auto spy = std::make_unique<SpyTransport>(NewSim(), devices::Mode::kFake);
    SpyTransport* raw = spy.get();
    state.transport = std::move(spy);
    // The block is shorter than a real one, which doesn't matter: a VERIFY with data of whatever
    // length is refused before it is encoded.
    auto r = internal::Exchange(state, ctx::Background(), VerifyPINCommand("\x26\x12\x34\x56"));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrDryRun));
    EXPECT_TRUE(raw->Sent().empty());
  }
  {
    SCOPED_TRACE("hardware reader");
    Config cfg = Live();
    Card unverified =
        *Card::New(std::make_unique<SpyTransport>(NewSim(), devices::Mode::kHardware), cfg);
    auto r = unverified.Arm();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(),
              "smartcard: this reader has not been verified against a gematik simulator: set "
              "HardwareVerification to \"ajpxqyxy-jorslvx-ttqohnt-qgbknfpns\" once that has "
              "actually happened");
    // The same armed configuration with the record added is now accepted, so the record was the
    // only thing lacking.
    cfg.hardware_verification = std::string(kHardwareVerification);
    Card verified =
        *Card::New(std::make_unique<SpyTransport>(NewSim(), devices::Mode::kHardware), cfg);
    EXPECT_TRUE(verified.Arm().has_value());
    EXPECT_EQ(verified.Descriptor().name, "eHBA am Kartenleser");
  }
  {
    SCOPED_TRACE("a short digest sends nothing");
    auto spy = std::make_unique<SpyTransport>(NewSim(), devices::Mode::kSimulator);
    SpyTransport* raw = spy.get();
    Card card = *Card::New(std::move(spy), Live());
    // The length is checked before the card is even connected and selected, so not one command
    // goes out.
    auto r = card.Arm()->Sign(ctx::Background(), std::string(20, 'x'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "smartcard: digest must be 32 bytes (SHA-256): got 20 bytes");
    EXPECT_TRUE(raw->Sent().empty());
  }
  // A null transport is reported as an error and not dereferenced.
  auto none = Card::New(nullptr, Config{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "devices: invalid descriptor: no transport");
}

// A transport whose exchanges block until released, counting how many run
// at once.
class BlockingTransport final : public Transport {
 public:
  errs::Result<void> Close() override { return {}; }
  errs::Result<void> Connect(const ctx::Context&) override { return {}; }
  // Ignores its context, like a driver call that can't be cancelled, so only the guard can free
  // the caller.
  errs::Result<std::string> Exchange(const ctx::Context&, std::string_view) override {
    sync::MutexLock lock(mu_);
    ++running_;
    // Waiting below releases mu_, so a second exchange could enter while the first is blocked. It
    // would raise this maximum to 2.
    max_running_ = std::max(max_running_, running_);
    // Counted on entry, so a call that is still blocked shows up in Calls.
    ++calls_;
    cv_.NotifyAll();
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return released_; });
    --running_;
    // The length is given because a string built from the bare literal would end at the zero byte
    // and lose SW2.
    return std::string("\x90\x00", 2);
  }
  devices::Mode Mode() const override { return devices::Mode::kFake; }
  std::string Name() const override { return "blocking"; }

  void Release() {
    sync::MutexLock lock(mu_);
    // Stays set, so exchanges that come later pass without blocking.
    released_ = true;
    cv_.NotifyAll();
  }
  int Calls() {
    sync::MutexLock lock(mu_);
    return calls_;
  }
  int MaxRunning() {
    sync::MutexLock lock(mu_);
    return max_running_;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool released_ KV_GUARDED_BY(mu_) = false;
  int running_ KV_GUARDED_BY(mu_) = 0;
  int max_running_ KV_GUARDED_BY(mu_) = 0;
  int calls_ KV_GUARDED_BY(mu_) = 0;
};

TEST(Card, ABlockedTransportTimesOutUnderTheGuard) {
  auto transport = std::make_shared<BlockingTransport>();
  // The card owns its transport; the test keeps a view for releasing it.
  struct Owned final : Transport {
    // Shared with the test, so the test can release the transport that the card now owns.
    std::shared_ptr<BlockingTransport> t;
    errs::Result<void> Close() override { return t->Close(); }
    errs::Result<void> Connect(const ctx::Context& c) override { return t->Connect(c); }
    errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view cmd) override {
      return t->Exchange(c, cmd);
    }
    devices::Mode Mode() const override { return t->Mode(); }
    std::string Name() const override { return t->Name(); }
  };
  auto owned = std::make_unique<Owned>();
  owned->t = transport;
  // A guard shorter than the default 5 s cuts the same way, sooner; the next
  // operation below waits under the same guard and is released well within it.
  Config cfg;
  cfg.timeout = std::chrono::seconds(1);
  Card card = *Card::New(std::move(owned), cfg);
  // The select that Probe sends blocks, and the guard returns after one second while the task goes
  // on holding the operation lock.
  auto r = card.Probe(ctx::Background());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "devices: operation timed out after 1s");
  EXPECT_TRUE(errs::Is(r.error(), devices::kErrTimeout));

  // The next operation waits for the abandoned one before it sends.
  std::jthread next([&] { EXPECT_TRUE(card.Probe(ctx::Background()).has_value()); });
  // Gives the second Probe time to reach the lock while staying well inside its own one-second
  // deadline.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Still only the abandoned call: the second Probe is waiting and has sent nothing.
  EXPECT_EQ(transport->Calls(), 1);
  // The abandoned select now gets its 9000 and finishes, which frees the operation lock for the
  // waiting Probe.
  transport->Release();
  // Joined before the check below, so the maximum covers both operations.
  next.join();
  EXPECT_EQ(transport->MaxRunning(), 1);
}

}  // namespace
}  // namespace kalvento::devices::smartcard
