/*
 * Opens a serial device as a raw byte Transport, and lists and ranks the ports a balance may be
 * on. SerialOpener::New fills in defaults and validates before an opener exists; its Open and
 * SerialDial then share OpenSerialPort, which checks the device file, opens it without blocking,
 * sets up the terminal and only then makes reads wait. A device that cannot be reached fails with
 * kErrDisconnected, settings that cannot be applied with kErrInvalidConfig. For discovery, the
 * output of ListSerialPorts is meant for RankPorts, which orders it by PortScore.
 */
#include "devices/scale/serial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

#include "devices/scale/errors.h"
#include "devices/scale/shared_fd.h"
#include "devices/scale/text.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

// Compared with the start of the lower-cased file name once "cu." or "tty." is stripped, so
// entries must be lower case and without those prefixes.
constexpr std::array<std::string_view, 6> kIgnoredPortPrefixes = {
    "bluetooth", "debug-console", "wlan-debug", "irda", "modem-port", "serial1"};
// Searched for anywhere in the lower-cased path and description together, so an upper-case letter
// here would never match.
constexpr std::array<std::string_view, 10> kBalanceVendorWords = {
    "sartorius", "entris",  "kern",   "mettler",  "toledo",
    "ohaus",     "precisa", "radwag", "shimadzu", "aczet"};
constexpr std::array<std::string_view, 15> kSerialAdapterWords = {
    "usbmodem", "usbser", "usbtoserial", "ftdi",    "ft232", "prolific",   "pl2303",    "ch340",
    "ch341",    "cp210",  "cdc_acm",     "cdc-acm", "acm",   "usb serial", "usb-serial"};

// The serial device names of USB adapters and USB balances.
constexpr std::array<std::string_view, 2> kDevicePrefixes = {"ttyUSB", "ttyACM"};
// Holds none of the scoring words, so a port without a by-id name is scored by its device path
// alone.
constexpr std::string_view kNoDescription = "call-out device";

// Needs a case for each rate in SupportedBaudRates: a rate added only there would pass the checks
// and arrive here as B0, which asks the terminal to hang up.
speed_t SpeedConstant(int rate) {
  switch (rate) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

template <std::size_t N>
bool ContainsAny(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [s](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

errs::Result<void> ConfigureTermios(int fd, const SerialConfig& cfg) {
  if (!SupportedBaudRate(cfg.baud_rate)) {
    return errs::Fail(
        errs::Errorf("%w: baud rate %d is not supported", kErrInvalidConfig, cfg.baud_rate));
  }
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    return errs::Fail(errs::Errorf("%w: cannot read the settings of %s: %w", kErrInvalidConfig,
                                   cfg.port, internal::SystemError(errno)));
  }
  // Raw input: bytes arrive unchanged, with no CR or LF translation and no XON/XOFF handling, and
  // a break on the line is dropped instead of being read as a zero byte.
  t.c_iflag = IGNBRK;
  t.c_oflag = 0;
  // Non-canonical mode, without echo or signal characters. VMIN and VTIME below only take effect
  // in this mode.
  t.c_lflag = 0;
  tcflag_t size = CS8;
  if (cfg.data_bits == 5) size = CS5;
  if (cfg.data_bits == 6) size = CS6;
  if (cfg.data_bits == 7) size = CS7;
  // CLOCAL ignores the modem control lines, so a cable that carries no carrier signal still works;
  // without CREAD nothing would be received.
  tcflag_t control = CLOCAL | CREAD | size;
  if (cfg.parity == Parity::kEven) control |= PARENB;
  if (cfg.parity == Parity::kOdd) control |= PARENB | PARODD;
  if (cfg.stop_bits == StopBits::kTwo) control |= CSTOPB;
  t.c_cflag = control;
  // With VMIN at 0, a read returns as soon as bytes are there, or with zero bytes once VTIME has
  // run out.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = static_cast<cc_t>(VTimeFor(cfg.read_timeout));
  const speed_t speed = SpeedConstant(cfg.baud_rate);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    return errs::Fail(errs::Errorf("%w: cannot configure %s: %w", kErrInvalidConfig, cfg.port,
                                   internal::SystemError(errno)));
  }
  return {};
}

class SerialTransport final : public Transport {
 public:
  SerialTransport(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  errs::Result<void> Close() override { return fd_.Close(); }

  // A timed-out read comes back as zero bytes without an error, and so do EAGAIN and EINTR.
  // Callers must therefore take zero bytes as "nothing yet", not as the end of the stream.
  Transfer Read(std::span<char> buf) override {
    internal::Borrowed b(fd_);
    if (!b.fd()) return {0, b.fd().error()};
    const ssize_t n = ::read(*b.fd(), buf.data(), buf.size());
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno == EAGAIN || errno == EINTR) return {0, {}};
    return {0, internal::SystemError(errno)};
  }

  Transfer ReadWaiting(std::span<char> buf) override { return internal::ReadWaiting(fd_, buf); }

  // A read returns after the port's own read timeout.
  DeadlineSetter* ReadDeadlines() override { return nullptr; }

  Transfer Write(std::string_view bytes) override {
    return internal::WriteAll(
        fd_, bytes, [](int fd, const char* p, std::size_t n) { return ::write(fd, p, n); }, name_);
  }

 private:
  internal::SharedFd fd_;
  std::string name_;
};

// Opening some device files acts by itself (a watchdog arms, a tape
// rewinds): only a character device is opened, and a file swapped in after
// the check is closed unused.
errs::Result<void> RequireCharacterDevice(const std::string& port, int fd) {
  struct stat st {};
  // A negative fd checks the path before anything is opened; otherwise the open file itself is
  // checked. Both follow symbolic links, so a by-id link to a terminal passes.
  const int rc = fd < 0 ? ::stat(port.c_str(), &st) : ::fstat(fd, &st);
  if (rc != 0) {
    return errs::Fail(errs::Errorf("%w: cannot open %s: %w", kErrDisconnected, port,
                                   internal::SystemError(errno)));
  }
  if (!S_ISCHR(st.st_mode)) {
    return errs::Fail(errs::Errorf("%w: %s is not a character device", kErrDisconnected, port));
  }
  return {};
}

}  // namespace

std::string String(Parity p) {
  switch (p) {
    case Parity::kNone:
      return "none";
    case Parity::kEven:
      return "even";
    case Parity::kOdd:
      return "odd";
  }
  return "invalid";
}

std::string String(StopBits s) {
  switch (s) {
    case StopBits::kOne:
      return "1";
    case StopBits::kTwo:
      return "2";
  }
  return "invalid";
}

// The bound is the number of parities and must grow with them, or a new one would be refused by
// Validate.
bool Valid(Parity p) {
  const int v = static_cast<int>(p);
  return v >= 0 && v < 3;
}

bool Valid(StopBits s) {
  const int v = static_cast<int>(s);
  return v >= 0 && v < 2;
}

const std::vector<int>& SupportedBaudRates() {
  // Allocated once and never freed, so the reference stays valid even while static objects are
  // destroyed at exit.
  static const std::vector<int>* const rates =
      new std::vector<int>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  return *rates;
}

bool SupportedBaudRate(int rate) {
  const auto& rates = SupportedBaudRates();
  return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

// Expects defaults to be filled in already: a baud rate or data bits still at 0 is refused. The
// read timeout is not checked, because VTimeFor forces it into range.
errs::Result<void> SerialConfig::Validate() const {
  if (port.empty()) return errs::Fail(errs::Errorf("%w: no serial port named", kErrInvalidConfig));
  if (!SupportedBaudRate(baud_rate)) {
    return errs::Fail(errs::Errorf("%w: baud rate %d cannot be set; use one of %v",
                                   kErrInvalidConfig, baud_rate, SupportedBaudRates()));
  }
  if (data_bits < 5 || data_bits > 8) {
    return errs::Fail(errs::Errorf("%w: %d data bits", kErrInvalidConfig, data_bits));
  }
  if (!Valid(parity)) {
    return errs::Fail(errs::Errorf("%w: parity %d", kErrInvalidConfig, static_cast<int>(parity)));
  }
  if (!Valid(stop_bits)) {
    return errs::Fail(
        errs::Errorf("%w: stop bits %d", kErrInvalidConfig, static_cast<int>(stop_bits)));
  }
  return {};
}

// Zero means "not set" for the rate and the data bits. Negative values are kept, so that Validate
// can refuse them, while a zero or negative timeout becomes 100 ms.
SerialConfig WithSerialDefaults(SerialConfig cfg) {
  if (cfg.baud_rate == 0) cfg.baud_rate = 9600;
  if (cfg.data_bits == 0) cfg.data_bits = 8;
  if (cfg.read_timeout <= std::chrono::nanoseconds::zero()) cfg.read_timeout = 100ms;
  return cfg;
}

// VTIME counts tenths of a second in one byte. The division rounds down, so 250 ms gives 2; 50 ms
// gives 0 and is raised to 1, since 0 would make reads return at once; 30 s gives 300 and is cut
// to 255, or 25.5 s.
int VTimeFor(std::chrono::nanoseconds read_timeout) {
  const auto tenths = read_timeout / std::chrono::nanoseconds(100ms);
  return static_cast<int>(std::clamp<std::int64_t>(tenths, 1, 255));
}

errs::Result<std::shared_ptr<SerialOpener>> SerialOpener::New(SerialConfig cfg) {
  cfg = WithSerialDefaults(std::move(cfg));
  KV_TRY(cfg.Validate());
  return std::shared_ptr<SerialOpener>(new SerialOpener(std::move(cfg)));
}

errs::Result<std::unique_ptr<Transport>> SerialOpener::Open(const ctx::Context& c) {
  // The context is looked at only here; cancelling it later does not interrupt the opening.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  return OpenSerialPort(cfg_);
}

errs::Result<std::unique_ptr<Transport>> SerialDial(const ctx::Context&, SerialConfig cfg) {
  return OpenSerialPort(WithSerialDefaults(std::move(cfg)));
}

errs::Result<std::unique_ptr<Transport>> OpenSerialPort(const SerialConfig& cfg) {
  KV_TRY(RequireCharacterDevice(cfg.port, -1));
  // O_NONBLOCK keeps open from waiting for a carrier signal, O_NOCTTY keeps the port from becoming
  // the process's controlling terminal, and O_CLOEXEC keeps it out of programs started later.
  const int fd = ::open(cfg.port.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errs::Fail(errs::Errorf("%w: cannot open %s: %w", kErrDisconnected, cfg.port,
                                   internal::SystemError(errno)));
  }
  // Until the transport takes over the descriptor, each error after the open must leave through
  // here or the descriptor leaks. The error is built before the call, so close cannot overwrite
  // the errno it reports.
  auto fail = [fd](errs::Error err) {
    ::close(fd);
    return errs::Fail(std::move(err));
  };
  if (auto checked = RequireCharacterDevice(cfg.port, fd); !checked) return fail(checked.error());
  if (auto configured = ConfigureTermios(fd, cfg); !configured) return fail(configured.error());
  // Blocking mode has to come back: with O_NONBLOCK still set, a read would return at once instead
  // of waiting for VTIME.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(
        errs::Errorf("%w: %s: %w", kErrInvalidConfig, cfg.port, internal::SystemError(errno)));
  }
  return std::unique_ptr<Transport>(std::make_unique<SerialTransport>(fd, cfg.port));
}

errs::Result<std::vector<SerialPort>> ListSerialPorts(std::string_view dev_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Where each by-id link leads, so that a port is described by its
  // adapter's or balance's name.
  std::map<fs::path, std::string> names;
  const fs::path by_id = fs::path(dev_dir) / "serial" / "by-id";
  // Without a by-id directory the loop does not run and ports keep the default description.
  for (fs::directory_iterator it(by_id, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = fs::canonical(it->path(), ec);
    if (!ec) names.emplace(target, it->path().filename().string());
    // A dangling link is skipped; its error must be cleared or the loop would stop there.
    ec.clear();
  }
  std::vector<SerialPort> ports;
  ec.clear();
  // A directory that cannot be read yields an empty list, not an error.
  for (fs::directory_iterator it{fs::path(dev_dir), ec}, end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (std::none_of(kDevicePrefixes.begin(), kDevicePrefixes.end(),
                     [&leaf](std::string_view p) { return leaf.starts_with(p); })) {
      continue;
    }
    SerialPort port{it->path().string(), std::string(kNoDescription)};
    std::error_code resolve;
    // Both sides are resolved to real paths, so the lookup also works when dev_dir or the entry is
    // itself a link.
    const fs::path target = fs::canonical(it->path(), resolve);
    if (!resolve) {
      if (const auto found = names.find(target); found != names.end()) {
        port.description = found->second;
      }
    }
    ports.push_back(std::move(port));
  }
  // Directory order is unspecified. This is plain text order, so ttyUSB10 comes before ttyUSB2.
  std::sort(ports.begin(), ports.end(),
            [](const SerialPort& a, const SerialPort& b) { return a.device < b.device; });
  return ports;
}

int PortScore(std::string_view device, std::string_view description) {
  const std::string d = internal::Lower(internal::TrimSpace(device));
  // On macOS a serial device appears as both tty.* and cu.*; the tty.* one waits for carrier when
  // opened, so only its cu.* twin gets a score.
  if (d.starts_with("/dev/tty.")) return 0;
  std::string_view leaf = d;
  if (const std::size_t slash = leaf.rfind('/'); slash != std::string_view::npos) {
    leaf.remove_prefix(slash + 1);
  }
  if (leaf.starts_with("cu.")) {
    leaf.remove_prefix(3);
  } else if (leaf.starts_with("tty.")) {
    leaf.remove_prefix(4);
  }
  for (std::string_view p : kIgnoredPortPrefixes) {
    if (leaf.starts_with(p)) return 0;
  }
  const std::string s = d + " " + internal::Lower(internal::TrimSpace(description));
  const bool vendor = ContainsAny(s, kBalanceVendorWords);
  const bool adapter = ContainsAny(s, kSerialAdapterWords);
  // For example, /dev/ttyACM0 matches "acm" and scores 50; with "mettler" in its description it
  // scores 150. /dev/ttyUSB0 with the default description matches nothing and scores 10.
  if (vendor && adapter) return 150;
  if (vendor) return 110;
  if (adapter) return 50;
  return 10;
}

std::vector<RankedPort> RankPorts(const std::vector<SerialPort>& ports) {
  std::vector<RankedPort> ranked;
  ranked.reserve(ports.size());
  for (const SerialPort& p : ports) {
    const int score = PortScore(p.device, p.description);
    // The first flag needs a matched word, the last only a port that is not ignored: a score of 10
    // gives false and true, a score of 0 gives false for both. Ignored ports stay in the result,
    // at its end.
    ranked.push_back(RankedPort{p.device, p.description, score > 10, score, score > 0});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedPort& a, const RankedPort& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.device < b.device;
  });
  return ranked;
}

}  // namespace kalvento::devices::scale
