#include "internal/integrations/printing/modes.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "devices/printer/combined.h"
#include "devices/printer/cups.h"
#include "devices/printer/dnssd.h"
#include "devices/printer/local_queue.h"
#include "internal/domain/printing/error.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::integrations::printing {
namespace printmodestest {

namespace printer = devices::printer;
namespace printclient = integrations::printclient;
namespace stations = domain::stations;
using domain::printing::DeviceJob;

// An error that holds no printing fault comes back as its message in brackets, so a failed
// comparison shows what went wrong.
std::string CodeOf(const errs::Error& err) {
  const auto fault = domain::printing::AsError(err);
  return fault ? std::string(fault->code.String()) : "(none: " + err.Message() + ")";
}

// A discoverer answering a fixed list, or a failure; over a list the test
// owns, what the list holds at each discovery.
// Announced printers only: none of them is a local queue.
class FixedDiscoverer final : public printer::Finder {
 public:
  FixedDiscoverer(std::vector<devices::Descriptor> found, errs::Error failure)
      : found_(std::move(found)), failure_(std::move(failure)) {}
  // Keeps the pointer and copies the list at each Find, so a test can change what is announced
  // between two opens. The list must outlive the bench.
  explicit FixedDiscoverer(const std::vector<devices::Descriptor>* live) : live_(live) {}
  printer::FoundResult Find(const ctx::Context&) override {
    // A failure comes without printers, which the bench treats as a failed discovery and not as a
    // partial one.
    if (failure_) return {.found = {}, .error = failure_};
    return {.found = {.printers = live_ ? *live_ : found_, .queues = {}}, .error = {}};
  }

 private:
  std::vector<devices::Descriptor> found_;
  const std::vector<devices::Descriptor>* live_ = nullptr;
  errs::Error failure_;
};

// The network half of a combined discovery.
class FixedNetwork final : public printer::PartialDiscoverer {
 public:
  explicit FixedNetwork(printer::Discovery found) : found_(std::move(found)) {}
  // Hands back printers and error together, so it can play a network that fails while the local
  // half succeeds.
  printer::Discovery Find(const ctx::Context&) override { return found_; }

 private:
  printer::Discovery found_;
};

// Never fails, so a failure in a combined discovery can only come from the network half.
class FixedQueues final : public printer::LocalQueues {
 public:
  explicit FixedQueues(std::vector<printer::LocalQueue> queues) : queues_(std::move(queues)) {}
  errs::Result<std::vector<printer::LocalQueue>> Queues(const ctx::Context&) override {
    return queues_;
  }

 private:
  std::vector<printer::LocalQueue> queues_;
};

// Without capabilities the descriptor has no protocol word and opens with the raw driver.
devices::Descriptor Announced(std::string id, std::string name, std::string address,
                              std::vector<std::string> capabilities = {}) {
  return devices::Descriptor{.id = std::move(id),
                             .kind = devices::Kind::kPrinter,
                             .mode = devices::Mode::kHardware,
                             .name = std::move(name),
                             .address = std::move(address),
                             .model = "Model",
                             .capabilities = std::move(capabilities),
                             .media = {.name = "roll-62", .width_mm = 62, .height_mm = 100}};
}

// A printer's raw port on 127.0.0.1 that keeps the bytes of one connection.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    // The port was left at zero, so the system chose a free one at bind; getsockname writes it
    // back into addr. Tests can thus run side by side without agreeing on a port.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and the port is known. A client may connect
    // before accept is reached; the backlog holds it.
    thread_ = std::jthread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      // The way out when the listener is destroyed without a connection.
      if (conn < 0) return;
      char buf[4096];
      for (;;) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        // Zero is the sender closing its end. The bytes may come in several reads, so they are
        // gathered until then.
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(conn);
    });
  }
  // Shutting the socket down releases a thread still blocked in accept. Without that, the join in
  // the destructor of thread_ would wait for a connection that never comes.
  ~RawListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The bytes, once the connection closed.
  std::string Received() {
    // The join waits for the sender to close and makes received_ readable here without a lock. It
    // can be done once, so a test calls this a single time.
    thread_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
  // Declared last and so destroyed first: the thread is joined before the string it writes to goes
  // away.
  std::jthread thread_;
};

// Has the first and last line of a PDF but no page between them, which suffices where the bytes
// are only carried and compared.
std::string Document() { return "%PDF-1.4\n" + std::string(300, 'x') + "\n%%EOF\n"; }

DeviceJob JobTo(std::string printer) {
  return DeviceJob{
      .tenant = tenant::MustParse("nord"),
      .printer = std::move(printer),
      .copies = 1,
      .document = {.name = "etikett", .format = "application/pdf", .bytes = Document()},
      .paper = stations::PaperSize::kNone};
}

struct Logged {
  // Must stand before log, which is initialised from it.
  std::shared_ptr<logx::CaptureHandler> capture = std::make_shared<logx::CaptureHandler>();
  logx::Logger log{capture};
};

// Only the unknown word "cups" may log, and it ends up in the simulator. The benches are built but
// never asked for a printer, so no discovery is run by them here.
TEST(PrintModesTest, TheModeWordPicksTheBench) {
  struct Case {
    std::string configured;
    std::string word;
    bool logged;
  } cases[] = {
      {" Network ", "network", false},   {"", "local", false},        {"LOCAL", "local", false},
      {"simulated", "simulated", false}, {"cups", "simulated", true},
  };
  for (const Case& c : cases) {
    // Names the configured word in a failure, as the cases share their assertions.
    SCOPED_TRACE(c.configured);
    Logged logged;
    const OpenedBench opened = OpenPrinterBench(c.configured, clock::Now, logged.log);
    EXPECT_TRUE(opened.bench);
    EXPECT_EQ(opened.mode, c.word);
    const auto lines = logged.capture->Lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0],
                "level=ERROR msg=\"app: KALVENTO_PRINTING_MODE names a printing mode this build "
                "does not know; running the simulator, which prints nothing\" mode=cups "
                "known=\"local, network, simulated\"");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(PrintModesTest, OpenPrintersNeedsAClock) {
  Logged logged;
  const OpenedPrinters none = OpenPrinters("simulated", nullptr, logged.log);
  EXPECT_FALSE(none.device);
  EXPECT_EQ(none.mode, "simulated");
  // A single line, from the client: the bench was built without a clock and without complaint.
  ASSERT_EQ(logged.capture->Lines().size(), 1u);
  EXPECT_EQ(logged.capture->Lines()[0],
            "level=ERROR msg=\"app: the print client could not be built\" error=\"printclient: the "
            "print client needs a clock; the dedupe window is measured against it\"");

  const OpenedPrinters sim = OpenPrinters("simulated", clock::Now, logged.log);
  // With a clock the same mode yields a client, so the missing clock alone caused the failure
  // above.
  ASSERT_TRUE(sim.device);
  // Every name prints to the simulator, which the inventory alone lists.
  const auto printed = sim.device->Print(ctx::Background(), JobTo("Irgendein Drucker"));
  ASSERT_TRUE(printed) << printed.error().Message();
  EXPECT_TRUE(printed->accepted);
  // What the simulator takes reaches no paper, and its answers say so.
  const auto dispatched = sim.device->Dispatch(ctx::Background(), JobTo("Etiketten"));
  ASSERT_TRUE(dispatched) << dispatched.error().Message();
  EXPECT_TRUE(dispatched->simulated);
  const auto inventory = sim.device->Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(inventory);
  // Compares the whole inventory, so a partial flag or a problem code set by mistake would fail as
  // well.
  EXPECT_EQ(
      *inventory,
      (domain::printing::Inventory{
          .reachable = true,
          .simulated = true,
          .printers = {{.name = "Kalvento Simulator", .is_default = true, .model = "Kalvento"}}}));
}

TEST(PrintModesTest, WaitForEndsWithTheContext) {
  EXPECT_FALSE(WaitFor(ctx::Background(), std::chrono::milliseconds(1)));
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelled before the wait starts. With an hour to wait, the test ends soon only if the context
  // cuts the wait short.
  cancel();
  EXPECT_EQ(WaitFor(c, std::chrono::hours(1)), ctx::kCanceled);
}

TEST(PrintModesTest, DescriptorsOpenByTheirFirstProtocolWord) {
  // The same two words as in the next check, in the other order. The refusal shows that the
  // spooler was chosen and that "ipp" behind it was not used as a way out.
  EXPECT_EQ(CodeOf(OpenDescriptor(Announced("p1", "Q", "Q", {"spooler", "ipp"})).error()),
            "print.queue_unsupported");
  EXPECT_TRUE(OpenDescriptor(Announced("p2", "I", "127.0.0.1:631", {"ipp", "spooler"})));
  // "duplex" names no protocol, so it is passed over and the raw driver opens.
  EXPECT_TRUE(OpenProtocol(Announced("p3", "R", "127.0.0.1:9100", {"duplex"})));
  // The raw driver needs an address, so an empty one fails at the open and not at the first job.
  EXPECT_FALSE(OpenProtocol(Announced("p4", "R", "", {})));

  // No protocol word: the raw port gets the document's bytes.
  RawListener port;
  // BenchFrom calls the source twice before it returns, once for the opener and once for the
  // lister; the port has its address since its constructor.
  auto bench = BenchFrom([&]() -> std::unique_ptr<printer::Finder> {
    return std::make_unique<FixedDiscoverer>(
        std::vector<devices::Descriptor>{Announced("raw-1", "Versand", port.address(), {"color"})},
        errs::Error());
  });
  // An empty name takes the first printer found, here the only one.
  const auto ticket = bench->Submit(ctx::Background(), JobTo(""));
  ASSERT_TRUE(ticket) << ticket.error().Message();
  // Waits until the driver closes the connection, then compares byte for byte: the raw road adds
  // nothing to the document.
  EXPECT_EQ(port.Received(), Document());
}

TEST(PrintModesTest, NamesPickOneDeviceOrNone) {
  RawListener unused;
  // The blanks in "Label Printer " and " twin" are deliberate: names are trimmed before they are
  // compared, which also turns "Twin" and " twin" into one ambiguous name.
  std::vector<devices::Descriptor> announced = {
      Announced("a1", "Kasse", unused.address()),
      Announced("b1", "Label Printer ", unused.address()),
      Announced("c1", "Twin", unused.address()),
      Announced("c2", " twin", unused.address()),
  };
  auto source = [&]() -> std::unique_ptr<printer::Finder> {
    return std::make_unique<FixedDiscoverer>(&announced);
  };
  auto bench = BenchFrom(source);
  // An empty name gives the first printer and "c2" is found as an id although its name is
  // ambiguous. "twin" leads to c1 and c2 and is refused, and "Büro" matches nothing.
  struct Case {
    std::string name;
    std::string id;  // empty: refused as not configured
  } cases[] = {
      {"", "a1"},   {"label printer", "b1"}, {"LABEL PRINTER", "b1"}, {"c2", "c2"}, {"twin", ""},
      {"Büro", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto driver = bench->PrinterFor(ctx::Background(), c.name);
    if (c.id.empty()) {
      ASSERT_FALSE(driver);
      EXPECT_EQ(CodeOf(driver.error()), "print.agent_not_configured");
    } else {
      ASSERT_TRUE(driver) << driver.error().Message();
      // The id survives the wrapping in the queue, so the descriptor seen here is that of the
      // device picked.
      EXPECT_EQ((*driver)->Descriptor().id, c.id);
    }
  }
  // A job for a name no printer carries is not sent again.
  const auto refused = bench->Submit(ctx::Background(), JobTo("Büro"));
  EXPECT_FALSE(errs::Is(refused.error(), printclient::kErrNotDelivered));

  // A name keeps the device it first opened: another device announcing it
  // later is refused.
  announced[1].id = "b2";
  // Folds to the same key as "label printer", which the loop above pinned to b1. The name still
  // matches exactly one device, so the refusal can come from the pin alone.
  const auto moved = bench->PrinterFor(ctx::Background(), "Label printer");
  ASSERT_FALSE(moved);
  EXPECT_EQ(CodeOf(moved.error()), "print.agent_not_configured");

  // A local queue stands before an announcement of the same name.
  printer::LocalQueue queue{.name = "Twin", .description = "Twin", .address = "127.0.0.1:1"};
  // A new bench with pins of its own, so nothing opened above weighs on this pick.
  auto combined = BenchFrom([&]() -> std::unique_ptr<printer::Finder> {
    return std::make_unique<printer::Combined>(
        std::make_shared<FixedQueues>(std::vector<printer::LocalQueue>{queue}),
        std::make_shared<FixedNetwork>(
            printer::Discovery{{Announced("net-1", "twin", unused.address())}, errs::Error()}));
  });
  const auto local = combined->PrinterFor(ctx::Background(), "TWIN");
  ASSERT_TRUE(local) << local.error().Message();
  // Had the announced printer been kept, two ids would answer to "TWIN" and the open would have
  // been refused.
  EXPECT_EQ((*local)->Descriptor().id, queue.Descriptor().id);
}

TEST(PrintModesTest, DiscoveryFaultsAndPartialListings) {
  // One marker wrapped in another error, one bare, and one error with no marker, which falls to
  // the general code.
  struct Case {
    errs::Error failure;
    std::string code;
  } cases[] = {
      {errs::Errorf("%w: no socket", printer::kErrNoLocalPrintService),
       "print.no_local_print_service"},
      {printer::kErrDiscoveryIncomplete, "print.discovery_incomplete"},
      {errs::New("mdns: no interface"), "print.inventory_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(std::string(DiscoveryCodeOf(c.failure).String()), c.code);
    auto bench = BenchFrom([&]() -> std::unique_ptr<printer::Finder> {
      return std::make_unique<FixedDiscoverer>(std::vector<devices::Descriptor>{}, c.failure);
    });
    const auto listed = bench->Printers(ctx::Background(), tenant::MustParse("nord"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(CodeOf(listed.error()), c.code);
    // The fault keeps its cause, so the original failure is still found behind the code.
    EXPECT_TRUE(errs::Is(listed.error(), c.failure));
    // The opener answers the discovery's own failure.
    EXPECT_EQ(bench->PrinterFor(ctx::Background(), "x").error(), c.failure);
  }
  // No failure gives no fault, so the function can be called without a check first.
  EXPECT_FALSE(DiscoveryFault({}));

  // Local queues listed, the network half failing: partial.
  printer::LocalQueue queue{.name = "Label",
                            .description = "Etiketten",
                            .model = "Kalvento Label",
                            .media = "oe_label_89x36mm",
                            .address = "127.0.0.1:1"};
  // The same network error that gave "print.inventory_unavailable" on its own now comes through
  // Combined beside a local queue, and is reported as an incomplete discovery.
  auto bench = BenchFrom([&]() -> std::unique_ptr<printer::Finder> {
    return std::make_unique<printer::Combined>(
        std::make_shared<FixedQueues>(std::vector<printer::LocalQueue>{queue}),
        std::make_shared<FixedNetwork>(printer::Discovery{{}, errs::New("mdns: no interface")}));
  });
  const auto listed = bench->Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_TRUE(listed->reachable && listed->partial);
  EXPECT_FALSE(listed->configured || listed->simulated);
  EXPECT_EQ(listed->problem, "print.discovery_incomplete");
  ASSERT_EQ(listed->printers.size(), 1u);
  // The printer is listed by the queue's description, not by its name "Label".
  EXPECT_EQ(listed->printers[0].name, "Etiketten");
  EXPECT_EQ(listed->printers[0].model, "Kalvento Label");
  // The width and height follow from the media keyword, as the queue above states no size of its
  // own.
  EXPECT_EQ(listed->printers[0].media,
            (domain::printing::PrinterMedia{
                .name = "oe_label_89x36mm", .width_mm = 89, .height_mm = 36}));
  // The bench lists printers without capabilities.
  EXPECT_FALSE(listed->printers[0].capabilities);
}

}  // namespace printmodestest
}  // namespace kalvento::integrations::printing
