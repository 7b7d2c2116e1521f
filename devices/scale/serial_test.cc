/*
 * Checks the serial layer against pseudo-terminals and temporary directories, so no adapter has to
 * be plugged in. The settings tests run on plain values; the port tests open a terminal's slave by
 * name through SerialOpener or SerialDial while the test drives the master, which on Linux also
 * shows the line settings the open applied. The listing test builds a small device directory out
 * of symbolic links to such slaves. A Pty has to outlive the port opened on it, because its
 * destructor closes the master end.
 */
#include "devices/scale/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A pseudo-terminal whose slave the test opens through the serial layer;
// the master stays with the test.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int s = -1;
    char name[256] = {};
    if (::openpty(&master, &s, name, nullptr, nullptr) != 0) std::abort();
    ::close(s);
    slave = name;
  }
  ~Pty() { ::close(master); }
};

TEST(SerialConfig, ValidateNamesTheFirstFault) {
  SerialConfig ok = WithSerialDefaults({.port = "/dev/ttyUSB0"});
  EXPECT_EQ(ok.baud_rate, 9600);
  EXPECT_EQ(ok.data_bits, 8);
  EXPECT_EQ(ok.read_timeout, 100ms);
  EXPECT_EQ(ok.parity, Parity::kNone);
  EXPECT_EQ(ok.stop_bits, StopBits::kOne);
  EXPECT_TRUE(ok.Validate().has_value());

  // Each row is sound up to the field it breaks and leaves later fields at their defaults, so the
  // table also pins the order of the checks. The row with rate 250 has 0 data bits, yet the rate
  // is what gets reported.
  struct Case {
    SerialConfig cfg;
    std::string message;
  } cases[] = {
      {{.port = ""}, "scale: invalid configuration: no serial port named"},
      {{.port = "p", .baud_rate = 250},
       "scale: invalid configuration: baud rate 250 cannot be set; use one of [300 600 1200 2400 "
       "4800 9600 19200 38400 57600 115200 230400]"},
      {{.port = "p", .baud_rate = 9600, .data_bits = 9},
       "scale: invalid configuration: 9 data bits"},
      {{.port = "p", .baud_rate = 9600, .data_bits = 4},
       "scale: invalid configuration: 4 data bits"},
      {{.port = "p", .baud_rate = 9600, .data_bits = 8, .parity = static_cast<Parity>(-1)},
       "scale: invalid configuration: parity -1"},
      {{.port = "p", .baud_rate = 9600, .data_bits = 8, .stop_bits = static_cast<StopBits>(2)},
       "scale: invalid configuration: stop bits 2"},
  };
  for (const Case& c : cases) {
    auto v = c.cfg.Validate();
    ASSERT_FALSE(v.has_value()) << c.message;
    EXPECT_TRUE(errs::Is(v.error(), kErrInvalidConfig));
    EXPECT_EQ(v.error().Message(), c.message);
  }
  auto refused = SerialOpener::New({.port = "/dev/ttyUSB0", .baud_rate = 250});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), cases[1].message);
  EXPECT_EQ(String(Parity::kOdd), "odd");
  EXPECT_EQ(String(static_cast<Parity>(5)), "invalid");
  EXPECT_EQ(String(StopBits::kTwo), "2");
}

TEST(SerialConfig, VTimeIsTenthsOfASecondWithinOneByte) {
  // The count is cut, not rounded: 250 ms is 2.5 tenths and gives 2. 50 ms and 0 would give 0,
  // which with VMIN 0 makes a read return without waiting, so they are raised to 1; 30 s is 300
  // tenths and stops at 255.
  for (auto [timeout, want] : {std::pair{50ms, 1}, std::pair{100ms, 1}, std::pair{250ms, 2},
                               std::pair{std::chrono::milliseconds(30s), 255}, std::pair{0ms, 1}}) {
    EXPECT_EQ(VTimeFor(timeout), want) << timeout.count();
  }
}

TEST(SerialPort, OpensARawLineAndReadsWithItsTimeout) {
  Pty pty;
  auto opener = SerialOpener::New({.port = pty.slave, .read_timeout = 250ms});
  ASSERT_TRUE(opener.has_value());
  EXPECT_EQ((*opener)->Address(), pty.slave);
  auto port = (*opener)->Open(ctx::Background());
  ASSERT_TRUE(port.has_value()) << port.error().Message();

  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
  // Equality, not a mask: every other input flag, such as CR translation and software flow
  // control, has to be off.
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // VMIN 0 with a nonzero VTIME lets a read return at the first bytes or when the timer runs out,
  // here after 2 tenths for the requested 250 ms.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 2);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));

  // Bytes pass unchanged both ways (no CR or LF translation).
  ASSERT_EQ(::write(pty.master, "S S 1 g\r\n", 9), 9);
  char buf[32];
  Transfer r = (*port)->Read(buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, r.n), "S S 1 g\r\n");
  EXPECT_EQ((*port)->Write("SI\r\n").n, 4u);
  // With newline expansion left on, the line feed would gain a second CR and the master would get
  // 5 bytes instead of 4.
  ASSERT_EQ(::read(pty.master, buf, sizeof buf), 4);

  const auto start = std::chrono::steady_clock::now();
  r = (*port)->Read(buf);
  // A silent line is no error: the read ends with 0 bytes once the timer of 200 ms runs out. The
  // bound below leaves 50 ms of slack.
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.n, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  ASSERT_TRUE((*port)->Close().has_value());
  EXPECT_TRUE((*port)->Close().has_value());
  EXPECT_EQ((*port)->Read(buf).err.Message(), "scale: closed");
  EXPECT_TRUE(errs::Is((*port)->Write("x").err, kErrClosed));
}

int OpenDescriptors() {
  // The directory being listed takes a descriptor itself and is counted too, so the result is good
  // for comparing two calls, not as an absolute number.
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(SerialPort, CloseDuringAReadKeepsTheDescriptorUntilTheReadReturns) {
  Pty pty;
  auto port = SerialDial(ctx::Background(), {.port = pty.slave, .read_timeout = 400ms});
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  const int open_before = OpenDescriptors();
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    char buf[8];
    EXPECT_EQ((*port)->Read(buf).n, 0u);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE((*port)->Close().has_value());
  // Closed, but the number stays taken while the read runs on it.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(OpenDescriptors(), open_before);
  // The join comes before the next count because the reader's return is what frees the number;
  // counting earlier would race with it.
  reader.join();
  EXPECT_EQ(OpenDescriptors(), open_before - 1);
  char buf[8];
  EXPECT_TRUE(errs::Is((*port)->Read(buf).err, kErrClosed));
}

TEST(SerialPort, DialSkipsValidationButKeepsTheTerminalsRates) {
  Pty pty;
  // 9 data bits would fail Validate; here the open succeeds and the line ends up with 8. The unset
  // rate becomes 9600 through the defaults.
  auto port = SerialDial(ctx::Background(), {.port = pty.slave, .data_bits = 9});
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  auto odd = SerialDial(ctx::Background(), {.port = pty.slave, .baud_rate = 250});
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(), "scale: invalid configuration: baud rate 250 is not supported");
}

TEST(SerialPort, OpensOnlyCharacterDevices) {
  fixtures::TempDir dir;
  const std::string file = dir.path() + "/ttyUSB0";
  std::ofstream(file) << "x";
  const std::string fifo = dir.path() + "/ttyUSB1";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {file, fifo}) {
    auto port = OpenSerialPort(WithSerialDefaults({.port = path}));
    ASSERT_FALSE(port.has_value()) << path;
    EXPECT_TRUE(errs::Is(port.error(), kErrDisconnected));
    EXPECT_EQ(port.error().Message(),
              "scale: disconnected: " + path + " is not a character device");
  }
  // Nothing was opened: a FIFO opened for writing would find no reader.
  EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, ENXIO);
  auto missing = OpenSerialPort(WithSerialDefaults({.port = dir.path() + "/ttyACM9"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errs::Is(missing.error(), kErrDisconnected));
}

TEST(SerialPorts, ScoreAndRank) {
  // A score of 0 wins over matching words: /dev/tty.usbserial-1 holds an adapter word and still
  // gets 0, while a cu. path with the same word gets 50.
  struct Case {
    std::string_view device, description;
    int score;
  } cases[] = {
      {"/dev/cu.usbserial-A50285BI", "", 50},
      {"/dev/cu.usbmodem1101", "Sartorius Entris", 150},
      {"/dev/cu.foo", "Kern balance", 110},
      {"/dev/cu.Bluetooth-Incoming-Port", "", 0},
      {"/dev/cu.debug-console", "", 0},
      {"/dev/tty.usbserial-1", "", 0},
      {"/dev/cu.wlan-debug", "", 0},
      {"/dev/cu.serial10", "", 0},
      {"/dev/cu.foo", "", 10},
      {"/dev/ttyACM0", "call-out device", 50},
      {"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortScore(c.device, c.description), c.score) << c.device << " " << c.description;
  }
  const auto ranked = RankPorts({{"/dev/cu.zz-usbserial", ""},
                                 {"/dev/cu.foo", ""},
                                 {"/dev/cu.aa-usbserial", ""},
                                 {"/dev/cu.debug-console", ""},
                                 {"/dev/cu.kern", ""},
                                 {"/dev/cu.usbmodem1", "Mettler Toledo"}});
  std::vector<std::string> order;
  for (const RankedPort& p : ranked) order.push_back(p.device);
  // The scores are 150, 110, 50, 50, 10 and 0. /dev/cu.kern reaches 110 with an empty description,
  // since the vendor word may stand in the path, and the two 50s fall back to path order.
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/cu.usbmodem1", "/dev/cu.kern",
                                             "/dev/cu.aa-usbserial", "/dev/cu.zz-usbserial",
                                             "/dev/cu.foo", "/dev/cu.debug-console"}));
  EXPECT_TRUE(ranked[2].likely && ranked[2].usable);
  EXPECT_TRUE(!ranked[4].likely && ranked[4].usable);
  EXPECT_TRUE(!ranked[5].likely && !ranked[5].usable);
}

TEST(SerialPorts, ListsUSBSerialDevicesWithTheirNames) {
  fixtures::TempDir dir;
  Pty a, b, c;
  // The links are made out of order to exercise the sorting, and ttyS0 points at a working
  // terminal so that its name alone keeps it out.
  fs::create_symlink(b.slave, dir.path() + "/ttyUSB1");
  fs::create_symlink(a.slave, dir.path() + "/ttyUSB0");
  fs::create_symlink(c.slave, dir.path() + "/ttyACM0");
  fs::create_symlink(c.slave, dir.path() + "/ttyS0");
  fs::create_directories(dir.path() + "/serial/by-id");
  fs::create_symlink("../../ttyUSB1", dir.path() + "/serial/by-id/usb-Sartorius_Entris-if00");
  auto ports = ListSerialPorts(dir.path());
  ASSERT_TRUE(ports.has_value());
  EXPECT_EQ(*ports, (std::vector<SerialPort>{
                        {dir.path() + "/ttyACM0", "call-out device"},
                        {dir.path() + "/ttyUSB0", "call-out device"},
                        {dir.path() + "/ttyUSB1", "usb-Sartorius_Entris-if00"},
                    }));
  // The vendor name in its link lifts ttyUSB1 over ttyACM0, which path order would put first.
  EXPECT_EQ(RankPorts(*ports).front().device, dir.path() + "/ttyUSB1");
  EXPECT_TRUE(ListSerialPorts(dir.path() + "/missing").value().empty());
}

}  // namespace
}  // namespace kalvento::devices::scale
