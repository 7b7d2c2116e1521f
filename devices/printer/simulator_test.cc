/*
 * Drives the simulator through its public methods with a clock that the tests move by hand, so no
 * test waits for real time. A test submits jobs, moves the clock or changes the tray or the
 * switch, then queries a job or the printer. The query matters: it is what makes the simulator
 * work out the sheets that are due, so PaperLeft is checked after one.
 */
#include "devices/printer/simulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer::simulator_test {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
class FixedClock {
 public:
  // The returned function holds a pointer to this clock, so the clock must outlive whatever reads
  // it.
  clock::NowFunc Now() {
    return [this] { return kStart + std::chrono::nanoseconds(nanos_.load()); };
  }
  void Advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  // A fixed start keeps the results independent of the day the tests run; the tests use only the
  // time moved since.
  static constexpr clock::Instant kStart = clock::Instant(std::chrono::hours(24 * 20000));
  // Atomic, so the clock may be read on a thread other than the one moving it.
  std::atomic<std::int64_t> nanos_{0};
};

// The fill character tells documents apart when the kept copies are compared.
Job Document(int copies, char fill = 'x') {
  return Job{.document = std::string(120, fill), .copies = copies};
}

class DriverSimulator : public ::testing::Test {
 protected:
  FixedClock clock_;
  // Must stay below clock_: members are built in order and destroyed in reverse, so the clock
  // exists before the simulator takes it and until the simulator is gone.
  Simulator sim_{"Etiketten", {WithSimulatorClock(clock_.Now())}};
  const ctx::Context bg_ = ctx::Background();

  // Also moves the simulation on, since Job calls Advance. The error text is evaluated only when
  // the expectation fails, so error() is not called on a success; after a failure a default status
  // lets the test go on.
  JobStatus JobNow(const std::string& id) {
    errs::Result<JobStatus> st = sim_.Job(bg_, id);
    EXPECT_TRUE(st) << st.error().Message();
    return st.value_or(JobStatus{});
  }
  Status StatusNow() {
    errs::Result<Status> st = sim_.Status(bg_);
    EXPECT_TRUE(st) << st.error().Message();
    return st.value_or(Status{});
  }
};

TEST_F(DriverSimulator, DescribesItself) {
  const devices::Descriptor d = sim_.Descriptor();
  // The first six bytes of SHA-256("Etiketten").
  EXPECT_EQ(d.id.substr(0, 12), "printer-sim-");
  // Twelve characters of prefix and six bytes in hex at two characters each make 24.
  EXPECT_EQ(d.id.size(), 24u);
  // The id depends on the name alone: a second simulator with the same name gets the same one, and
  // another name gets another.
  EXPECT_EQ(Simulator("Etiketten").Descriptor().id, d.id);
  EXPECT_NE(Simulator("Rezepte").Descriptor().id, d.id);
  EXPECT_EQ(d.kind, devices::Kind::kPrinter);
  EXPECT_EQ(d.mode, devices::Mode::kSimulator);
  EXPECT_EQ(d.address, "simulator");
  EXPECT_EQ(d.model, "Kalvento Simulator 1.0");
  EXPECT_EQ(d.capabilities, (std::vector<std::string>{"ipp", "duplex", "pdl=application/pdf"}));
  EXPECT_TRUE(d.Validate());
  const auto found = sim_.Discover(bg_);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<devices::Descriptor>{d});
}

TEST_F(DriverSimulator, PrintsOneSheetPerCopyEveryTwoSeconds) {
  const errs::Result<JobStatus> taken = sim_.Submit(bg_, Document(3));
  ASSERT_TRUE(taken) << taken.error().Message();
  EXPECT_EQ(taken->id, "1");
  EXPECT_EQ(taken->state, JobState::kPending);
  EXPECT_EQ(taken->reasons, std::vector<std::string>{"none"});

  // The clock has not moved since the submission, but the first query already takes the job from
  // pending to processing.
  EXPECT_EQ(JobNow("1").state, JobState::kProcessing);
  EXPECT_EQ(StatusNow().state, PrinterState::kProcessing);
  clock_.Advance(2s);
  EXPECT_EQ(JobNow("1").state, JobState::kProcessing);
  EXPECT_EQ(sim_.PaperLeft(), 249);
  // Two steps with no query between them: the sheets due at 4 s and 6 s are both printed by the
  // single Job call that follows, which leaves 250 - 3 = 247.
  clock_.Advance(2s);
  clock_.Advance(2s);
  const JobStatus done = JobNow("1");
  EXPECT_EQ(done.state, JobState::kCompleted);
  EXPECT_EQ(done.reasons, std::vector<std::string>{"job-completed-successfully"});
  EXPECT_EQ(sim_.PaperLeft(), 247);
  const Status idle = StatusNow();
  EXPECT_EQ(idle.state, PrinterState::kIdle);
  EXPECT_EQ(idle.model, "Kalvento Simulator 1.0");
  EXPECT_TRUE(idle.accepting_jobs);
}

TEST_F(DriverSimulator, AnEmptyTrayStopsTheJobUntilPaperComes) {
  // Adds 1 - 250 = -249 sheets, so one is left.
  sim_.LoadPaper(1 - kSimulatorPaper);
  ASSERT_TRUE(sim_.Submit(bg_, Document(2)));
  // The sheet due at 2 s takes the last paper, and the one due at 4 s finds the tray empty.
  clock_.Advance(4s);
  const JobStatus stopped = JobNow("1");
  EXPECT_EQ(stopped.state, JobState::kStopped);
  EXPECT_EQ(stopped.reasons, (std::vector<std::string>{"printer-stopped", "media-empty"}));
  EXPECT_EQ(stopped.message, "Papierfach leer");
  EXPECT_EQ(sim_.PaperLeft(), 0);

  const Status empty = StatusNow();
  EXPECT_EQ(empty.state, PrinterState::kStopped);
  EXPECT_EQ(empty.reasons, std::vector<std::string>{"media-empty"});
  EXPECT_TRUE(empty.accepting_jobs);
  EXPECT_TRUE(sim_.Probe(bg_));
  // An empty tray takes jobs; they wait for paper.
  ASSERT_TRUE(sim_.Submit(bg_, Document(1)));

  sim_.LoadPaper(5);
  StatusNow();  // the overdue sheet is printed at once
  EXPECT_EQ(JobNow("1").state, JobState::kCompleted);
  // Only job 1 draws on the five new sheets. Job 2 was submitted at 4 s and its sheet is due at 6
  // s, while the clock still stands at 4 s.
  EXPECT_EQ(sim_.PaperLeft(), 4);
}

TEST_F(DriverSimulator, SwitchedOffRefusesAndStopsWhatItHolds) {
  ASSERT_TRUE(sim_.Submit(bg_, Document(5)));
  sim_.SetOnline(false);
  // The refused call still runs Advance first, which is what stops job 1.
  const errs::Result<JobStatus> refused = sim_.Submit(bg_, Document(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "printer: offline: the simulated printer is switched off");
  EXPECT_TRUE(errs::Is(refused.error(), kErrOffline));

  const Status off = StatusNow();
  EXPECT_EQ(off.state, PrinterState::kStopped);
  EXPECT_EQ(off.reasons, std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(off.accepting_jobs);
  const errs::Result<void> probe = sim_.Probe(bg_);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().Message(), "printer: offline (shutdown)");
  EXPECT_TRUE(errs::Is(probe.error(), kErrOffline));

  const JobStatus held = JobNow("1");
  EXPECT_EQ(held.state, JobState::kStopped);
  EXPECT_EQ(held.reasons, (std::vector<std::string>{"printer-stopped", "shutdown"}));
  EXPECT_EQ(sim_.PaperLeft(), kSimulatorPaper);

  // Sheets that fell due while off are printed once it is back.
  clock_.Advance(6s);
  sim_.SetOnline(true);
  EXPECT_EQ(JobNow("1").state, JobState::kProcessing);
  // The sheets due at 2 s, 4 s and 6 s come out in one query. The job then has two left, due at 8
  // s and 10 s, so the next 4 s complete it.
  EXPECT_EQ(sim_.PaperLeft(), kSimulatorPaper - 3);
  clock_.Advance(4s);
  EXPECT_EQ(JobNow("1").state, JobState::kCompleted);
  // The refused submission consumed no id.
  ASSERT_TRUE(sim_.Submit(bg_, Document(1)));
  EXPECT_EQ(JobNow("2").state, JobState::kProcessing);
}

TEST_F(DriverSimulator, RejectsTheNextJobOnce) {
  // An empty reason must still refuse the job, with the default text.
  sim_.RejectNextJob("");
  const errs::Result<JobStatus> refused = sim_.Submit(bg_, Document(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "printer: job rejected: job rejected");
  EXPECT_TRUE(errs::Is(refused.error(), kErrJobRejected));
  sim_.RejectNextJob("Etikettenrolle falsch");
  EXPECT_EQ(sim_.Submit(bg_, Document(1)).error().Message(),
            "printer: job rejected: Etikettenrolle falsch");
  const errs::Result<JobStatus> taken = sim_.Submit(bg_, Document(1));
  ASSERT_TRUE(taken);
  // Neither refusal used up an id or stored a document, so the third submission is job 1 and its
  // document is the only one kept.
  EXPECT_EQ(taken->id, "1");
  EXPECT_TRUE(sim_.Documents().size() == 1);
}

TEST_F(DriverSimulator, KeepsTheLastEightDocuments) {
  // Nine documents, 'a' to 'i', go in and the first is dropped. The clock stands still throughout,
  // which shows that documents are kept on submission and not on printing.
  for (char fill = 'a'; fill < 'a' + 9; ++fill) ASSERT_TRUE(sim_.Submit(bg_, Document(1, fill)));
  const std::vector<std::string> docs = sim_.Documents();
  ASSERT_EQ(docs.size(), 8u);
  EXPECT_EQ(docs.front(), std::string(120, 'b'));
  EXPECT_EQ(docs.back(), std::string(120, 'i'));
}

TEST_F(DriverSimulator, RefusesUnknownIdsAndInvalidJobs) {
  const errs::Result<JobStatus> unknown = sim_.Job(bg_, "42");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "printer: not supported by this printer: no job \"42\"");
  EXPECT_TRUE(errs::Is(unknown.error(), kErrNotSupported));

  // Fails in validation, before the simulator's state is touched, so no document is kept.
  const errs::Result<JobStatus> invalid = sim_.Submit(bg_, Job{.document = "kurz"});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(errs::Is(invalid.error(), kErrInvalidJob));
  EXPECT_TRUE(sim_.Documents().empty());
  EXPECT_TRUE(sim_.Close());
}

}  // namespace kalvento::devices::printer::simulator_test
