#include "devices/printer/cups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/port_test_support.h"
#include "devices/printer/cupsd_test_support.h"
#include "devices/printer/ipp_stub_test_support.h"
#include "devices/printer/ipp_test_support.h"
#include "devices/printer/local_queue.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace cups_test {

// "printer-" and the first 12 hex digits of SHA-256("local:" + identity).
std::string LocalID(std::string_view identity) {
  const std::string digest = ossl::SHA256("local:" + std::string(identity));
  std::string id = "printer-";
  for (int i = 0; i < 6; ++i) id += format::Sprintf("%02x", static_cast<unsigned char>(digest[i]));
  return id;
}

TEST(IppLocalQueues, PrivateServiceListsBothQueues) {
  cupsdtest::Cupsd cupsd;
  ASSERT_TRUE(cupsd.running());
  LocalQueueDiscoverer discoverer(NewCUPS(cupsd.address()));
  auto found = discoverer.Discover(ctx::Background());
  ASSERT_TRUE(found) << found.error().Message() << cupsd.Log();
  ASSERT_EQ(found->size(), 2u);

  const devices::Descriptor& label = (*found)[0];  // "Etiketten" before "Office Printer"
  EXPECT_EQ(label.name, "Etiketten");
  EXPECT_EQ(label.kind, devices::Kind::kPrinter);
  EXPECT_EQ(label.mode, devices::Mode::kHardware);
  EXPECT_EQ(label.address, cupsd.address());
  EXPECT_EQ(label.model, "Kalvento Label");
  EXPECT_EQ(label.id, LocalID(textfold::Lower("file://" + cupsd.output_path()) + "\nlabel"));
  ASSERT_EQ(label.capabilities.size(), 3u);
  EXPECT_EQ(label.capabilities[0], "ipp");
  EXPECT_TRUE(label.capabilities[1].starts_with("media-default=")) << label.capabilities[1];
  EXPECT_EQ(label.capabilities[2], "rp=printers/Label");
  EXPECT_EQ(label.media.name, label.capabilities[1].substr(14));

  const devices::Descriptor& office = (*found)[1];
  EXPECT_EQ(office.name, "Office Printer");
  const std::string uri =
      "dnssd://office%20printer._ipp._tcp.local./?uuid=" + textfold::Lower(cupsdtest::kOfficeUUID);
  EXPECT_EQ(office.id, LocalID(uri + "\noffice"));
  std::vector<std::string> words = office.capabilities;
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  EXPECT_NE(std::find(words.begin(), words.end(), "ipp"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "rp=printers/Office"), words.end());
  EXPECT_NE(
      std::find(words.begin(), words.end(), "uuid=" + textfold::Lower(cupsdtest::kOfficeUUID)),
      words.end());

  // Every printer found there is a local queue of the service.
  const FoundResult local = discoverer.Find(ctx::Background());
  ASSERT_FALSE(local.error) << local.error.Message();
  EXPECT_EQ(local.found.printers, *found);
  EXPECT_EQ(local.found.queues.size(), 2u);
  EXPECT_TRUE(local.found.queues.contains(label.id));
  EXPECT_TRUE(local.found.queues.contains(office.id));

  // The queue record itself.
  auto queues = NewCUPS(cupsd.address())->Queues(ctx::Background());
  ASSERT_TRUE(queues);
  for (const LocalQueue& q : *queues) {
    if (q.name != "Label") continue;
    EXPECT_EQ(q.location, "Labor");
    EXPECT_EQ(q.state, PrinterState::kIdle);
    EXPECT_TRUE(q.accepting);
    EXPECT_EQ(q.device_uri, "file://" + cupsd.output_path());
    EXPECT_EQ(q.resource_path, "printers/Label");
    EXPECT_EQ(q.Status().state, PrinterState::kIdle);
  }
}

TEST(IppLocalQueues, DialerTriesTheSocketsFirst) {
  cupsdtest::Cupsd cupsd;
  ASSERT_TRUE(cupsd.running());
  httpx::ClientOptions options;
  options.dial = LocalPrintServiceDialer({"/nonexistent/kalvento/cupsd", cupsd.socket_path()});
  auto cups = NewCUPS(" ", {WithCUPSHTTPClient(std::make_shared<const httpx::Client>(options))});
  EXPECT_EQ(cups->address(), "127.0.0.1:631");
  auto queues = cups->Queues(ctx::Background());
  ASSERT_TRUE(queues) << queues.error().Message();
  ASSERT_EQ(queues->size(), 2u);
  EXPECT_EQ((*queues)[0].address, "127.0.0.1:631");
}

TEST(IppLocalQueues, TheServiceCupsServerNames) {
  struct Case {
    const char* named;
    std::string address;
    std::vector<std::string> sockets;
  };
  const Case cases[] = {
      {"", "127.0.0.1:631", LocalPrintServiceSockets()},
      {" /tmp/cups.sock ", "127.0.0.1:631", {"/tmp/cups.sock"}},
      {"printhost", "printhost:631", {}},
      {"127.0.0.1:8631", "127.0.0.1:8631", {}},
      {"[::1]", "[::1]:631", {}},
      {"[::1]:8631", "[::1]:8631", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const LocalPrintService got = NamedPrintService(c.named);
    EXPECT_EQ(got.address, c.address);
    EXPECT_EQ(got.sockets, c.sockets);
  }
}

TEST(IppLocalQueues, NoServiceIsRecognised) {
  // A port kept from every listener: connections to it are refused.
  const porttest::ReservedPorts unused;
  const std::string address = format::Sprintf("127.0.0.1:%d", unused.port());
  LocalQueueDiscoverer discoverer(NewCUPS(address));
  auto found = discoverer.Discover(ctx::Background());
  ASSERT_FALSE(found);
  EXPECT_TRUE(errs::Is(found.error(), kErrNoLocalPrintService));
  EXPECT_EQ(found.error().Message(),
            "printer: local queues: printer: no local print service at " + address);

  // The dialer over missing sockets falls back to TCP and fails the same way.
  httpx::ClientOptions options;
  options.dial = LocalPrintServiceDialer({"/nonexistent/kalvento/cupsd"});
  auto cups =
      NewCUPS(address, {WithCUPSHTTPClient(std::make_shared<const httpx::Client>(options))});
  auto queues = cups->Queues(ctx::Background());
  ASSERT_FALSE(queues);
  EXPECT_TRUE(errs::Is(queues.error(), kErrNoLocalPrintService)) << queues.error().Message();

  LocalQueueDiscoverer without(nullptr);
  auto none = without.Discover(ctx::Background());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kErrNoLocalPrintService);
}

TEST(IppLocalQueues, AnswerSizeAndStatus) {
  const std::string head = ipptest::Response().Tag(kIPPTagPrinter).Text("printer-name", "A").End();
  const std::string exact = head + std::string(kCUPSMaxAnswerBytes - head.size(), 'x');
  {
    ipptest::StubServer stub("200 OK", exact);
    auto queues = NewCUPS(stub.address())->Queues(ctx::Background());
    ASSERT_TRUE(queues) << queues.error().Message();
    EXPECT_EQ(queues->size(), 1u);
  }
  {
    ipptest::StubServer stub("200 OK", exact + "x");
    auto queues = NewCUPS(stub.address())->Queues(ctx::Background());
    ASSERT_FALSE(queues);
    EXPECT_EQ(queues.error().Message(),
              "printer: malformed response: answer exceeds 4194304 bytes");
  }
  {
    ipptest::StubServer stub("503 Service Unavailable", "");
    auto queues = NewCUPS(stub.address())->Queues(ctx::Background());
    ASSERT_FALSE(queues);
    EXPECT_EQ(queues.error().Message(),
              "printer: malformed response: the print service answered HTTP 503 Service "
              "Unavailable");
  }
  {
    ipptest::StubServer stub("200 OK", ipptest::Response(0x0401).End());
    auto queues = NewCUPS(stub.address())->Queues(ctx::Background());
    ASSERT_FALSE(queues);
    EXPECT_TRUE(errs::Is(queues.error(), kErrJobRejected));
  }
}

// One printer group decoded from the given records.
std::optional<LocalQueue> Group(const ipptest::Response& records) {
  static std::vector<std::string> keep;  // the decoded values view these bytes
  keep.push_back(records.End());
  auto m = DecodeIPP(keep.back());
  EXPECT_TRUE(m) << m.error().Message();
  if (!m || m->groups.empty()) return std::nullopt;
  return ReadQueueGroup(m->groups.back(), "127.0.0.1:631");
}

TEST(IppLocalQueues, ReadingOneGroup) {
  EXPECT_FALSE(Group(ipptest::Response().Tag(4).Text("printer-info", "x")));

  auto q = Group(ipptest::Response()
                     .Tag(4)
                     .Text("printer-name", "Old")
                     .Text("printer-name", "Label")  // the later attribute wins
                     .Text("printer-info", "   ")
                     .Value(0x23, "printer-state", std::string("\0\0\0\x05", 4))
                     .Text("printer-state-reasons", "paused")
                     .Text("", "media-empty-error")
                     .Bool("printer-is-accepting-jobs", true)
                     .Text("printer-uri-supported", "ipp://127.0.0.1:631/")
                     .Text("device-uri", "socket://10.0.0.9?uuid=ABC-1")
                     .Text("media-default", "oe_label_62x100mm"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "Label");
  EXPECT_EQ(q->state, PrinterState::kStopped);
  EXPECT_EQ(q->reasons, (std::vector<std::string>{"paused", "media-empty-error"}));
  EXPECT_TRUE(q->accepting);
  EXPECT_EQ(q->resource_path, "printers/Label");
  const devices::Descriptor d = q->Descriptor();
  EXPECT_EQ(d.name, "Label");  // a blank description gives way to the name
  EXPECT_EQ(d.capabilities, (std::vector<std::string>{"ipp", "media-default=oe_label_62x100mm",
                                                      "rp=printers/Label", "uuid=abc-1"}));
  EXPECT_EQ(d.media,
            (devices::Media{.name = "oe_label_62x100mm", .width_mm = 62, .height_mm = 100}));

  auto uri = Group(ipptest::Response()
                       .Tag(4)
                       .Text("printer-name", "B")
                       .Text("printer-info", "  Flur  ")
                       .Text("printer-uri-supported", "ipp://h/")
                       .Text("", "ipps://h:631//printers/B/"));
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->resource_path, "printers/B");
  EXPECT_EQ(uri->Descriptor().name, "Flur");
  EXPECT_EQ(uri->state, PrinterState::kUnknown);
  EXPECT_FALSE(uri->accepting);
}

TEST(IppLocalQueues, DescriptorsSortedByNameThenID) {
  const LocalQueue a{.name = "A", .description = "Same", .device_uri = "usb://a"};
  const LocalQueue b{.name = "B", .description = "Same", .device_uri = "usb://b"};
  const LocalQueue blank{.name = "  "};
  const LocalQueue first{.name = "Z", .description = "Alpha"};
  const std::vector<devices::Descriptor> d = DescriptorsOf({a, blank, b, first});
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].name, "Alpha");
  EXPECT_EQ(d[1].name, "Same");
  EXPECT_EQ(d[2].name, "Same");
  EXPECT_LT(d[1].id, d[2].id);
  EXPECT_EQ(a.Descriptor().id, LocalID("usb://a\na"));
  EXPECT_EQ(first.Descriptor().id, LocalID("z"));
  // A queue without a path names printers/ and its name.
  EXPECT_EQ(first.Descriptor().capabilities, (std::vector<std::string>{"ipp", "rp=printers/Z"}));
}

TEST(IppLocalQueues, BackendURIs) {
  struct Case {
    std::string uri;
    bool readable;
    std::string scheme, host, query;
    std::optional<std::string> uuid;
  };
  const std::vector<Case> cases = {
      {" DNSSD://Office%20Printer._ipp._tcp.local./?uuid=ABC-1 ", true, "dnssd",
       "Office Printer._ipp._tcp.local.", "uuid=ABC-1", "abc-1"},
      {"ipp://h/p?uuid=&uuid=X", true, "ipp", "h", "uuid=&uuid=X", ""},
      {"ipp://h?a=1&UUID=%41b", true, "ipp", "h", "a=1&UUID=%41b", "ab"},
      {"socket://10.0.0.9", true, "socket", "10.0.0.9", "", std::nullopt},
      {"usb://x/y?serial=1", true, "usb", "x", "serial=1", std::nullopt},
      {"file:/dev/null", false, "", "", "", std::nullopt},
      {"://host", false, "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseBackendURI(c.uri);
    ASSERT_EQ(parsed.has_value(), c.readable) << c.uri;
    if (!parsed) continue;
    EXPECT_EQ(parsed->scheme, c.scheme) << c.uri;
    EXPECT_EQ(parsed->host, c.host) << c.uri;
    EXPECT_EQ(parsed->query, c.query) << c.uri;
    EXPECT_EQ(parsed->UUID(), c.uuid) << c.uri;
  }
  EXPECT_EQ(PercentDecode("%41"), "A");
  EXPECT_EQ(PercentDecode("a%4"), "a%4");
  EXPECT_EQ(PercentDecode("%zz%"), "%zz%");
  EXPECT_EQ(PercentDecode("%2f%2F"), "//");
  EXPECT_EQ(String(LocalTransport::kSpooler), "spooler");
  EXPECT_EQ(String(static_cast<LocalTransport>(7)), "unknown");
}

}  // namespace cups_test
}  // namespace kalvento::devices::printer
