#include "internal/integrations/cardstation/station.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::cardstation {
namespace {

namespace sc = devices::smartcard;

// The fault code of a result, "ok" without a failure.
template <class T>
std::string CodeOf(const errs::Result<T>& r) {
  if (r) return "ok";
  const std::optional<apperr::Error> fault = apperr::From(r.error());
  return fault ? std::string(fault->code().String()) : "raw: " + r.error().Message();
}

config::ReleaseConfig Kind(std::string kind, std::string dry_run = "", bool verified = false) {
  config::ReleaseConfig release;
  release.card_station = std::move(kind);
  release.card_station_dry_run = std::move(dry_run);
  release.card_reader_verified = verified;
  return release;
}

// A station over a simulator with the given faults, presenting the
// simulator's built-in PIN as the simulated station does.
std::shared_ptr<CardStation> Simulated(sc::SimulatorOptions opts) {
  auto sim = sc::NewSimulator(std::move(opts));
  EXPECT_TRUE(sim) << sim.error().Message();
  sc::Config cfg;
  cfg.arming = sc::Arming::kLivePINEntry;
  auto card = sc::Card::New(std::move(*sim), std::move(cfg));
  EXPECT_TRUE(card) << card.error().Message();
  return std::make_shared<CardStation>(std::move(*card), true,
                                       ossl::SecretBytes(sc::kSimulatorDefaultPIN));
}

TEST(CardStationTest, TheKindChoosesTheStation) {
  struct Case {
    const char* name;
    std::string kind;
    std::string want;  // "none", "pcsc", "simulated" or the error
  };
  const Case cases[] = {
      {"unset", "", "none"},
      {"off in any case", "Off", "none"},
      {"pcsc with blanks", " PCSC ", "pcsc"},
      {"simulated", "simulated", "simulated"},
      {"anything else", "usb",
       R"(app: "usb" is not a card station this server can open (off, simulated, pcsc))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = OpenCardStation(Kind(c.kind));
    std::string got;
    if (!opened) {
      got = opened.error().Message();
    } else if (*opened == nullptr) {
      got = "none";
    } else {
      got = (*opened)->Descriptor().simulated ? "simulated" : "pcsc";
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(CardStationTest, AReaderSignsOnlyArmedAndVerified) {
  struct Case {
    const char* name;
    std::string dry_run;
    bool verified;
    bool dry;
  };
  const Case cases[] = {
      {"switch unset", "", true, true},
      {"switch not 0", "1", true, true},
      {"armed, reader not verified", "0", false, true},
      {"armed and verified", " 0 ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto station = OpenCardStation(Kind("pcsc", c.dry_run, c.verified));
    ASSERT_TRUE(station && *station != nullptr);
    const domain::qes::StationDescriptor d = (*station)->Descriptor();
    EXPECT_FALSE(d.simulated);
    EXPECT_EQ(d.dry_run, c.dry);
    // Refused before any reader is asked.
    if (c.dry) {
      EXPECT_EQ(CodeOf((*station)->Sign(ctx::Background(), "x")), "signature.dry_run_active");
    }
  }
}

TEST(CardStationTest, AReaderWithoutTheCardServiceIsUnsupported) {
  // Points the card library at a service that is not there; this binary
  // asks no other card service.
  ::setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/kalvento-test/pcscd.comm", 1);
  auto station = OpenCardStation(Kind("pcsc", "0", true));
  ASSERT_TRUE(station && *station != nullptr);
  EXPECT_EQ(CodeOf((*station)->Probe(ctx::Background())), "signature.station_unsupported");
  EXPECT_EQ(CodeOf((*station)->Identify(ctx::Background())), "signature.station_unsupported");
}

TEST(CardStationTest, TheSimulatedStationIdentifiesAndSigns) {
  auto opened = OpenCardStation(Kind("simulated", "1"));
  ASSERT_TRUE(opened && *opened != nullptr);
  CardStation& station = **opened;
  const domain::qes::StationDescriptor d = station.Descriptor();
  EXPECT_TRUE(d.simulated);
  EXPECT_TRUE(d.dry_run);
  const ctx::Context c = ctx::Background();
  EXPECT_TRUE(station.Probe(c));
  auto card = station.Identify(c);
  ASSERT_TRUE(card) << card.error().Message();
  EXPECT_FALSE(card->subject.empty());
  EXPECT_FALSE(card->serial.empty());
  ASSERT_EQ(card->chain.size(), 1u);
  EXPECT_TRUE(encoding::kStdBase64.DecodeStrict(card->chain[0]));
  auto signature = station.Sign(c, "payload");
  ASSERT_TRUE(signature) << signature.error().Message();
  EXPECT_EQ(signature->algorithm, "ECDSA-SHA256");
  EXPECT_EQ(signature->value,
            encoding::kStdBase64.Encode(sc::SimulatedSignature(ossl::SHA256("payload"))));
}

TEST(CardStationTest, CardFailuresReachTheRoutesAsSignatureFaults) {
  struct Case {
    const char* name;
    std::function<void(sc::SimulatorOptions&)> card;
    std::string probe, sign;
  };
  const Case cases[] = {
      {"another PIN than the one presented", [](auto& o) { o.pin = "112233"; }, "ok",
       "signature.pin_rejected"},
      {"a blocked card", [](auto& o) { o.blocked = true; }, "ok", "signature.card_locked"},
      {"one PIN try left",
       [](auto& o) {
         o.pin = "112233";
         o.tries_left = 1;
       },
       "ok", "signature.dry_run_active"},
      {"no card", [](auto& o) { o.no_card = true; }, "signature.card_absent",
       "signature.card_absent"},
      {"no reader", [](auto& o) { o.no_reader = true; }, "signature.card_absent",
       "signature.card_absent"},
      {"not a QES card", [](auto& o) { o.wrong_card = true; }, "signature.card_absent",
       "signature.card_absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sc::SimulatorOptions options;
    c.card(options);
    auto station = Simulated(std::move(options));
    EXPECT_EQ(CodeOf(station->Probe(ctx::Background())), c.probe);
    EXPECT_EQ(CodeOf(station->Sign(ctx::Background(), "payload")), c.sign);
  }
}

TEST(CardStationTest, TheFaultTableKeepsTheCardErrorAsCause) {
  struct Case {
    errs::Error card;
    std::string code;
  };
  const Case cases[] = {
      {sc::kErrDryRun, "signature.dry_run_active"},
      {sc::kErrReaderUnverified, "signature.dry_run_active"},
      {sc::kErrLastAttempt, "signature.dry_run_active"},
      {sc::kErrTransportUnavailable, "signature.station_unsupported"},
      {sc::kErrNoReader, "signature.card_absent"},
      {sc::kErrNoCard, "signature.card_absent"},
      {sc::kErrCardRemoved, "signature.card_absent"},
      {sc::kErrNoQESApplication, "signature.card_absent"},
      {sc::kErrNotConnected, "signature.card_absent"},
      {sc::kErrCardBlocked, "signature.card_locked"},
      {sc::kErrWrongPIN, "signature.pin_rejected"},
      {sc::kErrPINRequired, "signature.pin_rejected"},
      {sc::kErrMalformedResponse, "signature.agent_unreachable"},
      {errs::New("devices: operation timed out"), "signature.agent_unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card.Message());
    const errs::Error wrapped = errs::Errorf("%w: during the test", c.card);
    const errs::Error fault = CardFault(wrapped);
    EXPECT_EQ(CodeOf(errs::Result<void>(errs::Fail(fault))), c.code);
    EXPECT_TRUE(errs::Is(fault, c.card));
    EXPECT_EQ(apperr::From(fault)->params(), std::nullopt);
  }
  // The first row that matches wins: a dry run that also lost the card.
  EXPECT_EQ(CodeOf(errs::Result<void>(
                errs::Fail(CardFault(errs::Join({sc::kErrNoCard, sc::kErrDryRun}))))),
            "signature.dry_run_active");
  EXPECT_FALSE(CardFault(errs::Error()));
}

// A simulated card whose exchanges can be held at the card, so that an
// operation is seen in progress.
class HeldCard final : public sc::Transport {
 public:
  explicit HeldCard(std::unique_ptr<sc::Transport> inner) : inner_(std::move(inner)) {}

  errs::Result<void> Close() override { return inner_->Close(); }
  errs::Result<void> Connect(const ctx::Context& c) override { return inner_->Connect(c); }
  errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) override {
    {
      sync::MutexLock lock(mu_);
      ++exchanges_;
      if (hold_) {
        held_ = true;
        cv_.NotifyAll();
        cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !hold_; });
      }
    }
    return inner_->Exchange(c, command);
  }
  devices::Mode Mode() const override { return devices::Mode::kSimulator; }
  std::string Name() const override { return "held"; }

  void Hold() {
    sync::MutexLock lock(mu_);
    hold_ = true;
  }
  // Waits until an exchange is held; the exchanges so far.
  int AwaitHeld() {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return held_; });
    return exchanges_;
  }
  int Exchanges() {
    sync::MutexLock lock(mu_);
    return exchanges_;
  }
  void Release() {
    sync::MutexLock lock(mu_);
    hold_ = false;
    cv_.NotifyAll();
  }

 private:
  std::unique_ptr<sc::Transport> inner_;
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool hold_ KV_GUARDED_BY(mu_) = false;
  bool held_ KV_GUARDED_BY(mu_) = false;
  int exchanges_ KV_GUARDED_BY(mu_) = 0;
};

TEST(CardStationTest, ASignatureInProgressHoldsOffAProbe) {
  auto sim = sc::NewSimulator(sc::SimulatorOptions());
  ASSERT_TRUE(sim);
  auto held = std::make_unique<HeldCard>(std::move(*sim));
  HeldCard* card_side = held.get();
  sc::Config cfg;
  cfg.arming = sc::Arming::kLivePINEntry;
  auto card = sc::Card::New(std::move(held), std::move(cfg));
  ASSERT_TRUE(card);
  CardStation station(std::move(*card), true, ossl::SecretBytes(sc::kSimulatorDefaultPIN));

  card_side->Hold();
  errs::Result<domain::qes::StationSignature> signed_result;
  std::jthread signer([&] { signed_result = station.Sign(ctx::Background(), "payload"); });
  const int during_sign = card_side->AwaitHeld();

  // The probe waits for the station; its caller gives up, and the card
  // never saw it.
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  errs::Result<void> probed;
  std::jthread prober([&, c = c] { probed = station.Probe(c); });
  cancel();
  prober.join();
  EXPECT_EQ(CodeOf(probed), "signature.agent_unreachable");
  EXPECT_TRUE(errs::Is(probed.error(), ctx::kCanceled));
  EXPECT_EQ(card_side->Exchanges(), during_sign);

  card_side->Release();
  signer.join();
  EXPECT_TRUE(signed_result) << signed_result.error().Message();
  EXPECT_TRUE(station.Probe(ctx::Background()));
}

}  // namespace
}  // namespace kalvento::cardstation
