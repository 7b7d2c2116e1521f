#pragma once

// Serial ports: the settings record and its validation, the serial Opener
// the driver uses, the raw terminal mode every opened port is put into, the
// listing of candidate ports and their ranking by how likely they lead to a
// balance.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/driver.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::scale {

enum class Parity : int { kNone = 0, kEven = 1, kOdd = 2 };
enum class StopBits : int { kOne = 0, kTwo = 1 };

// "none", "even", "odd"; "invalid" otherwise.
std::string String(Parity p);
// "1", "2"; "invalid" otherwise.
std::string String(StopBits s);
bool Valid(Parity p);
bool Valid(StopBits s);

// The rates the terminal layer can set, in this order.
const std::vector<int>& SupportedBaudRates();
bool SupportedBaudRate(int rate);

struct SerialConfig {
  // The device file, used as given.
  std::string port;
  int baud_rate = 0;
  int data_bits = 0;
  Parity parity = Parity::kNone;
  StopBits stop_bits = StopBits::kOne;
  // Longest one read waits for a first byte.
  std::chrono::nanoseconds read_timeout{0};

  // The first failure, each wrapping kErrInvalidConfig; the read timeout is
  // not checked.
  errs::Result<void> Validate() const;
};

// 9600 baud, 8 data bits and 100 ms reads where the configuration leaves
// them unset.
SerialConfig WithSerialDefaults(SerialConfig cfg);

// VTIME for a read timeout: tenths of a second, 1 to 255.
int VTimeFor(std::chrono::nanoseconds read_timeout);

class SerialOpener final : public Opener {
 public:
  // Applies the defaults, then Validate.
  static errs::Result<std::shared_ptr<SerialOpener>> New(SerialConfig cfg);

  std::string Address() const override { return cfg_.port; }
  const SerialConfig& Config() const { return cfg_; }
  errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context& c) override;

 private:
  explicit SerialOpener(SerialConfig cfg) : cfg_(std::move(cfg)) {}
  SerialConfig cfg_;
};

// Opens a port with the defaults applied but without Validate (detection
// and sniffing open ports this way); the terminal layer still refuses rates
// it cannot set.
errs::Result<std::unique_ptr<Transport>> SerialDial(const ctx::Context& c, SerialConfig cfg);

// Opens the device file as a raw serial line. Only character devices are
// opened: anything else is refused with kErrDisconnected before open.
errs::Result<std::unique_ptr<Transport>> OpenSerialPort(const SerialConfig& cfg);

struct SerialPort {
  std::string device;
  std::string description;

  friend bool operator==(const SerialPort&, const SerialPort&) = default;
};

struct RankedPort {
  std::string device;
  std::string description;
  bool likely = false;
  int score = 0;
  bool usable = false;

  friend bool operator==(const RankedPort&, const RankedPort&) = default;
};

// The USB serial adapters and USB balances under dev_dir (ttyUSB*, ttyACM*),
// sorted by path; each described by the name of its link under
// dev_dir/serial/by-id, else "call-out device".
errs::Result<std::vector<SerialPort>> ListSerialPorts(std::string_view dev_dir = "/dev");

// 150 for balance vendor and adapter words, 110 vendor alone, 50 adapter
// alone, 10 neither; 0 for ports that never lead to a balance.
int PortScore(std::string_view device, std::string_view description);
// Highest score first, equal scores in path order.
std::vector<RankedPort> RankPorts(const std::vector<SerialPort>& ports);

}  // namespace kalvento::devices::scale
