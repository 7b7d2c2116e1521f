/*
 * Runs the commissioning seam against simulated balances whose ports lie in a temporary device
 * directory. Machine supplies the listing and a dial function that records each attempt before
 * passing it to the serial layer, so tests can check refusals both by error code and by the
 * absence of any opening. The tests cover refused ports, listing and ranking, and the SBI and PNJ
 * sniffers.
 */
#include "internal/services/balance/scale_commission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/scale/scale_test_support.h"
#include "devices/scale/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::balance {
namespace scale_commission_test {

namespace sc = devices::scale;
namespace fx = devices::scale::fixtures;

using namespace std::chrono_literals;

// Serial ports under a temporary device directory, with a by-id directory
// as the system keeps one, and a record of every port opened.
struct Machine {
  fx::TempDir dev;
  // Guards opened, which the dial function writes and Opened copies out.
  sync::Mutex mu;
  std::vector<std::string> opened KV_GUARDED_BY(mu);

  Machine() { std::filesystem::create_directories(dev.path() + "/serial/by-id"); }

  std::string Path(std::string_view leaf) const { return dev.path() + "/" + std::string(leaf); }

  // The functions handed over capture this, so the Machine must outlive the seam. Tests declare it
  // first, which makes it the last to be destroyed.
  std::shared_ptr<scalecontrol::ScaleCommission> Open(std::function<std::string()> in_use) {
    auto opened_seam = OpenScaleCommission(
        std::move(in_use),
        {.list = [this] { return sc::ListSerialPorts(dev.path()); },
         .dial =
             [this](const ctx::Context& c, sc::SerialConfig cfg) {
               {
                 // The lock covers just the record and is released before dialling, which may take
                 // time.
                 sync::MutexLock lock(mu);
                 // Recorded before the dial, so an attempt that then fails counts as well. An
                 // entry reads like "/tmp/x/ttyUSB0@2400".
                 opened.push_back(cfg.port + "@" + std::to_string(cfg.baud_rate));
               }
               return sc::SerialDial(c, std::move(cfg));
             },
         .dwell = 150ms});
    // Throwing here lets the tests use the result without checking it for null.
    if (!opened_seam) throw std::logic_error(opened_seam.error().Message());
    return *opened_seam;
  }
  std::vector<std::string> Opened() {
    sync::MutexLock lock(mu);
    return opened;
  }
};

TEST(ScaleCommissionSeam, TheRunningBalancesPortIsNeverSniffed) {
  Machine m;
  // These device files need not exist: names that cannot be resolved are compared as trimmed text.
  // The cases thus cover letter case, the tty. and cu. pair, and surrounding spaces.
  auto mac = m.Open([] { return std::string("/DEV/CU.USBSERIAL-1"); });
  for (const char* port : {"/dev/tty.usbserial-1", " /dev/cu.usbserial-1 "}) {
    auto r = mac->Sniff(ctx::Background(), port);
    ASSERT_FALSE(r.has_value()) << port;
    EXPECT_TRUE(apperr::HasCode(r.error(), "scale.port_in_use")) << port;
  }

  auto sim = sc::Simulator::New(fx::Named("mtsics"));
  fx::Bridge running(sim, m.Path("ttyUSB0"));
  const std::string by_id = m.Path("serial/by-id/usb-Mettler_Toledo-if00");
  // The by-id name shares no text with the port in use beyond the directory, so only resolving the
  // link can show that both are one port.
  std::filesystem::create_symlink(running.path(), by_id);
  auto seam = m.Open([&] { return running.path(); });
  // Goes through the SBI interface to show that the in-use check holds for more than the general
  // sniffer.
  auto* sbi = dynamic_cast<scalecontrol::ScaleSBICommission*>(seam.get());
  ASSERT_NE(sbi, nullptr);
  for (const std::string& port : {by_id, running.path()}) {
    auto r = sbi->SniffSBI(ctx::Background(), port);
    ASSERT_FALSE(r.has_value()) << port;
    EXPECT_TRUE(apperr::HasCode(r.error(), "scale.port_in_use")) << port;
  }
  // Both seams record into the same Machine, so this covers the refusals of both loops.
  EXPECT_TRUE(m.Opened().empty());

  EXPECT_TRUE(SameSerialPort("/dev/tty.x", "/dev/CU.X"));
  EXPECT_FALSE(SameSerialPort("", " "));
  EXPECT_FALSE(SameSerialPort(by_id, m.Path("ttyUSB1")));
}

TEST(ScaleCommissionSeam, OnlyListedPortsAreOpened) {
  Machine m;
  auto sim = sc::Simulator::New(fx::Named("sbi"));
  // A balance outside the device directory: a path from a request.
  fx::TempDir elsewhere;
  fx::Bridge stray(sim, elsewhere.path() + "/ttyUSB0");
  // No balance in use: nothing is refused for that.
  auto seam = m.Open([] { return std::string(); });
  // One path is a working balance and the other an ordinary file; neither is in the listing of m,
  // and that alone decides.
  for (const std::string& port : {stray.path(), std::string("/etc/passwd")}) {
    auto r = seam->Sniff(ctx::Background(), port);
    ASSERT_FALSE(r.has_value()) << port;
    EXPECT_TRUE(apperr::HasCode(r.error(), "request.invalid_parameter")) << port;
  }
  EXPECT_TRUE(m.Opened().empty());
  // The balance itself confirms it: no command reached it.
  EXPECT_TRUE(stray.Commands().empty());
}

TEST(ScaleCommissionSeam, NoDevicesListNoPorts) {
  Machine m;
  // An empty function stands for no balance in use. The device directory holds just the by-id
  // folders, and that is an empty list rather than an error.
  auto ports = m.Open(nullptr)->Ports(ctx::Background());
  ASSERT_TRUE(ports.has_value()) << ports.error().Message();
  EXPECT_TRUE(ports->empty());

  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // The same listing succeeded above, so the failure can only come from the cancelled context.
  EXPECT_FALSE(m.Open(nullptr)->Ports(c).has_value());
}

TEST(ScaleCommissionSeam, PortsAreRanked) {
  Machine m;
  auto sim = sc::Simulator::New(fx::Named("sbi"));
  fx::Bridge plain(sim, m.Path("ttyACM0"));
  fx::Bridge named(sim, m.Path("ttyUSB3"));
  // The link gives the second port a descriptive name, which lifts it above ttyACM0 although it
  // comes later by name and was created later.
  std::filesystem::create_symlink(named.path(),
                                  m.Path("serial/by-id/usb-Sartorius_FTDI_FT232R-if00-port0"));
  auto ports = m.Open(nullptr)->Ports(ctx::Background());
  ASSERT_TRUE(ports.has_value()) << ports.error().Message();
  ASSERT_EQ(ports->size(), 2u);
  // The device stays the real port path; the link's file name shows up as the description.
  EXPECT_EQ((*ports)[0].device, named.path());
  EXPECT_EQ((*ports)[0].description, "usb-Sartorius_FTDI_FT232R-if00-port0");
  EXPECT_EQ((*ports)[0].score, 150);
  EXPECT_TRUE((*ports)[0].usable);
  EXPECT_EQ((*ports)[1].device, plain.path());
  // "acm" is an adapter word.
  EXPECT_EQ((*ports)[1].score, 50);
  EXPECT_TRUE(m.Opened().empty());
}

TEST(ScaleCommissionSeam, TheSBISnifferHearsOnlyNoiseFromAStreamingMTSICSBalance) {
  Machine m;
  auto sim = sc::Simulator::New(fx::Named("mtsics"));
  // Streaming every 50 ms against a dwell of 150 ms leaves time for lines to arrive while the
  // sniffer merely listens.
  fx::Bridge streaming(sim, m.Path("ttyUSB0"), {.baud_rate = 9600, .stream_every = 50ms});
  auto seam = m.Open(nullptr);
  auto r = dynamic_cast<scalecontrol::ScaleSBICommission&>(*seam).SniffSBI(ctx::Background(),
                                                                           streaming.path());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->outcome, "noise");
  // Without a match the verdict names no rate and no dialect.
  EXPECT_EQ(r->baud_rate, 0);
  EXPECT_EQ(r->dialect, "");
  // Two probes, "listen" and "sbi", at each of six rates make 12 results.
  ASSERT_EQ(r->results.size(), 12u);
  EXPECT_EQ(r->results[0].probe, "listen");
  EXPECT_EQ(r->results[1].probe, "sbi");
  EXPECT_EQ(r->results[1].command_hex, "1b 50 0d 0a");
  // Lines were heard, so the verdict is noise because nothing matched SBI, not because the port
  // was silent.
  EXPECT_FALSE(r->results[0].lines.empty());
}

TEST(ScaleCommissionSeam, ThePNJSnifferFindsAPNJBalanceAtTwentyFourHundred) {
  Machine m;
  auto sim = fx::SettledSimulator("pnj", fx::G("3.5"));
  fx::Bridge pnj(sim, m.Path("ttyUSB0"), {.baud_rate = 2400});
  auto seam = m.Open(nullptr);
  auto r = dynamic_cast<scalecontrol::ScalePNJCommission&>(*seam).SniffPNJ(ctx::Background(),
                                                                           pnj.path());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->port, pnj.path());
  EXPECT_EQ(r->outcome, "matched");
  EXPECT_EQ(r->baud_rate, 2400);
  EXPECT_EQ(r->dialect, "pnj");
  // Two probes at 1200 and two at 2400, in the order checked below.
  ASSERT_EQ(r->results.size(), 4u);
  std::vector<std::string> run;
  for (const auto& res : r->results) run.push_back(res.probe + "@" + std::to_string(res.baud_rate));
  EXPECT_EQ(run, (std::vector<std::string>{"listen@1200", "pnj@1200", "listen@2400", "pnj@2400"}));
  // Index 1 is the request at 1200, the wrong rate for this balance; index 3 is the same request
  // at 2400.
  EXPECT_FALSE(r->results[1].readable);
  EXPECT_TRUE(r->results[3].readable);
  // Four probes but two openings: the probes of one rate share a connection.
  EXPECT_EQ(m.Opened(), (std::vector<std::string>{pnj.path() + "@1200", pnj.path() + "@2400"}));
}

}  // namespace scale_commission_test
}  // namespace kalvento::balance
