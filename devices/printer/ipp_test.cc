#include "devices/printer/ipp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/port_test_support.h"
#include "devices/printer/cups.h"
#include "devices/printer/cupsd_test_support.h"
#include "devices/printer/ipp_stub_test_support.h"
#include "devices/printer/ipp_test_support.h"
#include "devices/printer/printer_test_support.h"
#include "internal/documents/pdf/pdf_test_support.h"

namespace kalvento::devices::printer {
namespace ipp_driver_test {

devices::Descriptor Printer(std::string address, std::vector<std::string> capabilities) {
  return devices::Descriptor{.id = "printer-test",
                             .kind = devices::Kind::kPrinter,
                             .mode = devices::Mode::kHardware,
                             .name = "Test",
                             .address = std::move(address),
                             .model = "",
                             .capabilities = std::move(capabilities),
                             .media = {}};
}

// A refused descriptor is recorded as a test failure and gives a null pointer, so this helper
// suits valid descriptors; tests that expect a refusal call NewIPP themselves.
std::unique_ptr<IPP> Open(devices::Descriptor d, std::vector<IPPOption> options = {}) {
  auto ipp = NewIPP(std::move(d), std::move(options));
  EXPECT_TRUE(ipp) << ipp.error().Message();
  return ipp ? std::move(*ipp) : nullptr;
}

Job PDFJob() {
  return Job{.name = "Etikett",
             .document = documents::pdf::testing::SimpleDocument(1, {"0 0 175 283"}),
             .format = "application/pdf",
             .copies = 1};
}

TEST(IppDriver, EndpointRules) {
  struct Case {
    std::string address;
    std::vector<std::string> capabilities;
    std::string endpoint;
    std::string uri;
    bool local;
  };
  // The exact capability "ipps" selects https and ipps, while "IPPS" in capitals leaves the plain
  // schemes. The rp= value becomes the path and gets a leading slash if it lacks one; with no rp=
  // the path is /ipp/print, and an empty rp= does not keep a later rp=queue from being used.
  // Loopback alone does not make a service local: port 631 does in these rows, port 6310 does not.
  const std::vector<Case> cases = {
      {"10.0.0.5:631",
       {"ipps", "rp=/printers/lab"},
       "https://10.0.0.5:631/printers/lab",
       "ipps://10.0.0.5:631/printers/lab",
       false},
      {"10.0.0.5:631",
       {"ipp"},
       "http://10.0.0.5:631/ipp/print",
       "ipp://10.0.0.5:631/ipp/print",
       false},
      {"10.0.0.5:631",
       {"IPPS", "rp=", "rp=queue"},
       "http://10.0.0.5:631/queue",
       "ipp://10.0.0.5:631/queue",
       false},
      {"printer.local:631",
       {"ipp", "rp=/"},
       "http://printer.local:631/",
       "ipp://printer.local:631/",
       false},
      {"127.0.0.1:631",
       {"ipp", "rp=printers/Label"},
       "http://127.0.0.1:631/printers/Label",
       "ipp://127.0.0.1:631/printers/Label",
       true},
      {"127.0.0.1:6310",
       {"ipp", "rp=printers/Label"},
       "http://127.0.0.1:6310/printers/Label",
       "ipp://127.0.0.1:6310/printers/Label",
       false},
  };
  for (const Case& c : cases) {
    auto ipp = Open(Printer(c.address, c.capabilities));
    ASSERT_NE(ipp, nullptr);
    EXPECT_EQ(ipp->endpoint(), c.endpoint);
    EXPECT_EQ(ipp->printer_uri(), c.uri);
    EXPECT_EQ(ipp->local_print_service(), c.local) << c.address;
  }

  // Each refused descriptor differs from a valid one in a single field, so the expected text can
  // be traced to that field.
  devices::Descriptor scale = Printer("10.0.0.5:631", {"ipp"});
  scale.kind = devices::Kind::kScale;
  devices::Descriptor no_address = Printer("", {"ipp"});
  devices::Descriptor no_id = Printer("10.0.0.5:631", {"ipp"});
  no_id.id.clear();
  const std::pair<devices::Descriptor, std::string> refused[] = {
      {scale, "devices: invalid descriptor: scale is not a printer"},
      {no_address, "devices: invalid descriptor: no address"},
      {no_id, "devices: invalid descriptor: empty id"},
  };
  for (const auto& [d, text] : refused) {
    auto ipp = NewIPP(d);
    ASSERT_FALSE(ipp);
    EXPECT_TRUE(errs::Is(ipp.error(), devices::kErrInvalidDescriptor));
    EXPECT_EQ(ipp.error().Message(), text);
  }
}

TEST(IppDriver, JobIDMustBeANumberBeforeAnyRequest) {
  ipptest::StubServer stub("200 OK", ipptest::Response().End());
  auto ipp = Open(Printer(stub.address(), {"ipp"}));
  auto job = ipp->Job(ctx::Background(), "abc");
  ASSERT_FALSE(job);
  EXPECT_TRUE(errs::Is(job.error(), kErrMalformedResponse));
  EXPECT_EQ(job.error().Message(),
            "printer: malformed response: job id \"abc\" is not an IPP job id");
  // No body at the stub means the bad id was refused before anything was sent.
  EXPECT_TRUE(stub.bodies().empty());

  // An answer without a job id reads as job 0; the request named job 42.
  auto asked = ipp->Job(ctx::Background(), "42");
  ASSERT_TRUE(asked) << asked.error().Message();
  EXPECT_EQ(asked->id, "0");
  EXPECT_EQ(asked->state, JobState::kUnknown);
  ASSERT_EQ(stub.bodies().size(), 1u);
  // Held in a variable because the decoded request views into these strings.
  const std::vector<std::string> bodies = stub.bodies();
  auto request = DecodeIPP(bodies[0]);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Integer("job-id"), 42);
  EXPECT_EQ(request->request_id, 1);  // "abc" took no request id
}

TEST(IppDriver, StubAnswers) {
  {
    ipptest::StubServer stub("401 Unauthorized", "");
    auto ipp = Open(Printer(stub.address(), {"ipp"}));
    auto status = ipp->Status(ctx::Background());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(),
              "printer: http://" + stub.address() + "/ipp/print answered HTTP 401 Unauthorized");
    EXPECT_EQ(stub.bodies().size(), 1u);  // no second attempt to sign in
  }
  // A body of exactly 1 MiB is read; one byte more is refused.
  const std::string head = ipptest::Response()
                               .Tag(kIPPTagPrinter)
                               .Value(0x23, "printer-state", std::string("\0\0\0\x06", 4))
                               .End();
  // Bytes after the end tag are document data, so the padding leaves the answer decodable. The
  // head takes 32 bytes: 8 of header, 1 group tag, 22 for the attribute and 1 end tag. That leaves
  // 1048544 bytes of filler to reach 1048576.
  const std::string exact = head + std::string(kIPPMaxAnswerBytes - head.size(), 'x');
  {
    ipptest::StubServer stub("200 OK", exact);
    auto status = Open(Printer(stub.address(), {"ipp"}))->Status(ctx::Background());
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(status->state, PrinterState::kUnknown);  // 6 is no printer state
  }
  {
    // The single extra byte follows the end tag, so the size alone causes the refusal, not the
    // content.
    ipptest::StubServer stub("200 OK", exact + "x");
    auto status = Open(Printer(stub.address(), {"ipp"}))->Status(ctx::Background());
    ASSERT_FALSE(status);
    EXPECT_TRUE(errs::Is(status.error(), kErrMalformedResponse));
    EXPECT_EQ(status.error().Message(),
              "printer: malformed response: answer exceeds 1048576 bytes");
  }
  {
    // Job state 9 reads as completed. The status message sits in a group after the job group and
    // is still found, since lookup ignores groups, and the absent job id reads as 0.
    const std::string job = ipptest::Response()
                                .Tag(kIPPTagJob)
                                .Value(0x23, "job-state", std::string("\0\0\0\x09", 4))
                                .Tag(kIPPTagOperation)
                                .Text("status-message", "successful-ok")
                                .End();
    ipptest::StubServer stub("200 OK", job);
    auto submitted = Open(Printer(stub.address(), {"ipp"}))->Submit(ctx::Background(), PDFJob());
    ASSERT_TRUE(submitted) << submitted.error().Message();
    EXPECT_EQ(submitted->id, "0");
    EXPECT_EQ(submitted->state, JobState::kCompleted);
    EXPECT_EQ(submitted->message, "successful-ok");
  }
}

// Each test gets a new fixture and with it its own service, so a queue set to reject jobs in one
// test does not affect the others.
class IppCupsd : public ::testing::Test {
 protected:
  std::unique_ptr<IPP> Label(std::string address = "") {
    // Without an argument the driver uses the service's own address. The first socket path does
    // not exist, so a driver that goes through sockets has to pass over it and reach the service
    // on the second.
    return Open(Printer(address.empty() ? cupsd_.address() : address, {"ipp", "rp=printers/Label"}),
                {WithIPPLocalSockets({"/nonexistent/kalvento/cupsd", cupsd_.socket_path()})});
  }

  cupsdtest::Cupsd cupsd_;
};

TEST_F(IppCupsd, StatusOfAQueue) {
  // Checked first, because without a running service the later failures would say nothing about
  // the driver.
  ASSERT_TRUE(cupsd_.running());
  auto ipp = Label();
  auto status = ipp->Status(ctx::Background());
  ASSERT_TRUE(status) << status.error().Message() << cupsd_.Log();
  EXPECT_EQ(status->state, PrinterState::kIdle);
  EXPECT_TRUE(status->accepting_jobs);
  EXPECT_EQ(status->reasons, (std::vector<std::string>{"none"}));
  EXPECT_FALSE(status->model.empty());
  EXPECT_FALSE(status->capabilities.media_supported.empty());
  // Each supported media name must have its entry in the media list, so the sizes have to agree.
  EXPECT_EQ(status->capabilities.media.size(), status->capabilities.media_supported.size());
  EXPECT_TRUE(ipp->Probe(ctx::Background()));
}

TEST_F(IppCupsd, SubmitFollowedToCompletion) {
  ASSERT_TRUE(cupsd_.running());
  auto ipp = Label();
  const Job job = PDFJob();
  auto submitted = ipp->Submit(ctx::Background(), job);
  ASSERT_TRUE(submitted) << submitted.error().Message() << cupsd_.Log();
  // An id of 0 is what a missing job id reads as, so it would mean the service's id was lost and
  // the polling below would ask for the wrong job.
  ASSERT_NE(submitted->id, "0");
  JobStatus status = *submitted;
  // Generous: the service runs its filter slowly on a loaded machine, and the
  // wait ends as soon as the job has.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls ten times a second at most. If the time runs out first, the loop just ends and the state
  // check after it fails with the service's log.
  while (!Terminal(status.state) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto next = ipp->Job(ctx::Background(), submitted->id);
    ASSERT_TRUE(next) << next.error().Message();
    status = *next;
  }
  EXPECT_EQ(status.state, JobState::kCompleted) << cupsd_.Log();
  EXPECT_EQ(status.id, submitted->id);
  // The output must equal the document byte for byte, which shows that the whole body arrived
  // unchanged.
  EXPECT_EQ(cupsd_.Read("label-out.bin"), job.document);

  // A job the service does not know is refused by the service itself.
  auto unknown = ipp->Job(ctx::Background(), "4242");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), kErrJobRejected)) << unknown.error().Message();
}

TEST_F(IppCupsd, RejectingQueueIsOffline) {
  ASSERT_TRUE(cupsd_.running());
  const testing::ToolRun reject = cupsd_.Tool("cupsreject", "Label");
  // If the tool fails, the queue still accepts jobs and the submission below would succeed for the
  // wrong reason.
  ASSERT_EQ(reject.status, 0) << reject.output;
  auto ipp = Label();
  auto submitted = ipp->Submit(ctx::Background(), PDFJob());
  ASSERT_FALSE(submitted);
  EXPECT_TRUE(errs::Is(submitted.error(), kErrOffline));
  const std::string text = submitted.error().Message();
  // The words in the middle come from the service, so just the sentinel's prefix and the status
  // code are compared.
  EXPECT_TRUE(text.starts_with("printer: offline: ")) << text;
  EXPECT_TRUE(text.ends_with(" (IPP 0x0506)")) << text;
  // Here no request is refused: the queue's status says that it takes no jobs, and Probe turns
  // that into the offline error, so the text carries no IPP code.
  auto probe = ipp->Probe(ctx::Background());
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().Message(), "printer: offline: not accepting jobs");
}

TEST_F(IppCupsd, LocalAddressGoesThroughTheSockets) {
  ASSERT_TRUE(cupsd_.running());
  // 127.0.0.1:631 reaches the private service through its socket.
  auto local = Label("127.0.0.1:631");
  auto status = local->Status(ctx::Background());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->accepting_jobs);
  // Another port of the same host is dialled over TCP, where nothing
  // listens.
  // A port kept from every listener: connections to it are refused.
  const porttest::ReservedPorts unused;
  // The reservation object must outlive the request, since it is what keeps another process from
  // listening on this port.
  const std::string other = format::Sprintf("127.0.0.1:%d", unused.port());
  auto remote = Label(other);
  auto refused = remote->Status(ctx::Background());
  ASSERT_FALSE(refused);
  // The driver was given the working socket path too, so an error naming the TCP address shows the
  // socket was not used. What follows the prefix is the system's own wording and is left
  // unchecked.
  EXPECT_TRUE(
      refused.error().Message().starts_with("printer: http://" + other + "/printers/Label: "))
      << refused.error().Message();
}

}  // namespace ipp_driver_test
}  // namespace kalvento::devices::printer
