// The PC/SC transport through the real PC/SC daemon: a private pcscd (in a
// mount namespace of its own, so its fixed socket directory is a temporary
// one) drives the virtual reader driver, and a small card of ours connects
// to that reader over loopback and answers with the simulator.

#include "devices/smartcard/pcsc.h"

#include <PCSC/winscard.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "devices/port_test_support.h"
#include "devices/smartcard/card.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "devices/smartcard/smartcard_test_support.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::devices::smartcard {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The client library reads its socket path once per process, so every test
// of this binary uses the same directory (one daemon at a time). The suite's
// end removes it; each test makes its folders again (SetUp).
fs::path SocketDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kv-pcsc-" + std::to_string(getpid()));
    const std::string sock = (d / "run" / "pcscd.comm").string();
    setenv("PCSCLITE_CSOCK_NAME", sock.c_str(), 1);
    return d;
  }();
  return dir;
}

// The virtual reader's driver listens on two ports, its slot 0 on the one
// it is given and slot 1 on the next, and the reader comes up only if it
// can bind both: both are kept for the test from the start.
constexpr int kReaderPorts = 2;

// How long a wait for the daemon may take at most; it ends as soon as the
// daemon is there, so only a broken daemon ever waits this long. Sanitizer
// builds and a loaded machine make the daemon's start and polls slow.
constexpr auto kDaemonPatience = 60s;

constexpr const char* kReaderBase = "Kalvento Test Reader";
const std::string kReader = std::string(kReaderBase) + " 00 00";

// A pcscd in the foreground, stopped by its pid.
class Daemon {
 public:
  // with_reader: configure the virtual reader on `port`; else no reader.
  Daemon(bool with_reader, int port) {
    const fs::path dir = SocketDir();
    conf_ = dir / "conf";
    fs::remove_all(conf_);
    fs::create_directories(conf_);
    if (with_reader) {
      std::ofstream(conf_ / "vpcd") << "FRIENDLYNAME \"" << kReaderBase << "\"\n"
                                    << "DEVICENAME /dev/null:" << port << "\n"
                                    << "LIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\n"
                                    << "CHANNELID " << port << "\n";
    }
    const std::string run = (dir / "run").string();
    const std::string script = "mkdir -p /run/pcscd && mount --bind '" + run +
                               "' /run/pcscd && exec pcscd -f -c '" + conf_.string() + "'";
    const std::string log = (dir / "pcscd.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
             script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it takes a client: its socket file appears before it
    // listens, and the readers of its configuration are loaded before that.
    const auto deadline = std::chrono::steady_clock::now() + kDaemonPatience;
    for (;;) {
      SCARDCONTEXT context = 0;
      if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) ==
          SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        ready_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    fs::remove(SocketDir() / "run" / "pcscd.comm");
  }
  bool ready() const { return ready_; }
  // What the daemon has logged so far, to show when it let a test down.
  std::string log() const {
    std::ifstream in(SocketDir() / "pcscd.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path conf_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The card side of the virtual reader: connects to the reader's port and
// answers in its framing (two-byte big-endian length, then the bytes; a
// one-byte message is a control: 0 off, 1 on, 2 reset, 4 ATR).
class VirtualCard {
 public:
  VirtualCard(int port, SimulatorOptions opts) : sim_(fixtures::NewSim(std::move(opts))) {
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~VirtualCard() { Remove(); }

  // Pulls the card out: the reader sees it gone.
  void Remove() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool connected() const { return connected_; }

 private:
  // T=1, no historical bytes.
  static constexpr char kATR[] = {'\x3b', '\x80', '\x01', '\x81'};

  bool ReadFull(int fd, char* p, std::size_t n) {
    while (n > 0) {
      pollfd pfd{fd, POLLIN, 0};
      const int ready = poll(&pfd, 1, 50);
      if (stop_) return false;
      if (ready <= 0) continue;
      const ssize_t got = read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  void Send(int fd, std::string_view bytes) {
    std::string frame{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size())};
    frame += bytes;
    errs::Discard(WriteAll(fd, frame));
  }

  static errs::Result<void> WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n <= 0) return errs::Fail(errs::New("write failed"));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void Run(int port) {
    int fd = -1;
    while (!stop_) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(50ms);
    }
    if (fd < 0) return;
    connected_ = true;
    const ctx::Context c = ctx::Background();
    while (!stop_) {
      char head[2];
      if (!ReadFull(fd, head, 2)) break;
      const std::size_t n =
          static_cast<unsigned char>(head[0]) << 8 | static_cast<unsigned char>(head[1]);
      std::string msg(n, '\0');
      if (!ReadFull(fd, msg.data(), n)) break;
      if (n == 1) {
        switch (msg[0]) {
          case 0:                          // power off
          case 2:                          // reset
            errs::Discard(sim_->Close());  // the simulator's Close never fails
            if (msg[0] == 2) errs::Discard(sim_->Connect(c));
            break;
          case 1:                             // power on
            errs::Discard(sim_->Connect(c));  // its failure shows in the next answer
            break;
          case 4:
            Send(fd, std::string_view(kATR, sizeof kATR));
            break;
          default:
            break;
        }
        continue;
      }
      errs::Discard(sim_->Connect(c));  // a card answers once it has power
      auto answer = sim_->Exchange(c, msg);
      Send(fd, answer ? *answer : std::string("\x6f\x00", 2));
    }
    close(fd);
  }

  std::unique_ptr<Simulator> sim_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

Config HardwareLive() {
  Config cfg;
  cfg.arming = Arming::kLivePINEntry;
  cfg.hardware_verification = std::string(kHardwareVerification);
  return cfg;
}

// Waits until the daemon lists `reader` with a state of its slot in `want`
// (SCARD_STATE_EMPTY, SCARD_STATE_PRESENT): the driver is loaded and the
// reader polled. False when that never happened within kDaemonPatience.
bool WaitForReader(const std::string& reader, DWORD want) {
  SCARDCONTEXT context = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDaemonPatience;
  while (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Blocks until the reader's state differs from the one last seen.
    const LONG rv = SCardGetStatusChange(context, static_cast<DWORD>(left.count()), &state, 1);
    const bool unlisted = rv == SCARD_E_NO_READERS_AVAILABLE || rv == SCARD_E_UNKNOWN_READER ||
                          (rv == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_UNKNOWN));
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT && !unlisted) break;
    ready = rv == SCARD_S_SUCCESS && !unlisted && (state.dwEventState & want) != 0;
    if (unlisted) {
      // Not listed yet: the daemon tells no change of a reader it does not
      // know, so look again shortly.
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      std::this_thread::sleep_for(50ms);
    } else {
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
  }
  SCardReleaseContext(context);
  return ready;
}

// Retries op until it gives want (the daemon polls its readers), at most
// kDaemonPatience.
template <class Op>
errs::Error WaitForError(Op op, const errs::Error& want) {
  errs::Error last;
  const auto deadline = std::chrono::steady_clock::now() + kDaemonPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = op();
    if (!r.has_value()) {
      last = r.error();
      if (errs::Is(last, want)) return last;
    }
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

class PCSCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a private pcscd needs a mount namespace (root)";
    fs::create_directories(SocketDir() / "run");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(SocketDir(), ignored);
  }
};

TEST_F(PCSCTest, WithoutADaemonTheTransportIsUnavailable) {
  auto card = Card::New(NewPCSC(""), HardwareLive());
  ASSERT_TRUE(card.has_value());
  auto r = card->Probe(ctx::Background());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrTransportUnavailable)) << r.error().Message();
  EXPECT_EQ(card->Descriptor().address, "pcsc:first-reader");
}

TEST_F(PCSCTest, NoReaderAndNoCardAreToldApart) {
  {
    Daemon daemon(false, 0);
    ASSERT_TRUE(daemon.ready());
    auto r = WaitForError([] { return NewPCSC("")->Connect(ctx::Background()); }, kErrNoReader);
    EXPECT_TRUE(errs::Is(r, kErrNoReader)) << r.Message();
  }
  const porttest::ReservedPorts port(kReaderPorts);
  ASSERT_GT(port.port(), 0);
  Daemon daemon(true, port.port());
  ASSERT_TRUE(daemon.ready());
  auto unknown = NewPCSC("Some Other Reader")->Connect(ctx::Background());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(errs::Is(unknown.error(), kErrNoReader)) << unknown.error().Message();
  ASSERT_TRUE(WaitForReader(kReader, SCARD_STATE_EMPTY)) << "the virtual reader never came up:\n"
                                                         << daemon.log();
  auto no_card = NewPCSC(kReader)->Connect(ctx::Background());
  ASSERT_FALSE(no_card.has_value());
  EXPECT_TRUE(errs::Is(no_card.error(), kErrNoCard)) << no_card.error().Message();
}

TEST_F(PCSCTest, TheWholeRoadRunsThroughTheDaemon) {
  const porttest::ReservedPorts port(kReaderPorts);
  ASSERT_GT(port.port(), 0);
  Daemon daemon(true, port.port());
  ASSERT_TRUE(daemon.ready());
  VirtualCard virtual_card(port.port(), {});

  Config live = HardwareLive();
  live.hardware_verification.clear();
  Card unverified = *Card::New(NewPCSC(kReader), live);
  EXPECT_TRUE(errs::Is(unverified.Arm().error(), kErrReaderUnverified));

  Card card = *Card::New(NewPCSC(kReader), HardwareLive());
  const ctx::Context c = ctx::Background();
  // The daemon notices the card on its next poll of the reader.
  ASSERT_TRUE(WaitForReader(kReader, SCARD_STATE_PRESENT)) << "the card never showed:\n"
                                                           << daemon.log();
  ASSERT_TRUE(card.Probe(c).has_value());

  auto cert = card.ReadCertificate(c);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  EXPECT_EQ(cert->key_reference, 0x86);
  EXPECT_EQ(cert->mode, devices::Mode::kHardware);
  EXPECT_EQ(cert->common_name, "SIMULIERT - kein echter Heilberufsausweis");
  EXPECT_EQ(*card.RemainingPINTries(c), 3);

  auto session = card.Arm();
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  auto wrong = session->VerifyPIN(c, *NewPIN("111111"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "smartcard: PIN_WRONG (SW=63C2, 2 of 3 attempts left)");
  ASSERT_TRUE(session->VerifyPIN(c, *NewPIN(kSimulatorDefaultPIN)).has_value());
  const std::string digest = ossl::SHA256("release");
  auto sig = session->Sign(c, digest);
  ASSERT_TRUE(sig.has_value()) << sig.error().Message();
  EXPECT_EQ(sig->value, SimulatedSignature(digest));
  EXPECT_EQ(sig->algorithm, "ECDSA-SHA256");
  EXPECT_FALSE(sig->RequiresDisclosure());

  // Pulled out: the running connection reports the removal, and the next
  // connection finds no card.
  virtual_card.Remove();
  errs::Error removed = WaitForError([&] { return card.RemainingPINTries(c); }, kErrCardRemoved);
  EXPECT_TRUE(errs::Is(removed, kErrCardRemoved)) << removed.Message();
  errs::Error absent = WaitForError([&] { return card.Probe(c); }, kErrNoCard);
  EXPECT_TRUE(errs::Is(absent, kErrNoCard)) << absent.Message();
}

}  // namespace
}  // namespace kalvento::devices::smartcard
