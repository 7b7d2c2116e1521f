/*
 * Exercises the workstation's local hardware through its public parts, with a real record file and
 * a real lock file on disk but scripted balances and printers. Every test goes through Build,
 * which stores the starting state first and then hands record, lock, balance and printers to one
 * LocalHardware. Results are checked in three places: the returned value or error code, the
 * counters of the scripted devices, and the record opened again from disk. Together the tests fix
 * how closing, device assignment, weighing captures, scale queries and print profiles depend on
 * each other.
 */
#include "internal/services/localhardware/hardware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/localhardware/hardware_test_support.h"
#include "internal/services/localhardware/local_hardware.h"
#include "internal/services/localhardware/localhardware_test_support.h"
#include "internal/services/setup/setup_test_support.h"

namespace kalvento::services::localhardware {
namespace {

namespace st = domain::stations;
namespace wg = domain::weighing;
using apperr::HasCode;
using fixtures::SetBalance;
using fixtures::SetBench;

// Both the record that Build stores and the balance that Balance() runs use this assignment, so
// they agree by default. A test that needs a mismatch copies it and changes one field.
const setup::Devices kAssigned{.printer = "Zebra", .scale = "/dev/ttyUSB0", .scale_baud = 9600};

// Closed hardware, a failed close and a tare without a balance all answer with this same error, so
// a match alone does not tell which of them happened.
bool Unavailable(const errs::Error& err) { return errs::Is(err, keyvault::kErrStorageUnavailable); }

st::StationID Station(std::string_view id = "desk-1") { return st::ParseStationID(id).value(); }

// Owns the data directory, so the record and lock files outlive the hardware a test builds as a
// local variable. The helpers that read the record go to the disk and not to the built hardware,
// which shows what was really stored.
class WorkstationHardware : public ::testing::Test {
 protected:
  // Opens the record, places what the test stored before, and builds the
  // hardware with the instance lock of the local-hardware directory.
  std::unique_ptr<LocalHardware> Build(
      std::shared_ptr<RunningBalance> balance, std::shared_ptr<LocalPrintersRuntime> printers,
      bool demo = false, const std::optional<LocalCaptureState>& capture = std::nullopt,
      const setup::Devices& devices = kAssigned) {
    // Opening also works when no record file exists yet; tests that delete the file and build
    // again rely on this.
    NetworkHardwareRecord record =
        OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey).value();
    // With no capture and an empty assignment nothing is saved and the record stays as it was
    // opened. Capture and devices are stored in one call, so a test that passes a capture gets the
    // default assignment stored with it unless it names another.
    if (capture || !devices.IsZero()) {
      EXPECT_TRUE(record.SaveState(capture, devices));
    }
    const std::string lock_path = dir_.hardware() + "/" + std::string(kLockFile);
    // The first build creates the lock file and later ones open it again. Taking the lock must
    // succeed here, so a test that builds in a loop has to let the earlier hardware go out of
    // scope first.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Balance and printers came in by value and are moved on from here, while the test keeps its
    // own shared pointer and reads the counters through it.
    LocalHardwareParts parts{.demo = demo,
                             .lock = instancelock::TakeInstanceFileLock(fd).value(),
                             .record = std::move(record),
                             .scale = std::move(balance),
                             .printers = std::move(printers)};
    return std::make_unique<LocalHardware>(std::move(parts));
  }
  std::shared_ptr<SetBalance> Balance() { return std::make_shared<SetBalance>(kAssigned); }
  std::string RecordFile() { return keyvault::fixtures::ReadFile(dir_.record_path()); }
  // Opens the record anew on each call, so a change that the hardware holds only in memory would
  // not show up here.
  std::optional<LocalCaptureState> StoredCapture() {
    return OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey)->capture();
  }

  fixtures::DataDir dir_;
};

// One success comes before Close, so the refusals afterwards are the effect of closing and not of
// a bad setup. A second Close succeeds too, but the devices are closed only once.
TEST_F(WorkstationHardware, CloseReleasesOnceAndRefusesEverythingAfter) {
  auto balance = Balance();
  auto printers = std::make_shared<fixtures::SimulatedPrinters>();
  auto hw = Build(balance, printers);
  ASSERT_TRUE(hw->devices.Devices(ctx::Background()));
  ASSERT_TRUE(hw->hardware.Close());
  EXPECT_TRUE(hw->hardware.Close());
  EXPECT_EQ(balance->closes, 1);
  EXPECT_EQ(printers->closes, 1);

  const ctx::Context bg = ctx::Background();
  EXPECT_TRUE(Unavailable(hw->hardware.Begin(bg).error()));
  EXPECT_TRUE(Unavailable(hw->devices.Devices(bg).error()));
  EXPECT_TRUE(Unavailable(hw->devices.SaveDevices(bg, kAssigned).error()));
  EXPECT_TRUE(Unavailable(hw->scale.QueryScale(bg, {.action = "status"}).error()));
  EXPECT_TRUE(Unavailable(hw->scale.Tare(bg).error()));
  // These two calls have no error to return, so closed hardware answers with no reading and an
  // empty command list.
  EXPECT_FALSE(hw->scale.LastReading().second);
  EXPECT_TRUE(hw->scale.ScaleCommands().empty());
  EXPECT_TRUE(Unavailable(hw->printers.Printers(bg, tenant::Demo()).error()));
  EXPECT_TRUE(Unavailable(hw->profiles.PrintProfile(bg, tenant::Demo(), Station()).error()));
  EXPECT_TRUE(
      Unavailable(hw->captures
                      .CommitCapture(bg, tenant::Demo(), fixtures::kCaptureID,
                                     wg::Measurement::Scale(wg::Mass(1), wg::Stability::kStable))
                      .error()));

  // Dispatch after Close never reaches the printers; Send answers the same.
  const domain::printing::DeviceJob job{.tenant = tenant::Demo(), .printer = "Kalvento Simulator"};
  EXPECT_TRUE(Unavailable(hw->printers.Dispatch(bg, job).error()));
  EXPECT_TRUE(Unavailable(hw->printers.Send(bg, job).error()));
  EXPECT_EQ(printers->dispatched, 0);

  // The instance lock is free again.
  const std::string lock_path = dir_.hardware() + "/" + std::string(kLockFile);
  // The hardware object is still alive at this point, so the lock was given up by Close and not by
  // a destructor. The file is opened without O_CREAT because Build has already made it.
  EXPECT_TRUE(instancelock::TakeInstanceFileLock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC)));
}

// The second Close reports the same failure while the balance still counts one close: the first
// outcome is kept, not tried again. The printers are closed although the balance failed.
TEST_F(WorkstationHardware, AFailedCloseIsReportedEveryTimeAndTheRestStillCloses) {
  auto balance = Balance();
  balance->fail_close = true;
  auto printers = std::make_shared<fixtures::SimulatedPrinters>();
  auto hw = Build(balance, printers);
  EXPECT_TRUE(Unavailable(hw->hardware.Close().error()));
  EXPECT_TRUE(Unavailable(hw->hardware.Close().error()));
  EXPECT_EQ(printers->closes, 1);
  EXPECT_EQ(balance->closes, 1);
}

// Close runs on a second thread because it blocks until the open operation has ended. The order
// matters: wait for the cancellation, check that Close is still held, end the operation, then
// join.
TEST_F(WorkstationHardware, CloseCancelsARunningOperationAndWaitsForIt) {
  auto hw = Build(Balance(), std::make_shared<fixtures::SimulatedPrinters>());
  // Held in an optional so that reset() can end the operation at a chosen moment, before the scope
  // ends.
  std::optional<NetworkLocalHardware::Operation> op(hw->hardware.Begin(ctx::Background()).value());
  std::atomic<bool> closed{false};
  std::jthread closer([&] {
    EXPECT_TRUE(hw->hardware.Close());
    closed = true;
  });
  // Nothing but Close ends this context, so if Close waited without cancelling first, the test
  // would hang here.
  op->context().Wait();
  EXPECT_TRUE(errs::Is(op->context().Err(), ctx::kCanceled));
  // Close cannot return while the operation is counted.
  EXPECT_FALSE(closed);
  // Must come before the join; the other way round, the join would wait for Close and Close for
  // this operation.
  op.reset();
  closer.join();
  EXPECT_TRUE(closed);
}

TEST_F(WorkstationHardware, AnEndedContextIsRefusedBeforeAnything) {
  auto printers = std::make_shared<fixtures::SimulatedPrinters>();
  auto hw = Build(Balance(), printers);
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(hw->hardware.Begin(ended).error(), ctx::kCanceled));
  // The job names a tenant and nothing else, yet the answer is the cancellation: the context is
  // looked at before the job.
  EXPECT_TRUE(
      errs::Is(hw->printers.Dispatch(ended, {.tenant = tenant::Demo()}).error(), ctx::kCanceled));
  EXPECT_EQ(printers->dispatched, 0);
}

// Starts from an empty record. Surrounding spaces and tabs are removed before storing, and the
// same trimmed names appear in the answer, in the running balance, in the record on disk and in a
// later read.
TEST_F(WorkstationHardware, SaveDevicesStoresTrimmedNamesAndSwitchesTheBalance) {
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, std::nullopt, setup::Devices{});
  const auto saved = hw->devices.SaveDevices(
      ctx::Background(), setup::Devices{.printer = "  Zebra ", .scale = " /dev/ttyUSB1\t"});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->devices, (setup::Devices{.printer = "Zebra", .scale = "/dev/ttyUSB1"}));
  EXPECT_TRUE(saved->scale_running);
  // The workstation names the balance it runs, as the server does.
  EXPECT_EQ(saved->scale_in_use, (setup::ScaleInUse{.mode = "serial", .port = "/dev/ttyUSB1"}));
  EXPECT_EQ(balance->applied, 1);
  EXPECT_EQ(OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey)->devices().printer,
            "Zebra");
  EXPECT_EQ(hw->devices.Devices(ctx::Background())->devices, saved->devices);

  // A dialect without a scale is incomplete. The fault is placed on the missing scale and not on
  // the dialect that was given.
  const auto invalid =
      hw->devices.SaveDevices(ctx::Background(), setup::Devices{.scale_dialect = "mtsics"});
  EXPECT_EQ(setup::fixtures::FieldFaultsOf(invalid),
            std::vector<std::string>{"devices.scale validation.required"});
  // Still one from the first save, so the invalid request was refused before the balance was
  // touched.
  EXPECT_EQ(balance->applied, 1);
}

// In a demonstration an empty assignment reads as the simulators, and naming a real device is
// forbidden.
TEST_F(WorkstationHardware, ADemonstrationHasOnlyTheSimulators) {
  auto hw = Build(Balance(), nullptr, true, std::nullopt, setup::Devices{});
  const auto state = hw->devices.Devices(ctx::Background()).value();
  EXPECT_EQ(state.devices, (setup::Devices{.printer = "Kalvento Simulator",
                                           .scale = "Kalvento Waagensimulator",
                                           .card_reader = "Kalvento Kartensimulator"}));
  EXPECT_TRUE(HasCode(
      hw->devices.SaveDevices(ctx::Background(), setup::Devices{.printer = "Zebra"}).error(),
      "authz.forbidden"));
  // Unlike the default state above, this one carries a baud rate; it is accepted and returned as
  // given, so an assignment to the simulators need not equal the default exactly.
  const setup::Devices simulators{.printer = "Kalvento Simulator",
                                  .scale = "Kalvento Waagensimulator",
                                  .scale_baud = 9600,
                                  .card_reader = "Kalvento Kartensimulator"};
  EXPECT_EQ(hw->devices.SaveDevices(ctx::Background(), simulators)->devices, simulators);
  // An empty assignment is stored as such and read as the simulators.
  EXPECT_EQ(hw->devices.SaveDevices(ctx::Background(), setup::Devices{})->devices, state.devices);
  // The simulator names are filled in when reading. The record itself stays empty.
  EXPECT_TRUE(
      OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey)->devices().IsZero());
}

// While a weight waits to be committed, the balance it came from may not be exchanged. A save that
// leaves the scale fields alone goes through and keeps the capture.
TEST_F(WorkstationHardware, APendingCaptureHoldsTheBalanceButNotThePrinter) {
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, fixtures::PendingCapture());
  setup::Devices other_balance = kAssigned;
  other_balance.scale = "/dev/ttyUSB1";
  EXPECT_TRUE(HasCode(hw->devices.SaveDevices(ctx::Background(), other_balance).error(),
                      "scale.capture_pending"));
  // The refusal comes before the balance is switched, so the old one keeps running.
  EXPECT_EQ(balance->applied, 0);
  setup::Devices other_printer = kAssigned;
  other_printer.printer = "Laser";
  ASSERT_TRUE(hw->devices.SaveDevices(ctx::Background(), other_printer));
  EXPECT_TRUE(SameCapture(StoredCapture(), fixtures::PendingCapture()));
}

// A committed capture does not block the change, but it is dropped with the old balance. The port
// stays the same here; a new baud rate alone, 9600 to 19200, already counts as another balance.
TEST_F(WorkstationHardware, ChangingTheBalanceDropsACommittedCapture) {
  auto hw = Build(Balance(), nullptr, false, fixtures::Committed(fixtures::PendingCapture()));
  setup::Devices other_balance = kAssigned;
  other_balance.scale_baud = 19200;
  ASSERT_TRUE(hw->devices.SaveDevices(ctx::Background(), other_balance));
  EXPECT_FALSE(StoredCapture().has_value());
}

// Equals the weight held by the pending capture of the fixtures: a commit with 10'050 is accepted,
// one with 10'051 is refused.
const wg::Measurement kWeighed = wg::Measurement::Scale(wg::Mass(10'050), wg::Stability::kStable);

// The refusals run first against one pending capture, which must come through them unchanged. Then
// the matching commit succeeds, and repeating it succeeds without any further effect.
TEST_F(WorkstationHardware, CommittingACapture) {
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, fixtures::PendingCapture());
  const ctx::Context bg = ctx::Background();
  struct Refusal {
    const char* name;
    tenant::ID tenant;
    wg::Measurement measurement;
    apperr::Code code;
  };
  // Two kinds of refusal: a well-formed request that does not match the waiting capture gets
  // scale.capture_pending, while a scope or measurement that no commit may carry gets
  // request.invalid_parameter.
  const Refusal refusals[] = {
      {"one milligram more", tenant::Demo(),
       wg::Measurement::Scale(wg::Mass(10'051), wg::Stability::kStable), "scale.capture_pending"},
      {"another tenant", tenant::MustParse("apotheke-1"), kWeighed, "scale.capture_pending"},
      {"the platform scope", tenant::Platform(), kWeighed, "request.invalid_parameter"},
      {"a manual weight", tenant::Demo(), wg::Measurement::Manual(wg::Mass(10'050)),
       "request.invalid_parameter"},
      {"an unstable weight", tenant::Demo(),
       wg::Measurement::Scale(wg::Mass(10'050), wg::Stability::kUnstable),
       "request.invalid_parameter"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(HasCode(
        hw->captures.CommitCapture(bg, r.tenant, fixtures::kCaptureID, r.measurement).error(),
        r.code));
  }
  EXPECT_TRUE(HasCode(
      hw->captures.CommitCapture(bg, tenant::Demo(), fixtures::kOtherCaptureID, kWeighed).error(),
      "scale.capture_pending"));
  EXPECT_TRUE(SameCapture(StoredCapture(), fixtures::PendingCapture()));

  ASSERT_TRUE(hw->captures.CommitCapture(bg, tenant::Demo(), fixtures::kCaptureID, kWeighed));
  EXPECT_TRUE(SameCapture(StoredCapture(), fixtures::Committed(fixtures::PendingCapture())));
  // The balance is told of the accepted weight once, with the measurement that was committed.
  ASSERT_EQ(balance->accepted.size(), 1u);
  EXPECT_EQ(balance->accepted[0], kWeighed);
  // The bytes are kept to show that the repeated commit leaves the record as it is, so a caller
  // that did not get the first answer can simply ask again.
  const std::string file = RecordFile();
  ASSERT_TRUE(hw->captures.CommitCapture(bg, tenant::Demo(), fixtures::kCaptureID, kWeighed));
  EXPECT_EQ(RecordFile(), file);
  EXPECT_EQ(balance->accepted.size(), 1u);
}

// If the pan was seen empty before the commit arrived, the weight is no longer on the balance. The
// capture is still stored as committed and keeps its empty_seen mark, but the balance is not told
// to accept the weight.
TEST_F(WorkstationHardware, ACaptureCommittedAfterItsEmptyPanIsNotAccepted) {
  LocalCaptureState seen = fixtures::PendingCapture();
  seen.empty_seen = true;
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, seen);
  ASSERT_TRUE(hw->captures.CommitCapture(ctx::Background(), tenant::Demo(), fixtures::kCaptureID,
                                         kWeighed));
  LocalCaptureState expected = fixtures::Committed(seen);
  EXPECT_TRUE(SameCapture(StoredCapture(), expected));
  EXPECT_TRUE(balance->accepted.empty());
}

// The stored assignment is the same in each case; what differs is the running balance: a simulated
// one, one on /dev/ttyUSB7 instead of /dev/ttyUSB0, or none. All three are refused with the same
// code.
TEST_F(WorkstationHardware, CommittingNeedsTheAssignedRealBalance) {
  struct Case {
    const char* name;
    std::shared_ptr<SetBalance> balance;
  };
  setup::Devices other = kAssigned;
  other.scale = "/dev/ttyUSB7";
  auto removed = Balance();
  removed->Remove();
  const Case cases[] = {
      {"simulated", std::make_shared<SetBalance>(kAssigned, true)},
      {"another balance", std::make_shared<SetBalance>(other)},
      {"no balance", removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh record and not from the one the case before left behind.
    std::remove(dir_.record_path().c_str());
    auto hw = Build(c.balance, nullptr, false, fixtures::PendingCapture());
    EXPECT_TRUE(HasCode(
        hw->captures
            .CommitCapture(ctx::Background(), tenant::Demo(), fixtures::kCaptureID, kWeighed)
            .error(),
        "scale.agent_not_configured"));
    EXPECT_TRUE(c.balance->accepted.empty());
  }
}

// Follows one pending capture through a whole sequence on the same balance, so the steps depend on
// their order: first everything is held back, then an empty pan is seen, then readings and tare
// work again.
TEST_F(WorkstationHardware, TheScaleQueryGuardsAPendingCapture) {
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, fixtures::PendingCapture());
  const ctx::Context bg = ctx::Background();

  // The refusal is a code inside a successful snapshot, not an error. The balance is not asked, so
  // the snapshot shows no connection and no commands, and the bench counts no tare.
  const auto tare = hw->scale.QueryScale(bg, {.action = "tare"}).value();
  EXPECT_EQ(tare.code, "scale.capture_pending");
  EXPECT_FALSE(tare.connected);
  EXPECT_FALSE(tare.commands.has_value());
  EXPECT_EQ(hw->scale.QueryScale(bg, {.action = "zero"})->code, "scale.capture_pending");
  EXPECT_EQ(balance->bench()->tares, 0);
  EXPECT_EQ(balance->bench()->zeros, 0);

  // An invalid request is refused as such, not with the capture's code.
  EXPECT_TRUE(HasCode(hw->scale.QueryScale(bg, {.action = "tare", .wait_millis = 100}).error(),
                      "request.invalid_parameter"));
  EXPECT_TRUE(HasCode(hw->scale.QueryScale(bg, {.action = "weight", .wait_millis = 15'001}).error(),
                      "request.invalid_parameter"));

  // A weight reaches the balance, but no reading leaves while the capture
  // waits.
  const auto weight = hw->scale.QueryScale(bg, {.action = "weight", .wait_millis = 15'000}).value();
  EXPECT_EQ(weight.code, "scale.capture_pending");
  EXPECT_FALSE(weight.reading.has_value());
  EXPECT_TRUE(weight.connected);

  // A balance fault keeps its own code.
  balance->bench()->Fail(apperr::New("scale.busy"));
  EXPECT_EQ(hw->scale.QueryScale(bg, {.action = "weight"})->code, "scale.busy");
  // An empty error clears the fault set above, so the next queries reach a working bench again.
  balance->bench()->Fail(errs::Error());

  // The empty pan releases it, and the journal remembers.
  balance->bench()->Show(SetBench::EmptyPan());
  const auto empty = hw->scale.QueryScale(bg, {.action = "weight", .wait_millis = 0}).value();
  EXPECT_EQ(empty.code, "");
  ASSERT_TRUE(empty.reading.has_value());
  EXPECT_TRUE(StoredCapture()->empty_seen);
  // The capture is still uncommitted here. The empty_seen mark alone lifts the guard, so a new
  // load of 5'000 may be read and the tare reaches the bench.
  balance->bench()->Show(SetBench::Loaded(5'000));
  EXPECT_TRUE(hw->scale.QueryScale(bg, {.action = "weight"})->reading.has_value());
  EXPECT_TRUE(hw->scale.QueryScale(bg, {.action = "tare"})->code.empty());
  EXPECT_EQ(balance->bench()->tares, 1);
}

// A pending capture can carry the one before it. A single empty reading marks both, since an empty
// pan holds neither of the two weights.
TEST_F(WorkstationHardware, AnEmptyPanMarksTheCaptureAndItsPrevious) {
  LocalCaptureState pending = fixtures::PendingCapture();
  pending.previous = std::make_shared<LocalCaptureState>(
      fixtures::Committed(fixtures::PendingCapture(fixtures::kOtherCaptureID)));
  auto balance = Balance();
  auto hw = Build(balance, nullptr, false, pending);
  balance->bench()->Show(SetBench::EmptyPan());
  ASSERT_TRUE(hw->scale.QueryScale(ctx::Background(), {.action = "weight"}));
  const std::optional<LocalCaptureState> stored = StoredCapture();
  ASSERT_TRUE(stored && stored->previous);
  EXPECT_TRUE(stored->empty_seen);
  EXPECT_TRUE(stored->previous->empty_seen);
}

// The reading itself is passed on, marked as simulated, but an empty simulated pan says nothing
// about the real one, so the stored capture stays unmarked.
TEST_F(WorkstationHardware, ASimulatedEmptyPanMarksNothing) {
  auto balance = std::make_shared<SetBalance>(kAssigned, true);
  auto hw = Build(balance, nullptr, false, fixtures::Committed(fixtures::PendingCapture()));
  balance->bench()->Show(SetBench::EmptyPan());
  const auto snapshot = hw->scale.QueryScale(ctx::Background(), {.action = "weight"}).value();
  EXPECT_TRUE(snapshot.simulated);
  EXPECT_TRUE(snapshot.reading.has_value());
  EXPECT_FALSE(StoredCapture()->empty_seen);
}

// A missing balance shows in two ways: a status query succeeds and carries the code, while a tare
// fails with an error.
TEST_F(WorkstationHardware, WithoutABalance) {
  auto balance = Balance();
  balance->Remove();
  auto hw = Build(balance, nullptr);
  const auto status = hw->scale.QueryScale(ctx::Background(), {.action = "status"}).value();
  EXPECT_EQ(status.code, "scale.agent_not_configured");
  EXPECT_TRUE(Unavailable(hw->scale.Tare(ctx::Background()).error()));
  EXPECT_FALSE(hw->scale.LastReading().second);
}

// Replaces the record behind the running hardware. The new file opens with the same key, so the
// mismatch comes from its content and not from a failure to open it. Reads are refused instead of
// answering with either the new or the remembered state.
TEST_F(WorkstationHardware, TheRecordIsCheckedBeforeEveryRead) {
  auto hw = Build(Balance(), nullptr);
  std::remove(dir_.record_path().c_str());
  NetworkHardwareRecord other =
      OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey).value();
  ASSERT_TRUE(other.SaveState(std::nullopt, setup::Devices{.printer = "Other"}));
  const ctx::Context bg = ctx::Background();
  EXPECT_TRUE(errs::Is(hw->devices.Devices(bg).error(), keyvault::kErrReadbackMismatch));
  EXPECT_TRUE(errs::Is(hw->scale.QueryScale(bg, {.action = "status"}).error(),
                       keyvault::kErrReadbackMismatch));
  EXPECT_TRUE(errs::Is(hw->profiles.PrintProfile(bg, tenant::Demo(), Station()).error(),
                       keyvault::kErrReadbackMismatch));
}

TEST_F(WorkstationHardware, PrintingThroughTheSimulatedPrinter) {
  auto printers = std::make_shared<fixtures::SimulatedPrinters>();
  auto hw = Build(Balance(), printers);
  const ctx::Context bg = ctx::Background();
  const auto inventory = hw->printers.Printers(bg, tenant::Demo()).value();
  EXPECT_TRUE(inventory.simulated);
  const domain::printing::DeviceJob job{
      .tenant = tenant::Demo(),
      .printer = "Kalvento Simulator",
      .copies = 1,
      .document = {.name = "label", .format = "application/pdf", .bytes = "%PDF-1.4\n%%EOF\n"}};
  // The two ways of printing are compared with each other and not with a fixed outcome; the
  // counter shows that both reached the printers.
  const auto dispatched = hw->printers.Dispatch(bg, job);
  const auto sent = hw->printers.Send(bg, job);
  EXPECT_EQ(dispatched.has_value(), sent.has_value());
  EXPECT_EQ(printers->dispatched, 2);

  // Lacks copies and a document. Both calls must treat it alike, down to the message if they
  // refuse it.
  const domain::printing::DeviceJob bad{.tenant = tenant::Demo(), .printer = "Kalvento Simulator"};
  const auto refused = hw->printers.Dispatch(bg, bad);
  const auto refused_send = hw->printers.Send(bg, bad);
  ASSERT_EQ(refused.has_value(), refused_send.has_value());
  if (!refused) {
    EXPECT_EQ(refused.error().Message(), refused_send.error().Message());
  }
}

// An empty media means that the profile asks for no device media, which decides whether saving has
// to list the printers.
st::PrintProfile ProfileOf(std::string printer, std::string media = "") {
  st::PrintProfile p;
  p.default_config.printer = std::move(printer);
  p.default_config.device_media = std::move(media);
  return p;
}

// A profile is stored per tenant and station: neither another station of the same tenant nor
// another tenant with the same station id sees it.
TEST_F(WorkstationHardware, PrintProfilesBelongToTheirStation) {
  auto printers = std::make_shared<fixtures::SimulatedPrinters>();
  auto hw = Build(Balance(), printers);
  const ctx::Context bg = ctx::Background();
  st::PrintProfile profile = ProfileOf("Zebra");
  profile.documents[st::Document::kProtocol].printer = "Laser";
  const auto saved = hw->profiles.SavePrintProfile(bg, tenant::Demo(), Station(), profile);
  ASSERT_TRUE(saved) << saved.error().Message();
  // No device media is named, so saving does not ask the printers for their inventory.
  EXPECT_EQ(printers->listed, 0);
  EXPECT_EQ(hw->profiles.PrintProfile(bg, tenant::Demo(), Station()).value(), *saved);
  EXPECT_EQ(saved->documents.at(st::Document::kProtocol).printer, "Laser");
  EXPECT_TRUE(hw->profiles.ListPrintProfiles(bg, tenant::Demo(), Station("desk-2"))->empty());
  EXPECT_TRUE(
      hw->profiles.ListPrintProfiles(bg, tenant::MustParse("apotheke-1"), Station())->empty());

  // Saving it again writes nothing.
  struct stat before {};
  ASSERT_EQ(::stat(dir_.record_path().c_str(), &before), 0);
  ASSERT_TRUE(hw->profiles.SavePrintProfile(bg, tenant::Demo(), Station(), profile));
  struct stat after {};
  ASSERT_EQ(::stat(dir_.record_path().c_str(), &after), 0);
  // Replacing the file by a rename would show as a new inode, writing it in place as a new
  // modification time.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // The bench of another station reads the empty profile.
  const auto bench = hw->bench.Bench(bg, tenant::Demo(), Station("desk-2")).value();
  for (const domain::printing::Assignment& a : bench.assignments) EXPECT_EQ(a.printer, "");
  const auto own = hw->bench.Bench(bg, tenant::Demo(), Station()).value();
  ASSERT_FALSE(own.assignments.empty());
  EXPECT_EQ(own.assignments.front().printer, "Zebra");

  EXPECT_TRUE(HasCode(hw->profiles.PrintProfile(bg, tenant::Platform(), Station()).error(),
                      "request.invalid_parameter"));
  EXPECT_TRUE(HasCode(hw->profiles.PrintProfile(bg, tenant::Demo(), st::StationID()).error(),
                      "request.invalid_parameter"));
}

// The record holds the usual assignment with a real printer, yet the profile that is read names
// the simulator.
TEST_F(WorkstationHardware, ADemonstrationPrintsOnTheSimulatorOnly) {
  auto hw = Build(Balance(), std::make_shared<fixtures::SimulatedPrinters>(), true);
  const ctx::Context bg = ctx::Background();
  EXPECT_EQ(hw->profiles.PrintProfile(bg, tenant::Demo(), Station()).value(),
            ProfileOf("Kalvento Simulator"));
  EXPECT_TRUE(HasCode(
      hw->profiles.SavePrintProfile(bg, tenant::Demo(), Station(), ProfileOf("Zebra")).error(),
      "authz.forbidden"));
  // The right printer alone is not enough: naming a device media on the simulator is forbidden
  // too.
  EXPECT_TRUE(HasCode(
      hw->profiles
          .SavePrintProfile(bg, tenant::Demo(), Station(), ProfileOf("Kalvento Simulator", "roll"))
          .error(),
      "authz.forbidden"));
  EXPECT_TRUE(hw->profiles.SavePrintProfile(bg, tenant::Demo(), Station(),
                                            ProfileOf("Kalvento Simulator")));
}

// Saving a profile checks its device media against the listed printers, the default configuration
// first and then the documents by kind. The first media not offered is reported with its printer,
// and nothing is stored.
TEST_F(WorkstationHardware, TheMediaCheckNamesTheFirstMissingMedia) {
  domain::printing::Inventory inventory{.configured = true, .reachable = true};
  using fixtures::ListedPrinters;
  inventory.printers = {
      ListedPrinters::Printer("Zebra", {{.name = "roll", .width_mm = 50, .height_mm = 30},
                                        {.name = "flat", .width_mm = 0, .height_mm = 30}}),
      ListedPrinters::Printer("Laser", {{.name = "a4", .width_mm = 210, .height_mm = 297}})};
  struct Case {
    const char* name;
    std::function<st::PrintProfile()> profile;
    std::string printer;
    std::string media;
  };
  const Case cases[] = {
      {"offered", [] { return ProfileOf("Zebra", "roll"); }, "", ""},
      {"missing", [] { return ProfileOf("Zebra", "wide"); }, "Zebra", "wide"},
      {"zero width", [] { return ProfileOf("Zebra", "flat"); }, "Zebra", "flat"},
      {"on another printer", [] { return ProfileOf("Laser", "roll"); }, "Laser", "roll"},
      {"the default before the documents",
       [] {
         st::PrintProfile p = ProfileOf("Zebra", "wide");
         p.documents[st::Document::kLabel] = {.device_media = "x", .printer = "Zebra"};
         return p;
       },
       "Zebra", "wide"},
      {"the lower document kind first",
       [] {
         // The default passes because Zebra offers "roll", so the documents decide. Laser offers
         // neither "b4" nor "a5"; the refusal names "a5", because the protocol kind comes before
         // the invoice kind whatever the order of assignment.
         st::PrintProfile p = ProfileOf("Zebra", "roll");
         p.documents[st::Document::kInvoice] = {.device_media = "b4", .printer = "Laser"};
         p.documents[st::Document::kProtocol] = {.device_media = "a5", .printer = "Laser"};
         return p;
       },
       "Laser", "a5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir_.record_path().c_str());
    auto printers = std::make_shared<ListedPrinters>(inventory);
    auto hw = Build(Balance(), printers);
    // Taken after Build, so it includes the stored assignment; a refused save must leave exactly
    // these bytes.
    const std::string before = RecordFile();
    const auto saved =
        hw->profiles.SavePrintProfile(ctx::Background(), tenant::Demo(), Station(), c.profile());
    // One listing serves the whole check, also when the default and several documents name a
    // media.
    EXPECT_EQ(printers->listed, 1);
    if (c.printer.empty()) {
      EXPECT_TRUE(saved);
      continue;
    }
    ASSERT_FALSE(saved);
    const auto refusal = domain::printing::AsError(saved.error());
    ASSERT_TRUE(refusal && refusal->media_selection);
    EXPECT_EQ(refusal->code.String(), "print.paper_unavailable");
    EXPECT_EQ(refusal->media_selection->printer, c.printer);
    EXPECT_EQ(refusal->media_selection->media, c.media);
    EXPECT_EQ(RecordFile(), before);
  }

  // A simulated inventory never offers a device media.
  std::remove(dir_.record_path().c_str());
  auto hw = Build(Balance(), std::make_shared<fixtures::SimulatedPrinters>());
  const auto simulated = hw->profiles.SavePrintProfile(ctx::Background(), tenant::Demo(), Station(),
                                                       ProfileOf("Kalvento Simulator", "roll"));
  ASSERT_FALSE(simulated);
  EXPECT_TRUE(errs::Is(simulated.error(), apperr::New("print.paper_unavailable")));
}

}  // namespace
}  // namespace kalvento::services::localhardware
