#include "devices/printer/combined.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/printer/dnssd.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer::combined_test {
namespace {

class FakeQueues final : public QueueLister {
 public:
  explicit FakeQueues(errs::Result<std::vector<QueueListing>> r) : r_(std::move(r)) {}
  errs::Result<std::vector<QueueListing>> ListQueues(const ctx::Context&) override { return r_; }

 private:
  errs::Result<std::vector<QueueListing>> r_;
};

class FakeNetwork final : public devices::Discoverer, public PartialDiscoverer {
 public:
  explicit FakeNetwork(Discovery d) : d_(std::move(d)) {}
  Discovery Find(const ctx::Context&) override { return d_; }
  errs::Result<std::vector<Descriptor>> Discover(const ctx::Context&) override {
    return d_.descriptors;
  }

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

QueueListing Queue(std::string name, std::string id, QueueBackend backend) {
  return QueueListing{.name = name,
                      .descriptor = Printer(std::move(id), name, "127.0.0.1:631", {"ipp"}),
                      .backend = std::move(backend)};
}

std::vector<std::string> Names(const Found& f) {
  std::vector<std::string> out;
  for (const Descriptor& d : f.printers) out.push_back(d.id + " " + d.name);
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
    std::vector<QueueListing> queues;
    std::vector<std::string> want;
  } const cases[] = {
      {"a queue set up from the announcement",
       {Queue("Office", "printer-loc1",
              {.readable = true,
               .scheme = "dnssd",
               .host = "Office Printer._ipp._tcp.local.",
               .uuid = ""})},
       {"printer-net2 Aisle", "printer-net3 Back", "printer-loc1 Office"}},
      {"by uuid alone",
       {Queue("Office", "printer-loc1",
              {.readable = true, .scheme = "usb", .host = "x", .uuid = "0c7a-81"})},
       {"printer-net2 Aisle", "printer-net3 Back", "printer-loc1 Office"}},
      {"by host",
       {Queue("Back office", "printer-loc2",
              {.readable = true, .scheme = "ipp", .host = "10.0.0.6:631", .uuid = ""})},
       {"printer-net3 Back", "printer-loc2 Back office", "printer-net1 Office Printer"}},
      {"no queues", {}, {"printer-net2 Aisle", "printer-net3 Back", "printer-net1 Office Printer"}},
      {"a blank queue claims but is not listed",
       {Queue(" ", "printer-loc3",
              {.readable = true, .scheme = "socket", .host = "10.0.0.7", .uuid = ""})},
       {"printer-net2 Aisle", "printer-net1 Office Printer"}},
      {"an unreadable URI claims nothing",
       {Queue("Zeta", "printer-loc4", {.readable = false, .scheme = "", .host = "", .uuid = ""})},
       {"printer-net2 Aisle", "printer-net3 Back", "printer-net1 Office Printer",
        "printer-loc4 Zeta"}},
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
  const QueueListing plain =
      Queue("Local", "printer-loc", {.readable = true, .scheme = "usb", .host = "", .uuid = ""});
  const QueueListing from_net = Queue(
      "Net", "printer-dn", {.readable = true, .scheme = "mdns", .host = "Net._ipp", .uuid = ""});
  const errs::Error boom = errs::New("kvc0: boom");
  const errs::Error partial = errs::Errorf("%w: kvc0: boom", kErrDiscoveryIncomplete);
  struct Case {
    const char* name;
    errs::Result<std::vector<QueueListing>> local;
    Discovery network;
    std::size_t printers;
    std::string error;
  } const cases[] = {
      {"local down, two found", errs::Fail(kCupsDown), {{a, b}, {}}, 2, ""},
      {"network failed with printers",
       std::vector<QueueListing>{plain},
       {{a}, boom},
       2,
       "printer: discovery was incomplete: kvc0: boom"},
      {"network partial kept",
       std::vector<QueueListing>{},
       {{a}, partial},
       1,
       "printer: discovery was incomplete: kvc0: boom"},
      {"network failed, a queue came off it",
       std::vector<QueueListing>{from_net},
       {{}, boom},
       1,
       ""},
      {"network failed, no queue came off it",
       std::vector<QueueListing>{plain},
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

TEST(DnssdCombined, ReadsMatchKeys) {
  EXPECT_EQ(FirstLabel("Office Printer._ipp._tcp.local."), "Office Printer");
  EXPECT_EQ(FirstLabel("._ipp.local."), "._ipp.local");
  EXPECT_EQ(HostOf(" [FD81::2]:631 "), "fd81::2");
  EXPECT_EQ(HostOf("Printer-3.local:631"), "printer-3.local");
  EXPECT_EQ(HostOf("Printer-3.local."), "printer-3.local");
  EXPECT_EQ(HostOf("fd81::2"), "fd81::2");
  EXPECT_EQ(AnnouncementKeys(Printer("p", " Office ", "10.0.0.5:631", {"uuid=", "uuid=ABC"})),
            (std::vector<std::string>{"dnssd:office", "host:10.0.0.5", "uuid:abc"}));
  EXPECT_EQ(BackendKeys({.readable = true, .scheme = "ipps", .host = "Host.", .uuid = "u1"}),
            (std::vector<std::string>{"uuid:u1", "host:host"}));
  EXPECT_TRUE(BackendKeys({.readable = true, .scheme = "file", .host = "x", .uuid = ""}).empty());
}

}  // namespace
}  // namespace kalvento::devices::printer::combined_test
