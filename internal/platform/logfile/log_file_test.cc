#include "internal/platform/logfile/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/apptest/test_support.h"
#include "internal/platform/logfile/log_sink.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::logfile {
namespace {

namespace apptest = ::kalvento::app::apptest;
using apptest::ModeOf;
using apptest::Slurp;
using apptest::TempDir;

std::unique_ptr<LogFile> OpenSmall(const apptest::TempDir& tmp, bool strict,
                                   std::int64_t limit = 10) {
  auto file = LogFile::OpenWithLimit(tmp.Join("logs"), "kalvento.log", strict, limit);
  EXPECT_TRUE(file) << file.error().Message();
  return file ? std::move(*file) : nullptr;
}

TEST(LogFileTest, CreatesPrivateDirectoryAndFile) {
  apptest::TempDir tmp;
  auto file = LogFile::Open(tmp.Join("a/logs"), "kalvento.log", false);
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)->Path(), tmp.Join("a/logs/kalvento.log"));
  EXPECT_EQ(apptest::ModeOf(tmp.Join("a/logs")), 0750u);
  EXPECT_EQ(apptest::ModeOf((*file)->Path()), 0640u);
  EXPECT_EQ(LogFile::Open("", "x", false).error().Message(),
            "app: no log directory configured; set KALVENTO_LOG_DIR");
}

TEST(LogFileTest, RotatesNewestFirstAndDropsTheSixth) {
  apptest::TempDir tmp;
  auto file = OpenSmall(tmp, false);
  for (char c = 'a'; c <= 'h'; ++c) ASSERT_TRUE(file->Write(std::string(8, c)));
  const std::string path = file->Path();
  EXPECT_EQ(apptest::Slurp(path), "hhhhhhhh");
  EXPECT_EQ(apptest::Slurp(path + ".1"), "gggggggg");
  EXPECT_EQ(apptest::Slurp(path + ".5"), "cccccccc");
  EXPECT_FALSE(std::filesystem::exists(path + ".6"));
}

TEST(LogFileTest, FirstRecordOfAnEmptyFileIsNeverRotated) {
  apptest::TempDir tmp;
  auto file = OpenSmall(tmp, false);
  ASSERT_TRUE(file->Write(std::string(25, 'x')));
  EXPECT_FALSE(std::filesystem::exists(file->Path() + ".1"));
  auto strict = LogFile::OpenWithLimit(tmp.Join("logs"), "activity.jsonl", true, 10);
  ASSERT_TRUE(strict);
  EXPECT_EQ((*strict)->Write(std::string(11, 'x')).error().Message(),
            "app: record exceeds the log file limit");
}

// Directories that hold something cannot be removed or renamed over: in
// the oldest backup's place the removal fails; in every backup's place
// nothing moves, not even the current file.
void Block(const std::string& path, bool everything) {
  for (int n = everything ? 1 : 5; n <= 5; ++n) {
    std::filesystem::create_directories(path + "." + std::to_string(n) + "/keep");
  }
}

TEST(LogFileTest, StrictRefusesWhatItCannotRotateLaxWritesOn) {
  struct Case {
    const char* name;
    bool all_blocked;
    bool strict;
    bool written;
    bool rotated;
  };
  const Case cases[] = {
      {"oldest unremovable, strict", false, true, false, false},
      {"oldest unremovable, lax", false, false, true, true},
      {"current cannot move, strict", true, true, false, false},
      // The process goes on: the current file grows past its limit.
      {"current cannot move, lax", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::TempDir tmp;
    auto file = OpenSmall(tmp, c.strict);
    ASSERT_TRUE(file->Write("12345678"));
    Block(file->Path(), c.all_blocked);
    auto wrote = file->Write("abcdefgh");
    EXPECT_EQ(static_cast<bool>(wrote), c.written);
    const std::string current = apptest::Slurp(file->Path());
    if (c.rotated) {
      EXPECT_EQ(current, "abcdefgh");
    } else {
      EXPECT_EQ(current, c.written ? "12345678abcdefgh" : "12345678");
    }
    // The file stays usable after a failed rotation.
    EXPECT_TRUE(file->Write("z") || c.strict);
  }
}

// A log directory on a file system of 64 KiB, which a filler file can make
// full; skipped where this process may not mount one.
class TinyDisk {
 public:
  explicit TinyDisk(const apptest::TempDir& tmp) : dir_(tmp.Join("logs")) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyDisk() {
    if (mounted_) ::umount(dir_.c_str());
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  // Leaves about two pages free.
  void Fill() const { std::ofstream(dir_ + "/filler") << std::string(56 * 1024, 'f'); }
  void Free() const { std::filesystem::remove(dir_ + "/filler"); }

 private:
  std::string dir_;
  bool mounted_ = false;
};

std::string Record(int n) {
  return "time=2026-12-17T20:00:00.000Z level=INFO msg=request n=" + std::to_string(n) +
         " pad=" + std::string(400, 'p') + "\n";
}

TEST(LogFileTest, FullDiskLeavesOnlyWholeRecords) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    apptest::TempDir tmp;
    TinyDisk disk(tmp);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    auto opened = buffered ? LogFile::OpenBuffered(disk.dir(), "kalvento.log", false)
                           : LogFile::Open(disk.dir(), "kalvento.log", false);
    ASSERT_TRUE(opened) << opened.error().Message();
    LogFile& file = **opened;
    std::set<std::string> sent;
    int refused = 0;
    auto write = [&](int n) {
      sent.insert(Record(n));
      bool ok = static_cast<bool>(file.Write(Record(n)));
      if (buffered && n % 4 == 3) ok = static_cast<bool>(file.Flush()) && ok;
      if (!ok) ++refused;
    };
    for (int n = 0; n < 4; ++n) write(n);
    disk.Fill();
    for (int n = 4; n < 40; ++n) write(n);
    EXPECT_GT(refused, 0) << "the disk never filled";
    disk.Free();
    for (int n = 40; n < 44; ++n) write(n);
    ASSERT_TRUE(file.Close());

    std::istringstream lines(apptest::Slurp(disk.dir() + "/kalvento.log"));
    std::string line;
    std::set<std::string> kept;
    while (std::getline(lines, line)) {
      EXPECT_EQ(sent.count(line + "\n"), 1u) << "a torn record: " << line.substr(0, 80);
      kept.insert(line + "\n");
    }
    for (int n : {0, 3, 40, 43}) EXPECT_EQ(kept.count(Record(n)), 1u) << n;
  }
}

TEST(LogFileTest, BufferedRecordsReachTheFileWithinASecondAndOnClose) {
  apptest::TempDir tmp;
  auto opened = LogFile::OpenBuffered(tmp.Join("logs"), "activity.jsonl", true);
  ASSERT_TRUE(opened);
  LogFile& file = **opened;
  ASSERT_TRUE(file.Write("{\"n\":1}\n"));
  // The flusher writes it without being asked; the wait is generous.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (apptest::Slurp(file.Path()).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(apptest::Slurp(file.Path()), "{\"n\":1}\n");
  ASSERT_TRUE(file.Write("{\"n\":2}\n"));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(apptest::Slurp(file.Path()), "{\"n\":1}\n{\"n\":2}\n");
  EXPECT_EQ(file.Write("x").error(), kErrFileClosed);
}

// A buffered log file whose file is a pipe with a 4 KiB buffer that nobody
// reads until the test says so: a write of a full run sticks in the kernel.
class StuckPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = tmp_.Join("logs");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/activity.jsonl";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    ASSERT_GT(::fcntl(reader_, F_SETPIPE_SZ, 4096), 0);
    auto opened = LogFile::OpenBuffered(dir, "activity.jsonl", true);
    ASSERT_TRUE(opened) << opened.error().Message();
    file_ = std::move(*opened);
  }
  // A test that stopped early leaves the file open on a full pipe: read it
  // while the file closes, so neither waits on the other.
  void TearDown() override {
    if (reader_ < 0) return;
    if (file_) {
      auto rest = ReadAll();
      file_.reset();
      rest.wait();
    }
    ::close(reader_);
  }

  // Waits until the file's write has put bytes into the pipe.
  bool WriteStarted() {
    pollfd ready{.fd = reader_, .events = POLLIN, .revents = 0};
    return ::poll(&ready, 1, 10'000) == 1;
  }

  // Reads the pipe from now on until the file closes it.
  std::future<std::string> ReadAll() {
    EXPECT_EQ(::fcntl(reader_, F_SETFL, 0), 0);
    return std::async(std::launch::async, [reader = reader_] {
      std::string got;
      char chunk[65536];
      for (ssize_t r; (r = ::read(reader, chunk, sizeof chunk)) != 0;) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        got.append(chunk, static_cast<std::size_t>(r));
      }
      return got;
    });
  }

  apptest::TempDir tmp_;
  int reader_ = -1;
  std::unique_ptr<LogFile> file_;
};

TEST_F(StuckPipeTest, AWriterNeverWaitsOnTheDisk) {
  // The file is a pipe nobody reads yet: the write of a full buffer sticks in
  // the kernel until the test reads, and lines added meanwhile must only be
  // kept, not wait behind that write.
  LogFile& file = *file_;

  std::string sent;
  int n = 0;
  auto line = [&n] {
    return "{\"n\":" + std::to_string(n++) + ",\"pad\":\"" + std::string(90, 'x') + "\"}\n";
  };
  std::vector<std::string> first;
  while (sent.size() < 80 * 1024) {
    first.push_back(line());
    sent += first.back();
  }
  // Enough for a full buffer: its write starts, fills the pipe and sticks.
  auto filling = std::async(std::launch::async, [&] {
    for (const auto& record : first) EXPECT_TRUE(file.Write(record));
  });
  ASSERT_TRUE(WriteStarted()) << "the full buffer was never written";
  std::vector<std::string> more;
  for (int i = 0; i < 100; ++i) {
    more.push_back(line());
    sent += more.back();
  }
  auto adding = std::async(std::launch::async, [&] {
    for (const auto& record : more) EXPECT_TRUE(file.Write(record));
  });
  // A bound for a failing run only: a passing one is ready at once.
  EXPECT_EQ(filling.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a writer waited on the file's write";
  EXPECT_EQ(adding.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a writer waited on the file's write";

  // Read everything; Close writes the rest, in order, and ends the pipe.
  auto reading = ReadAll();
  filling.wait();
  adding.wait();
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(reading.get() == sent) << "lines lost or out of order";
}

TEST_F(StuckPipeTest, ASlowDiskMakesAWriterWaitBrieflyThenRefuseNeverDropSilently) {
  // The pipe is not read: one run sticks in its write, and once 4 MiB wait
  // behind it a record is refused out loud; everything taken reaches the file.
  LogFile& file = *file_;
  const std::string line = std::string(1023, 'y') + "\n";
  std::string kept;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(file.Write(line));
    kept += line;
  }
  ASSERT_TRUE(WriteStarted()) << "the full buffer was never written";
  errs::Result<std::size_t> refused = std::size_t{0};
  for (int i = 0; i < 8 * 1024 && refused; ++i) {
    refused = file.Write(line);
    if (refused) kept += line;
  }
  ASSERT_FALSE(refused) << "memory grew without bound";
  EXPECT_EQ(refused.error(), kErrLogBehind);

  auto reading = ReadAll();
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(reading.get() == kept) << "a record taken in did not reach the file";
}

TEST(LogFileTest, EncodedRecordsAreKeptOrRefusedWholeAsWrittenOnes) {
  // Encoded in place in the file's buffer: a refused one leaves nothing of
  // itself behind, for the buffered file and the plain one alike.
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "plain");
    apptest::TempDir tmp;
    auto opened = buffered ? LogFile::OpenBuffered(tmp.Join("logs"), "activity.jsonl", true, 10)
                           : LogFile::OpenWithLimit(tmp.Join("logs"), "activity.jsonl", true, 10);
    ASSERT_TRUE(opened);
    LogFile& file = **opened;
    const auto encoded = [](std::string_view record) {
      return [record](std::string& out) { out.append(record); };
    };
    ASSERT_EQ(*file.WriteEncoded(encoded("ab\n")), 3u);
    auto too_long = file.WriteEncoded(encoded("0123456789\n"));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().Message(), "app: record exceeds the log file limit");
    ASSERT_TRUE(file.WriteEncoded(encoded("cd\n")));
    ASSERT_TRUE(file.Write("ef\n"));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(apptest::Slurp(file.Path()), "ab\ncd\nef\n");
    EXPECT_EQ(file.WriteEncoded(encoded("x\n")).error(), kErrFileClosed);
  }
}

TEST(LogFileTest, AnEncoderMayWriteRecordsOfItsOwn) {
  // An encoder runs before the file's lock is taken: one that logs (to this
  // file, plainly or encoded) neither waits on itself nor has its record
  // overwritten, and each record takes its place when it is copied in.
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "plain");
    apptest::TempDir tmp;
    auto opened = buffered ? LogFile::OpenBuffered(tmp.Join("logs"), "activity.jsonl", true)
                           : LogFile::Open(tmp.Join("logs"), "activity.jsonl", true);
    ASSERT_TRUE(opened);
    LogFile& file = **opened;
    auto outer = file.WriteEncoded([&file](std::string& out) {
      out.append("outer ");
      EXPECT_TRUE(file.Write("written\n"));
      EXPECT_TRUE(file.WriteEncoded([](std::string& inner) {
        EXPECT_TRUE(inner.empty());
        inner.append("nested\n");
      }));
      out.append("record\n");
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, 13u);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(apptest::Slurp(file.Path()), "written\nnested\nouter record\n");
  }
}

// A buffered strict file, as the activity log is opened.
class BufferedActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LogFile::OpenBuffered(tmp_.Join("logs"), "activity.jsonl", true);
    ASSERT_TRUE(opened) << opened.error().Message();
    file_ = std::move(*opened);
  }

  apptest::TempDir tmp_;
  std::unique_ptr<LogFile> file_;
};

TEST_F(BufferedActivityTest, EncodedRecordsFromManyThreadsArriveWholeAndInTheirOrder) {
  // Each encoder appends its record in pieces and the threads start
  // together: no record is cut into by another, none lost, each thread's in
  // the order it wrote them, across several flushes.
  LogFile& file = *file_;
  constexpr int kThreads = 6;
  constexpr int kRecords = 3000;
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kRecords; ++i) {
          ASSERT_TRUE(file.WriteEncoded([t, i](std::string& out) {
            out.append("{\"t\":");
            out.append(std::to_string(t));
            out.append(",\"i\":");
            out.append(std::to_string(i));
            out.append(",\"pad\":\"");
            out.append(static_cast<std::size_t>(1 + i % 40), static_cast<char>('a' + t));
            out.append("\"}\n");
          }));
        }
      });
    }
  }
  ASSERT_TRUE(file.Close());
  std::vector<int> next(kThreads, 0);
  std::istringstream lines(apptest::Slurp(file.Path()));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1;
    int i = -1;
    char pad[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "{\"t\":%d,\"i\":%d,\"pad\":\"%63[a-z]\"}", &t, &i, pad), 3)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]++) << line;
    ASSERT_EQ(std::string(pad), std::string(static_cast<std::size_t>(1 + i % 40), 'a' + t)) << line;
    ASSERT_EQ(line.back(), '}') << line;
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

TEST_F(BufferedActivityTest, RecordsOfThreadsTakingTurnsArriveInTheOrderTheyWereTaken) {
  // Two threads write by turns, each into a slot of its own: the file reads
  // the records in the order they were taken, not one thread's after the
  // other's, within one flush as across several.
  LogFile& file = *file_;
  constexpr int kRecords = 4000;
  std::atomic<int> turn{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int n = t; n < kRecords; n += 2) {
          for (int now = turn.load(); now != n; now = turn.load()) turn.wait(now);
          EXPECT_TRUE(file.Write("{\"n\":" + std::to_string(n) + "}\n"));
          if (n == kRecords / 2) {
            EXPECT_TRUE(file.Flush());
          }
          turn.store(n + 1);
          turn.notify_all();
        }
      });
    }
  }
  ASSERT_TRUE(file.Close());
  std::istringstream lines(apptest::Slurp(file.Path()));
  int want = 0;
  for (std::string line; std::getline(lines, line); ++want) {
    ASSERT_EQ(line, "{\"n\":" + std::to_string(want) + "}");
  }
  EXPECT_EQ(want, kRecords);
}

TEST(LogFileTest, ClosedFileRefusesWrites) {
  apptest::TempDir tmp;
  auto file = OpenSmall(tmp, false);
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(file->Write("x").error(), kErrFileClosed);
}

TEST(LogSinkTest, LinesFromManyThreadsReachFileAndConsoleWholeAndInOrder) {
  // The handler leaves keeping lines apart to the file: every line arrives
  // whole, each thread's in the order it wrote them, on both outputs.
  apptest::TempDir tmp;
  std::string console;  // written by one console write at a time
  LogSink sink = OpenLogSink(
      [&](std::string_view run) -> errs::Result<void> {
        console += run;
        return {};
      },
      tmp.path());
  ASSERT_TRUE(sink.Notice.empty()) << sink.Notice;
  auto handler =
      std::make_shared<logx::TextHandler>(sink.Writer, logx::TextHandlerOptions{.omit_time = true});
  constexpr int kThreads = 6;
  constexpr int kLines = 2000;  // past the buffer's 64 KiB several times
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const logx::Logger log = logx::Logger(handler).With("thread", t);
        for (int i = 0; i < kLines; ++i) log.Info("line", "i", i, "text", "some words here");
      });
    }
  }
  ASSERT_TRUE(sink.Close());
  for (const std::string& out : {apptest::Slurp(sink.Path), console}) {
    std::vector<int> next(kThreads, 0);
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      int t = -1;
      int i = -1;
      char rest[32] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "level=INFO msg=line thread=%d i=%d text=%31[^\n]", &t,
                            &i, rest),
                3)
          << line;
      ASSERT_EQ(std::string(rest), "\"some words here\"") << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      ASSERT_EQ(i, next[t]++) << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
}

TEST(LogSinkTest, AConsoleThatStopsTakingBytesHoldsUpNoWriterAndLosesOnlyWhatItLagged) {
  // The console blocks in its first write until released, as a pipe nobody
  // reads or a paused terminal does.
  apptest::TempDir tmp;
  std::mutex mu;
  std::condition_variable cv;
  bool blocked = false;
  bool released = false;
  std::string console;
  LogSink sink = OpenLogSink(
      [&](std::string_view run) -> errs::Result<void> {
        std::unique_lock lock(mu);
        if (!released) {
          blocked = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
        }
        console += run;
        return {};
      },
      tmp.path());
  ASSERT_TRUE(sink.Notice.empty()) << sink.Notice;
  const std::string line = std::string(200, 'r') + "\n";
  // Far past 64 KiB, so that the writer flushes itself and hands the console
  // its first run, and past what the console can ever be given: the run it
  // is held in (at most the 1 MiB queue, when the flusher starts late) and
  // the 1 MiB queue behind it. The waits are generous: they only end the
  // test should it hang.
  constexpr int kLines = 16000;
  std::promise<void> done;
  std::jthread writer([&] {
    for (int i = 0; i < kLines; ++i) errs::Discard(sink.Writer(line));
    done.set_value();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return blocked; }));
  }
  const std::future_status waited = done.get_future().wait_for(std::chrono::seconds(60));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  writer.join();
  ASSERT_EQ(waited, std::future_status::ready) << "a writer waited for the console";
  ASSERT_TRUE(sink.File->Flush());
  // The file has every record; the console what fitted its queue, whole
  // records in order, and the next record hears of the rest once.
  const auto whole_lines = [&](const std::string& text) {
    if (text.size() % line.size() != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += line.size()) {
      if (text.compare(at, line.size(), line) != 0) return false;
    }
    return true;
  };
  const std::string file = apptest::Slurp(sink.Path);
  EXPECT_EQ(file.size(), line.size() * kLines);
  EXPECT_TRUE(whole_lines(file));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(whole_lines(console));
    EXPECT_LT(console.size(), file.size());
    EXPECT_GT(console.size(), std::size_t{(1024 - 64) * 1024});
  }
  auto told = sink.Writer(line);
  ASSERT_FALSE(told);
  EXPECT_NE(told.error().Message().find("did not keep up"), std::string::npos)
      << told.error().Message();
  EXPECT_TRUE(sink.Writer(line));
  ASSERT_TRUE(sink.Close());
}

TEST(LogSinkTest, WritesConsoleThenFileOrExplainsWhyNot) {
  apptest::TempDir tmp;
  const std::string log_dir = tmp.Join("logs");
  std::string console;
  LogSink sink = OpenLogSink(
      [&](std::string_view line) -> errs::Result<void> {
        console += line;
        return {};
      },
      log_dir);
  ASSERT_TRUE(sink.Notice.empty()) << sink.Notice;
  ASSERT_TRUE(sink.Writer("line\n"));
  ASSERT_TRUE(sink.Writer("next\n"));
  // The console gets the file's run, in one write.
  EXPECT_EQ(console, "");
  ASSERT_TRUE(sink.File->Flush());
  EXPECT_EQ(console, "line\nnext\n");
  EXPECT_EQ(apptest::Slurp(sink.Path), "line\nnext\n");

  logx::ScopedDefaultCapture restore_default;
  auto capture = std::make_shared<logx::CaptureHandler>();
  const logx::Logger logger(capture);
  sink.Announce(&logger);
  EXPECT_EQ(capture->Records().at(0).message, "logging to file");
  ASSERT_TRUE(sink.Close());

  // A console that fails (a broken pipe) still leaves the record in the file.
  LogSink broken = OpenLogSink(
      [](std::string_view) -> errs::Result<void> {
        return errs::Fail(errs::New("write to standard error: broken pipe"));
      },
      log_dir);
  ASSERT_TRUE(broken.Notice.empty()) << broken.Notice;
  ASSERT_TRUE(broken.Writer("kept\n"));
  ASSERT_TRUE(broken.File->Flush());
  // The refusal is answered once, by the next record, which is filed too.
  EXPECT_FALSE(broken.Writer("also kept\n"));
  ASSERT_TRUE(broken.File->Flush());
  EXPECT_EQ(apptest::Slurp(broken.Path), "line\nnext\nkept\nalso kept\n");
  ASSERT_TRUE(broken.Close());

  LogSink none = OpenLogSink(nullptr, "");
  EXPECT_EQ(none.Notice, "app: no log directory configured; set KALVENTO_LOG_DIR");
  EXPECT_TRUE(none.Path.empty());
  EXPECT_TRUE(none.Writer("discarded"));
  capture->Clear();
  none.Announce(&logger);
  ASSERT_EQ(capture->Records().size(), 1u);
  EXPECT_EQ(capture->Records()[0].message,
            "no log file for this run; support has nothing to read afterwards");
}

}  // namespace
}  // namespace kalvento::logfile
