#pragma once

// Balance detection: whether a balance is attached to one serial port and
// which dialect it speaks, found by listening for what it sends by itself and
// then sending each candidate dialect's request; and port resolution, which
// confirms a configured port or, when nothing answers there, sweeps the other
// ports for exactly one balance. Also the framing and pausing helpers the
// sniffer shares.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/dialect.h"
#include "devices/scale/driver.h"
#include "devices/scale/serial.h"
#include "devices/scale/weight.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::scale {

// How strongly a port showed a balance, weakest first.
enum class Evidence : int {
  // No complete line arrived.
  kNone = 0,
  // A complete line that no dialect recognises.
  kLine = 1,
  // A line with the frame of a dialect that does not parse into a reading.
  kFrame = 2,
  // A line a dialect parses into a reading in mg, g or kg.
  kReading = 3,
};

struct Detection {
  // The port as judged (trimmed).
  std::string port{};
  // Evidence kFrame or more.
  bool found = false;
  Evidence evidence = Evidence::kNone;
  // The dialect that gave kFrame or kReading; empty below.
  std::string dialect{};
  // The line that gave the recorded evidence.
  std::string line{};
  // The parsed reading at kReading; the zero reading otherwise.
  Reading reading{};
  // Bytes received, unsolicited and answers, over all attempts.
  std::int64_t bytes = 0;
  // Bytes received before any request was sent, over all attempts.
  std::int64_t unsolicited = 0;
};

// Opens a port for detection and sniffing.
using DialFunc =
    std::function<errs::Result<std::unique_ptr<Transport>>(const ctx::Context&, SerialConfig)>;

// What port resolution found; every field empty when there was nothing to
// resolve or nothing answered.
struct Resolution {
  std::string port{};
  std::string dialect{};
  // The configured port answered.
  bool configured = false;
  // The sweep found exactly one other answering port.
  bool swept_one = false;
  // The sweep found several; port and dialect stay empty.
  bool swept_several = false;
};

// What one listening window collected, and the failure that ended it early.
struct Heard {
  std::string bytes{};
  errs::Error err{};
};

struct ListenLimits {
  // Bytes asked for by one read.
  std::size_t chunk = 0;
  // Listening stops with the first max_bytes once that many arrived.
  std::size_t max_bytes = 0;
  // The pause after a read that brought nothing.
  std::chrono::nanoseconds pause{0};
};

// Reads tr until now() reaches deadline, c ends, a read or a pause fails, the
// byte limit is reached or complete(bytes so far) holds (when given).
Heard ListenOn(const ctx::Context& c, Transport& tr, clock::Instant deadline,
               const clock::NowFunc& now, const Sleeper& sleep, const ListenLimits& limits,
               const std::function<bool(std::string_view)>& complete);

class Detector {
 public:
  // An attempt per rate: every attempt opens the port and closes it before
  // the next, so no port is held between calls.
  errs::Result<Detection> Detect(const ctx::Context& c, std::string_view port) const;
  errs::Result<Resolution> Resolve(const ctx::Context& c, std::string_view configured,
                                   std::string_view dialect,
                                   const std::vector<SerialPort>& ports) const;

 private:
  friend errs::Result<Detector> NewDetector(DialFunc dial, std::vector<Dialect> dialects,
                                            int baud_rate, std::chrono::nanoseconds quiet_window,
                                            std::chrono::nanoseconds answer_window,
                                            clock::NowFunc now, Sleeper sleep);
  Detector() = default;

  struct Attempt {
    int baud_rate = 0;
    std::vector<const Dialect*> dialects;
  };
  std::vector<Attempt> Attempts() const;
  errs::Result<Detection> DetectAt(const ctx::Context& c, const std::string& port,
                                   const Attempt& attempt) const;
  Heard Listen(const ctx::Context& c, Transport& tr, std::chrono::nanoseconds window,
               const Dialect* dialect) const;
  void JudgeAs(Detection& d, const std::vector<std::string>& lines, const Dialect& dialect) const;
  // This detector with only the dialect named exactly so; itself otherwise.
  Detector Speaking(std::string_view dialect) const;
  // The found detections of the usable ports other than configured.
  errs::Result<std::vector<Detection>> SweepExcept(const ctx::Context& c,
                                                   std::string_view configured,
                                                   const std::vector<SerialPort>& ports) const;

  DialFunc dial_;
  std::vector<Dialect> dialects_{};
  int baud_rate_ = 0;
  std::chrono::nanoseconds quiet_window_{0};
  std::chrono::nanoseconds answer_window_{0};
  clock::NowFunc now_;
  Sleeper sleep_;
};

// Builds a detector. The dialect list is copied; an empty one means
// Dialects(). A baud rate of 0 tries each dialect at its own default rate.
// Windows of zero or less become 300 ms (quiet) and 700 ms (answer); no clock
// is the system clock, no sleeper SniffSleep. No dial function, or a rate
// the terminal layer cannot set, fails with kErrInvalidConfig.
errs::Result<Detector> NewDetector(DialFunc dial, std::vector<Dialect> dialects, int baud_rate,
                                   std::chrono::nanoseconds quiet_window,
                                   std::chrono::nanoseconds answer_window, clock::NowFunc now,
                                   Sleeper sleep);
// NewDetector over the serial ports when no dial function is given.
errs::Result<Detector> NewSerialDetector(DialFunc dial, std::vector<Dialect> dialects,
                                         int baud_rate, std::chrono::nanoseconds quiet_window,
                                         std::chrono::nanoseconds answer_window, clock::NowFunc now,
                                         Sleeper sleep);

// The lines a fresh framer (512-byte limit) completes from bytes: a trailing
// part without terminator is no line, and after an over-long line the rest
// is ignored.
std::vector<std::string> FrameAll(std::string_view bytes);

// Waits d or until c ends, then gives c's failure.
errs::Error SniffSleep(const ctx::Context& c, std::chrono::nanoseconds d);

// Whether the dialect has a frame pattern and line matches it.
bool MatchesFrame(std::string_view dialect, std::string_view line);

// A host and port rather than a device path.
bool IsNetworkAddress(std::string_view text);

}  // namespace kalvento::devices::scale
