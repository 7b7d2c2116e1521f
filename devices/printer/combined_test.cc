#include "devices/printer/combined.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/port_test_support.h"
#include "devices/printer/cups.h"
#include "devices/printer/cupsd_test_support.h"
#include "devices/printer/dnssd.h"
#include "devices/printer/local_queue.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer::combined_test {
namespace {

class FakeQueues final : public LocalQueues {
 public:
  explicit FakeQueues(errs::Result<std::vector<LocalQueue>> r) : r_(std::move(r)) {}
  errs::Result<std::vector<LocalQueue>> Queues(const ctx::Context&) override { return r_; }

 private:
  errs::Result<std::vector<LocalQueue>> r_;
};

class FakeNetwork final : public PartialDiscoverer {
 public:
  explicit FakeNetwork(Discovery d) : d_(std::move(d)) {}
  Discovery Find(const ctx::Context&) override { return d_; }

 private:
  Discovery d_;
};

Descriptor Printer(std::string id, std::string name, std::string address,
                   std::vector<std::string> caps = {}) {
  return Descriptor{.id = std::move(id),
                    .kind = Kind::kPrinter,
                    .mode = Mode::kHardware,
                    .name = std::move(name),
                    .address = std::move(address),
                    .model = "",
                    .capabilities = std::move(caps),
                    .media = {}};
}

LocalQueue Queue(std::string name, std::string device_uri) {
  LocalQueue q;
  q.name = std::move(name);
  q.device_uri = std::move(device_uri);
  q.address = "127.0.0.1:631";
  return q;
}

// Each printer's name and where it was found: "local" when it stands for a
// queue of the print service, "net" otherwise.
std::vector<std::string> Names(const Found& f) {
  std::vector<std::string> out;
  for (const Descriptor& d : f.printers) {
    out.push_back(d.name + (f.queues.contains(d.id) ? " local" : " net"));
  }
  return out;
}

const errs::Error kCupsDown = errs::New("printer: local queues: connection refused");

TEST(DnssdCombined, ListsEachPrinterOnce) {
  const Descriptor office =
      Printer("printer-net1", "Office Printer", "10.0.0.5:631", {"ipp", "uuid=0c7a-81"});
  const Descriptor aisle = Printer("printer-net2", "Aisle", "10.0.0.6:631", {"ipp"});
  const Descriptor back = Printer("printer-net3", "Back", "10.0.0.7:631", {"ipp", "uuid="});
  struct Case {
    const char* name;
    std::vector<LocalQueue> queues;
    std::vector<std::string> want;
  } const cases[] = {
      {"a queue set up from the announcement",
       {Queue("Office", "dnssd://Office%20Printer._ipp._tcp.local./")},
       {"Aisle net", "Back net", "Office local"}},
      {"by uuid alone",
       {Queue("Office", "usb://x/?serial=1&UUID=0C7A-81")},
       {"Aisle net", "Back net", "Office local"}},
      {"by host",
       {Queue("Back office", "ipp://10.0.0.6:631/printers/a")},
       {"Back net", "Back office local", "Office Printer net"}},
      {"no queues", {}, {"Aisle net", "Back net", "Office Printer net"}},
      {"a blank queue claims but is not listed",
       {Queue(" ", "socket://10.0.0.7")},
       {"Aisle net", "Office Printer net"}},
      {"an unreadable URI claims nothing",
       {Queue("Zeta", "10.0.0.6")},
       {"Aisle net", "Back net", "Office Printer net", "Zeta local"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Combined combined(std::make_shared<FakeQueues>(c.queues),
                      std::make_shared<FakeNetwork>(Discovery{{office, aisle, back}, {}}));
    const FoundResult got = combined.Find(ctx::Background());
    EXPECT_FALSE(got.error) << got.error.Message();
    EXPECT_EQ(Names(got.found), c.want);
    EXPECT_EQ(got.found.queues.size(), c.queues.size());
  }
}

TEST(DnssdCombined, ReportsWhatFailed) {
  const Descriptor a = Printer("printer-a", "A", "10.0.0.5:631");
  const Descriptor b = Printer("printer-b", "B", "10.0.0.6:631");
  const LocalQueue plain = Queue("Local", "usb://Maker/Model");
  const LocalQueue from_net = Queue("Net", "mdns://Net._ipp._tcp.local./");
  const errs::Error boom = errs::New("kvc0: boom");
  const errs::Error partial = errs::Errorf("%w: kvc0: boom", kErrDiscoveryIncomplete);
  struct Case {
    const char* name;
    errs::Result<std::vector<LocalQueue>> local;
    Discovery network;
    std::size_t printers;
    std::string error;
  } const cases[] = {
      {"local down, two found", errs::Fail(kCupsDown), {{a, b}, {}}, 2, ""},
      {"network failed with printers",
       std::vector<LocalQueue>{plain},
       {{a}, boom},
       2,
       "printer: discovery was incomplete: kvc0: boom"},
      {"network partial kept",
       std::vector<LocalQueue>{},
       {{a}, partial},
       1,
       "printer: discovery was incomplete: kvc0: boom"},
      {"network failed, a queue came off it", std::vector<LocalQueue>{from_net}, {{}, boom}, 1, ""},
      {"network failed, no queue came off it",
       std::vector<LocalQueue>{plain},
       {{}, boom},
       1,
       "printer: discovery was incomplete: kvc0: boom"},
      {"both failed",
       errs::Fail(kCupsDown),
       {{}, boom},
       0,
       "printer: no printer could be looked for: printer: local queues: connection refused\n"
       "kvc0: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Combined combined(std::make_shared<FakeQueues>(c.local),
                      std::make_shared<FakeNetwork>(c.network));
    const FoundResult got = combined.Find(ctx::Background());
    EXPECT_EQ(got.found.printers.size(), c.printers);
    EXPECT_EQ(got.error ? got.error.Message() : "", c.error);
    if (got.error && c.printers > 0) {
      EXPECT_TRUE(errs::Is(got.error, kErrDiscoveryIncomplete));
    }
    if (c.printers == 0 && got.error) {
      EXPECT_TRUE(errs::Is(got.error, kCupsDown) && errs::Is(got.error, boom));
    }
  }

  // Absent sources: no local print service, and a network that found nothing.
  Combined none(nullptr, nullptr);
  const FoundResult nothing = none.Find(ctx::Background());
  EXPECT_FALSE(nothing.error);
  EXPECT_TRUE(nothing.found.printers.empty());
  Combined local_only(nullptr, std::make_shared<FakeNetwork>(Discovery{{}, boom}));
  auto failed = local_only.Discover(ctx::Background());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errs::Is(failed.error(), kErrNoLocalPrintService));
}

// Over a private print service: its "Office" queue came off the network and
// claims the announced printer; with the service down, and with both down.
TEST(DnssdCombined, OverThePrintService) {
  cupsdtest::Cupsd cupsd;
  ASSERT_TRUE(cupsd.running());
  const Descriptor office = Printer("printer-net1", "Office Printer", "10.0.0.5:631",
                                    {"ipp", "uuid=" + textfold::Lower(cupsdtest::kOfficeUUID)});
  const Descriptor aisle = Printer("printer-net2", "Aisle", "10.0.0.6:631", {"ipp"});
  const auto network = std::make_shared<FakeNetwork>(Discovery{{office, aisle}, {}});

  Combined up(NewCUPS(cupsd.address()), network);
  const FoundResult both = up.Find(ctx::Background());
  EXPECT_FALSE(both.error) << both.error.Message() << cupsd.Log();
  EXPECT_EQ(Names(both.found),
            (std::vector<std::string>{"Aisle net", "Etiketten local", "Office Printer local"}));
  EXPECT_EQ(both.found.queues.size(), 2u);

  // A port kept from every listener: connections to it are refused.
  const porttest::ReservedPorts unused;
  const std::string nothing_there = format::Sprintf("127.0.0.1:%d", unused.port());
  Combined down(NewCUPS(nothing_there), network);
  const FoundResult net_only = down.Find(ctx::Background());
  EXPECT_FALSE(net_only.error) << net_only.error.Message();
  EXPECT_EQ(Names(net_only.found), (std::vector<std::string>{"Aisle net", "Office Printer net"}));

  const errs::Error boom = errs::New("kvc0: multicast refused");
  Combined none(NewCUPS(nothing_there), std::make_shared<FakeNetwork>(Discovery{{}, boom}));
  auto failed = none.Discover(ctx::Background());
  ASSERT_FALSE(failed);
  const std::string text = failed.error().Message();
  EXPECT_TRUE(text.starts_with("printer: no printer could be looked for: ")) << text;
  EXPECT_TRUE(text.ends_with("\nkvc0: multicast refused")) << text;
  EXPECT_TRUE(errs::Is(failed.error(), kErrNoLocalPrintService)) << text;
  EXPECT_TRUE(errs::Is(failed.error(), boom));
}

TEST(DnssdCombined, ReadsMatchKeys) {
  EXPECT_EQ(FirstLabel("Office Printer._ipp._tcp.local."), "Office Printer");
  EXPECT_EQ(FirstLabel("._ipp.local."), "._ipp.local");
  EXPECT_EQ(HostOf(" [FD81::2]:631 "), "fd81::2");
  EXPECT_EQ(HostOf("Printer-3.local:631"), "printer-3.local");
  EXPECT_EQ(HostOf("Printer-3.local."), "printer-3.local");
  EXPECT_EQ(HostOf("fd81::2"), "fd81::2");
  EXPECT_EQ(AnnouncementKeys(Printer("p", " Office ", "10.0.0.5:631", {"uuid=", "uuid=ABC"})),
            (std::vector<std::string>{"dnssd:office", "host:10.0.0.5", "uuid:abc"}));
  EXPECT_EQ(BackendKeys("IPPS://Host./ipp/print?uuid=%20U1"),
            (std::vector<std::string>{"uuid:u1", "host:host"}));
  EXPECT_EQ(BackendKeys("dnssd://Office%20Printer._ipp._tcp.local./?uuid=AB"),
            (std::vector<std::string>{"uuid:ab", "dnssd:office printer"}));
  EXPECT_TRUE(BackendKeys("file:///tmp/x").empty());
  EXPECT_TRUE(BackendKeys("no uri").empty());
}

}  // namespace
}  // namespace kalvento::devices::printer::combined_test
