#include "devices/printer/dnssd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/printer/combined.h"
#include "devices/printer/local_queue.h"
#include "devices/printer/printer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/dnswire/dnswire_test_support.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/mdns/mdns_test_support.h"

namespace kalvento::devices::printer::dnssd_test {
namespace {

using dnswire::testing::Announcement;

std::string V4(int a, int b, int c, int d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                     static_cast<char>(d)};
}
std::string V6(const char* text) {
  const auto b = netaddr::ParseAddr(text)->As16();
  return std::string(b.begin(), b.end());
}

class FakeTransport final : public mdns::Transport {
 public:
  FakeTransport(std::vector<std::string> answers, errs::Error error,
                std::chrono::milliseconds delay = {})
      : answers_(std::move(answers)), error_(std::move(error)), delay_(delay) {}
  mdns::QueryResult Query(const ctx::Context&, std::string_view query) override {
    query_ = std::string(query);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return {answers_, error_};
  }
  std::string query_;

 private:
  std::vector<std::string> answers_;
  errs::Error error_;
  std::chrono::milliseconds delay_;
};

Discovery Collect(std::vector<std::string> answers, errs::Error error = {}) {
  Discoverer d(std::make_shared<FakeTransport>(std::move(answers), std::move(error)),
               std::chrono::seconds(5));
  return d.Find(ctx::Background());
}

TEST(Dnssd, SendsOneBrowseQuery) {
  const std::string want =
      dnswire::testing::Header(0, 4, 0) + dnswire::testing::Name({"_ipp", "_tcp", "local"}) +
      std::string("\x00\x0c\x80\x01", 4) + dnswire::testing::Name({"_ipps", "_tcp", "local"}) +
      std::string("\x00\x0c\x80\x01", 4) + dnswire::testing::Name({"_printer", "_tcp", "local"}) +
      std::string("\x00\x0c\x80\x01", 4) +
      dnswire::testing::Name({"_pdl-datastream", "_tcp", "local"}) +
      std::string("\x00\x0c\x80\x01", 4);
  EXPECT_EQ(BrowseQuery(), std::string(want.data(), want.size()));
}

TEST(Dnssd, OneDescriptorPerEndpoint) {
  Announcement ipp{.instance = "Office Printer",
                   .service = "_ipp",
                   .txt = {"ty=LabelWriter 550", "rp=ipp/print", "UUID=URN:UUID:ABC",
                           "pdl=application/pdf, image/urf,", "Duplex=T", "Color"},
                   .addresses = {V6("2001:db8::5"), V4(10, 81, 0, 9)}};
  Announcement ipps = ipp;
  ipps.instance = "Office Printer (secure)";
  ipps.service = "_ipps";
  ipps.txt = {"ty=Other"};
  Announcement other_port = ipp;
  other_port.port = 8631;
  other_port.instance = "Office Printer 2";
  const Discovery got = Collect({ipps.Message(), ipp.Message(), other_port.Message()});
  ASSERT_FALSE(got.error) << got.error.Message();
  ASSERT_EQ(got.descriptors.size(), 2u);
  const Descriptor& d =
      got.descriptors[0].address.ends_with(":631") ? got.descriptors[0] : got.descriptors[1];
  // The id is the short hash of the endpoint: it must not move between
  // releases, so it is pinned here as written.
  EXPECT_EQ(d.id, "printer-098bd228dbd0");
  EXPECT_EQ(d.id, "printer-" + ShortHash("printer-3.local.:631"));
  // The smaller presentation form: " " sorts before ".".
  EXPECT_EQ(d.name, "Office Printer (secure)");
  EXPECT_EQ(d.kind, Kind::kPrinter);
  EXPECT_EQ(d.mode, Mode::kHardware);
  EXPECT_EQ(d.address, "10.81.0.9:631");
  EXPECT_EQ(d.capabilities,
            (std::vector<std::string>{"duplex", "ipp", "ipps", "pdl=application/pdf",
                                      "pdl=image/urf", "rp=ipp/print", "uuid=abc"}));
  EXPECT_NE(got.descriptors[0].id, got.descriptors[1].id);

  // The same endpoint whatever the case of the host name: the same id.
  Announcement upper = ipp;
  upper.host = "PRINTER-3";
  EXPECT_EQ(Collect({upper.Message()}).descriptors.at(0).id, d.id);
}

TEST(Dnssd, NarrowsWhatAnnouncementsSay) {
  struct Case {
    const char* name;
    Announcement a;
    std::string address;  // "" for no descriptor
    std::string model = "";
  } const cases[] = {
      {"IPv6 global only", {.addresses = {V6("fe80::1"), V6("2001:db8::5")}}, "[2001:db8::5]:631"},
      {"link-local only", {.addresses = {V6("fe80::1")}}, "printer-3.local:631"},
      {"loopback skipped", {.addresses = {V4(127, 0, 0, 1), V4(10, 81, 0, 9)}}, "10.81.0.9:631"},
      {"loopback only", {.addresses = {V4(127, 0, 0, 1), V6("::1")}}, "printer-3.local:631"},
      {"nowhere and groups",
       {.addresses = {V4(0, 0, 0, 0), V4(224, 0, 0, 251), V6("::"), V6("ff02::1")}},
       "printer-3.local:631"},
      {"mapped IPv4", {.addresses = {V6("::ffff:10.81.0.7")}}, "10.81.0.7:631"},
      {"localhost target",
       {.host = "localhost", .domain = "", .addresses = {V4(10, 81, 0, 9)}},
       ""},
      {"under .localhost", {.host = "evil", .domain = "LocalHost"}, ""},
      // A target that is no host name is dialled only through an address.
      {"bracketed loopback as host", {.host = "[::1]er-3"}, ""},
      {"unspecified as host", {.host = "[::]"}, ""},
      {"dotted label as host", {.host = "127.0.0.1", .domain = ""}, ""},
      {"control byte in host", {.host = std::string("printer\0x", 9)}, ""},
      {"odd host with an address",
       {.host = "[::1]er-3", .addresses = {V4(10, 81, 0, 9)}},
       "10.81.0.9:631"},
      {"underscore host", {.host = "label_printer"}, "label_printer.local:631"},
      {"port 0", {.port = 0}, ""},
      {"scanner service", {.service = "_scanner"}, ""},
      {"product as model",
       {.txt = {"product=(LabelWriter)", "Duplex"}},
       "printer-3.local:631",
       "LabelWriter"},
      {"first ty wins", {.txt = {"TY=First", "ty=Second"}}, "printer-3.local:631", "First"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Discovery got = Collect({c.a.Message()});
    EXPECT_FALSE(got.error);
    if (c.address.empty()) {
      EXPECT_TRUE(got.descriptors.empty());
      continue;
    }
    ASSERT_EQ(got.descriptors.size(), 1u);
    EXPECT_EQ(got.descriptors[0].address, c.address);
    EXPECT_EQ(got.descriptors[0].model, c.model);
    EXPECT_EQ(got.descriptors[0].capabilities, (std::vector<std::string>{"ipp"}));
  }
}

// Labels that spell an address are no host name: dialling them by name would
// reach whatever they spell, this machine included.
TEST(Dnssd, AddressLiteralTargetIsNotDialled) {
  const dnswire::DNSName instance{{"Office Printer", "_ipp", "_tcp", "local"}};
  for (const std::vector<std::string>& target :
       {std::vector<std::string>{"127", "0", "0", "1"}, {"10", "81", "0", "9"}}) {
    Aggregator aggregator;
    dnswire::DNSRecord srv;
    srv.name = instance;
    srv.type = dnswire::kDNSTypeSRV;
    srv.srv.port = 631;
    srv.srv.target = dnswire::DNSName{target};
    aggregator.Add(true, {srv});
    EXPECT_TRUE(aggregator.Descriptors().empty()) << dnswire::DNSName{target}.String();
  }
}

TEST(Dnssd, ReportsPartialResults) {
  const std::string good = Announcement{}.Message();
  Announcement query_like{.instance = "Not An Answer", .flags = 0x0000};
  const std::string broken = good.substr(0, good.size() - 3);
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    errs::Error transport;
    std::string error;
    std::size_t found;
  } const cases[] = {
      {"complete", {good, query_like.Message()}, {}, "", 1},
      {"unreadable",
       {good, std::string(11, '\0'), broken},
       {},
       "printer: discovery was incomplete: 2 unreadable response(s), first: printer: malformed "
       "DNS message: 11 bytes is shorter than a header",
       1},
      {"transport and unreadable",
       {std::string(11, '\0')},
       errs::New("eth1: boom"),
       "printer: discovery was incomplete: eth1: boom; 1 unreadable response(s), first: "
       "printer: malformed DNS message: 11 bytes is shorter than a header",
       0},
      {"transport",
       {good},
       errs::New("eth1: boom"),
       "printer: discovery was incomplete: eth1: boom",
       1},
      {"nothing", {}, {}, "", 0},
      {"transport alone",
       {},
       mdns::kErrNoMulticastInterface,
       "printer: no interface can carry multicast",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Discovery got = Collect(c.answers, c.transport);
    EXPECT_EQ(got.descriptors.size(), c.found);
    EXPECT_EQ(got.error ? got.error.Message() : "", c.error);
    if (got.error && c.found > 0) {
      EXPECT_TRUE(errs::Is(got.error, kErrDiscoveryIncomplete));
    }
  }
  // The broken answer still gave its records before the fault.
  EXPECT_EQ(Collect({broken}).descriptors.size(), 1u);
}

TEST(Dnssd, GuardEndsASlowCollection) {
  Discoverer d(std::make_shared<FakeTransport>(std::vector<std::string>{Announcement{}.Message()},
                                               errs::Error(), std::chrono::milliseconds(1500)),
               std::chrono::milliseconds(100));
  auto got = d.Discover(ctx::Background());
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrTimeout)) << got.error().Message();
}

// Over the network: a private avahi-daemon and a crafted responder on the
// printer side of a veth pair, or the responder on loopback.
class DnssdNetwork : public ::testing::Test {
 protected:
  std::unique_ptr<Discoverer> Make(const mdns::testing::Responder& responder,
                                   std::chrono::nanoseconds window) {
    if (net_.namespaced()) return NewDNSSDDiscoverer(window);
    auto t = std::make_shared<mdns::MulticastTransport>();
    t->destinations = responder.LoopbackDestinations();
    t->interfaces = [] {
      auto all = mdns::SystemInterfaces();
      std::vector<mdns::NetInterface> lo;
      for (const mdns::NetInterface& i : all.value()) {
        if (i.loopback) lo.push_back(i);
      }
      return errs::Result<std::vector<mdns::NetInterface>>(lo);
    };
    t->window = window;
    return std::make_unique<Discoverer>(std::move(t), window + kDiscoveryGuardMargin);
  }
  void SetUp() override { ASSERT_TRUE(mdns::testing::WaitUntilCarried(net_)); }
  Discovery Find(Discoverer& d) {
    Discovery got;
    net_.OnClient([&] { got = d.Find(ctx::Background()); });
    return got;
  }

  mdns::testing::TestNet net_;
};

TEST_F(DnssdNetwork, AvahiAnnouncesOnePrinter) {
  if (!net_.namespaced()) GTEST_SKIP() << "avahi-daemon needs the namespaces";
  const std::string txt =
      "<txt-record>ty=Kalvento Test Printer</txt-record><txt-record>rp=ipp/print</txt-record>"
      "<txt-record>UUID=urn:uuid:0C7A1E4B-0000-4000-8000-000000000081</txt-record>"
      "<txt-record>pdl=application/pdf, image/urf</txt-record>"
      "<txt-record>Duplex=T</txt-record>";
  const mdns::testing::Avahi avahi(
      net_,
      "<?xml version=\"1.0\" standalone='no'?>\n"
      "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n<service-group>"
      "<name>Office Printer</name>"
      "<service><type>_ipp._tcp</type><port>631</port>" +
          txt +
          "</service>"
          "<service><type>_ipps._tcp</type><port>631</port>" +
          txt +
          "</service>"
          "</service-group>\n");
  ASSERT_TRUE(avahi.Ready(std::chrono::seconds(60))) << avahi.Log();
  const mdns::testing::Responder silent(net_,
                                        [](int) { return std::vector<mdns::testing::Reply>{}; });
  auto d = Make(silent, std::chrono::seconds(1));
  const Discovery first = Find(*d);
  ASSERT_FALSE(first.error) << first.error.Message();
  ASSERT_EQ(first.descriptors.size(), 1u) << avahi.Log();
  const Descriptor& p = first.descriptors[0];
  EXPECT_EQ(p.name, "Office Printer");
  EXPECT_EQ(p.address, "10.81.0.2:631");
  EXPECT_EQ(p.model, "Kalvento Test Printer");
  EXPECT_EQ(p.id, "printer-" + ShortHash("kvprinter.local.:631"));
  EXPECT_EQ(p.capabilities, (std::vector<std::string>{
                                "duplex", "ipp", "ipps", "pdl=application/pdf", "pdl=image/urf",
                                "rp=ipp/print", "uuid=0c7a1e4b-0000-4000-8000-000000000081"}));
  const Discovery again = Find(*d);
  ASSERT_EQ(again.descriptors.size(), 1u);
  EXPECT_EQ(again.descriptors[0].id, p.id);

  // Beside a local queue set up from this announcement, the printer is
  // listed once, as the queue.
  LocalQueue office;
  office.name = "Office";
  office.address = "127.0.0.1:631";
  office.device_uri =
      "dnssd://Office%20Printer._ipp._tcp.local./?uuid=0c7a1e4b-0000-4000-8000-000000000081";
  class OneQueue final : public LocalQueues {
   public:
    explicit OneQueue(LocalQueue q) : q_(std::move(q)) {}
    errs::Result<std::vector<LocalQueue>> Queues(const ctx::Context&) override {
      return std::vector<LocalQueue>{q_};
    }

   private:
    LocalQueue q_;
  };
  auto combined = NewSystemDiscoverer(std::make_shared<OneQueue>(office), std::chrono::seconds(1));
  FoundResult both;
  net_.OnClient([&] { both = combined->Find(ctx::Background()); });
  EXPECT_FALSE(both.error);
  ASSERT_EQ(both.found.printers.size(), 1u);
  EXPECT_EQ(both.found.printers[0].id, office.Descriptor().id);
}

TEST_F(DnssdNetwork, CraftedAnswers) {
  Announcement v4{.instance = "V4 Printer", .host = "v4", .addresses = {V4(10, 81, 0, 2)}};
  Announcement v6{.instance = "V6 Printer", .host = "v6", .addresses = {V6("fd81::2")}};
  Announcement looped{.instance = "Looped", .host = "looped", .addresses = {V4(127, 0, 0, 1)}};
  Announcement query_like{.instance = "Not An Answer", .host = "q", .flags = 0};
  Announcement off_link{.instance = "Off Link", .host = "far"};
  const mdns::testing::Responder responder(net_, [&](int family) {
    if (family == 6) return std::vector<mdns::testing::Reply>{{v6.Message()}};
    return std::vector<mdns::testing::Reply>{{v4.Message()},
                                             {looped.Message()},
                                             {query_like.Message()},
                                             {std::string(11, '\0')},
                                             {off_link.Message(), /*off_link=*/true}};
  });
  // A window shorter than the guard by the margin: what it collects comes
  // back rather than the guard's time-out.
  auto d = Make(responder, std::chrono::seconds(1));
  const Discovery got = Find(*d);
  EXPECT_EQ(got.error.Message(),
            "printer: discovery was incomplete: 1 unreadable response(s), first: printer: "
            "malformed DNS message: 11 bytes is shorter than a header");
  std::vector<std::string> seen;
  for (const Descriptor& p : got.descriptors) seen.push_back(p.name + " " + p.address);
  EXPECT_EQ(seen, (std::vector<std::string>{"Looped looped.local:631", "V4 Printer 10.81.0.2:631",
                                            "V6 Printer [fd81::2]:631"}));
  if (!net_.namespaced()) std::fprintf(stderr, "dnssd tests: off-link sender not tried\n");
}

}  // namespace
}  // namespace kalvento::devices::printer::dnssd_test
