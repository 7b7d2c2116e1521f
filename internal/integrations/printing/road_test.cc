// The road of one print on a private print service: the print service, the
// print client, the bench, the local queue and the IPP driver, down to the
// file the queue writes.

#include <gtest/gtest.h>

#include <cstdio>

#include "devices/printer/cups.h"
#include "devices/printer/cupsd_test_support.h"
#include "devices/printer/local_queue.h"
#include "devices/printer/printer_test_support.h"
#include "internal/documents/pdf/pdf_test_support.h"
#include "internal/domain/printing/printing_test_support.h"
#include "internal/integrations/printing/modes.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::printing {
namespace printroadtest {

namespace printer = devices::printer;
namespace printclient = integrations::printclient;
namespace stations = domain::stations;
using domain::printing::DeviceJob;

// One page with the box 167 by 289 points, well below the 100 x 150 mm paper used later, so a
// fitted result cannot be mistaken for the original. Tests call this again to compare, so it has
// to give the same bytes each time.
std::string Label() { return documents::pdf::testing::SimpleDocument(1, {"0 0 167 289"}); }

DeviceJob JobTo(std::string name, stations::PaperSize paper, stations::PrintScale scale) {
  return DeviceJob{
      .tenant = tenant::MustParse("nord"),
      .printer = std::move(name),
      .copies = 1,
      .document = {.name = "etikett-A-1", .format = "application/pdf", .bytes = Label()},
      .paper = paper,
      .scale = scale};
}

// Renders every request as the same label.
class LabelRenderer final : public domain::printing::Renderer {
 public:
  // Ignores the request, so what the service test sees depends on the delivery and not on the
  // rendering.
  errs::Result<domain::printing::Document> Render(const ctx::Context&, const tenant::ID&,
                                                  const domain::printing::Request&) override {
    return domain::printing::Document{
        .name = "etikett-A-1", .format = "application/pdf", .bytes = Label()};
  }
};

class PrintRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cupsd.running());
    // The queue "Label" is listed under its description.
    const auto described = cupsd.Tool("lpadmin", "-p Label -D 'Label Printer '");
    ASSERT_EQ(described.status, 0) << described.output;
    // Built like the local mode, but on the private service's address in place of the system's
    // own.
    bench = BenchFrom([this]() -> std::unique_ptr<printer::Finder> {
      return std::make_unique<printer::LocalQueueDiscoverer>(
          std::make_shared<printer::CUPS>(cupsd.address()));
    });
    // The waits between submissions are recorded and skipped; the polls
    // wait for the service to write the job out.
    client = printclient::Client::New(
                 bench, bench.get(), clock::Now,
                 [this](const ctx::Context& c, std::chrono::nanoseconds d) {
                   // Tells the two kinds of wait apart by length: the pauses between submissions
                   // are 1.5 s and 3.5 s, the polls are shorter.
                   if (d >= std::chrono::seconds(1)) {
                     sync::MutexLock lock(mu);
                     submission_waits.push_back(d);
                     // A skipped wait still reports an ended context, as a real one would.
                     return c.Err();
                   }
                   return WaitFor(c, d);
                 },
                 false)
                 .value();
  }

  std::string Printed() { return cupsd.Read("label-out.bin"); }

  // Declared first and so destroyed last: the service is still there while the client and the
  // bench are taken down.
  printer::cupsdtest::Cupsd cupsd;
  std::shared_ptr<PrinterBench> bench;
  std::shared_ptr<printclient::Client> client;
  sync::Mutex mu;
  std::vector<std::chrono::nanoseconds> submission_waits KV_GUARDED_BY(mu);
};

TEST_F(PrintRoadTest, ALabelReachesTheQueueUnchanged) {
  const auto dispatched = client->Dispatch(
      ctx::Background(),
      JobTo("Label Printer", stations::PaperSize::kNone, stations::PrintScale::kFit));
  ASSERT_TRUE(dispatched) << dispatched.error().Message() << cupsd.Log();
  // Compares the whole answer, so a simulated flag would fail it too.
  EXPECT_EQ(*dispatched, (domain::printing::Dispatch{.printed = true}));
  // Without a paper size the document passes unchanged, even though kFit is asked for.
  EXPECT_EQ(Printed(), Label());

  // Listed with the capabilities the queue reports.
  const auto listed = client->Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_FALSE(listed->printers.empty());
  const auto& etiketten = listed->printers.front();
  EXPECT_EQ(etiketten.name, "Label Printer");
  // The bench gives no capabilities, so these were added by the client on top of the bench's
  // listing.
  ASSERT_TRUE(etiketten.capabilities) << cupsd.Log();
  EXPECT_FALSE(etiketten.capabilities->media.empty());
}

TEST_F(PrintRoadTest, AShippingLabelIsFittedToItsPaper) {
  const auto printed = client->Print(
      ctx::Background(),
      JobTo("Label Printer", stations::PaperSize::kDhl100x150, stations::PrintScale::kFit));
  ASSERT_TRUE(printed) << printed.error().Message() << cupsd.Log();
  EXPECT_TRUE(printed->printed);
  const std::string out = Printed();
  // The original stays in front byte for byte and the fitting only appends to it.
  EXPECT_TRUE(out.starts_with(Label()));
  EXPECT_GT(out.size(), Label().size());
  printer::testing::Scratch scratch;
  const auto info = printer::testing::Run("pdfinfo " + scratch.Write("out.pdf", out));
  // 100 x 150 mm in points.
  const std::size_t at = info.output.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info.output;
  double width = 0;
  double height = 0;
  // Both numbers must be read, or the comparisons below would run on the zeros set above.
  ASSERT_EQ(std::sscanf(info.output.c_str() + at, "Page size: %lf x %lf pts", &width, &height), 2);
  // 100 / 25.4 * 72 = 283.46 and 150 / 25.4 * 72 = 425.20.
  EXPECT_NEAR(width, 283.46, 0.01);
  EXPECT_NEAR(height, 425.2, 0.01);
  EXPECT_TRUE(documents::pdf::testing::QpdfChecks(scratch, out));
}

// The name asked for differs from the description in case and in the blank at its end, and still
// has to reach the same queue.
TEST_F(PrintRoadTest, ANameFoldsOntoTheQueueDescription) {
  const auto printed =
      client->Print(ctx::Background(), JobTo("label printer", stations::PaperSize::kNone, {}));
  ASSERT_TRUE(printed) << printed.error().Message() << cupsd.Log();
  EXPECT_TRUE(printed->printed);
  EXPECT_EQ(Printed(), Label());
}

TEST_F(PrintRoadTest, ARejectingQueueFailsThePrintAfterThreeAttempts) {
  // The queue stays listed but takes no jobs, so the name is found and the failure comes at the
  // submission.
  const auto rejected = cupsd.Tool("cupsreject", "Label");
  ASSERT_EQ(rejected.status, 0) << rejected.output;

  domain::printing::printtest::Rig rig;
  stations::PrintProfile profile;
  profile.default_config.printer = "Label Printer";
  rig.profiles->profiles["s1"] = profile;
  domain::printing::Dependencies deps = rig.Deps();
  // The service gets plain pointers to the renderer and the client, so both have to outlive it.
  LabelRenderer renderer;
  deps.renderer = &renderer;
  deps.device = client.get();
  // The one client is device, dispatcher and inventor, so the service's calls end on the same
  // bench.
  deps.companions = {.dispatcher = client.get(), .admission = nullptr, .inventor = client.get()};
  const auto service = domain::printing::New(deps);
  ASSERT_TRUE(service) << service.error().Message();

  const auto outcome =
      service->Do(ctx::Background(), domain::printing::printtest::Pharmacy(),
                  domain::printing::printtest::kPrint, domain::printing::printtest::LabelOf("A-1"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(domain::printing::printtest::CodeOf(outcome.error()), "print.failed");
  {
    sync::MutexLock lock(mu);
    // Two waits lie between three attempts. They are recorded and not slept, which spares the test
    // five seconds.
    EXPECT_EQ(submission_waits,
              (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(1500),
                                                     std::chrono::milliseconds(3500)}));
  }
  // Three attempts make one log entry, as the retries happen below the service.
  ASSERT_EQ(rig.log->records.size(), 1u);
  const domain::printing::LogEntry& entry = rig.log->records[0].entry;
  EXPECT_FALSE(entry.ok);
  // The log keeps the cause that the code "print.failed" leaves out: the printer layer's word and
  // the status the service answered with.
  EXPECT_NE(entry.error.find("printer: offline: "), std::string::npos) << entry.error;
  EXPECT_NE(entry.error.find("(IPP 0x0506)"), std::string::npos) << entry.error;
}

}  // namespace printroadtest
}  // namespace kalvento::integrations::printing
