#pragma once

// The device model shared by every driver: what a device is (Kind), how it is
// realised (Mode), the medium it holds (Media) and the descriptor that names
// it, with the package's fixed failures.

#include <string>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices {

inline const errs::Error kErrInvalidDescriptor = errs::New("devices: invalid descriptor");
inline const errs::Error kErrDeviceFailure = errs::New("devices: device failure");
inline const errs::Error kErrTimeout = errs::New("devices: operation timed out");

enum class Kind : int { kUnknown = 0, kPrinter = 1, kScale = 2, kSmartcard = 3 };
enum class Mode : int { kUnknown = 0, kHardware = 1, kSimulator = 2, kFake = 3 };

// "printer", "scale", "smartcard"; "unknown" for any other value.
std::string String(Kind kind);
// "hardware", "simulator", "fake"; "unknown" for any other value.
std::string String(Mode mode);
bool Valid(Kind kind);
bool Valid(Mode mode);

struct Media {
  std::string name;
  double width_mm = 0;
  double height_mm = 0;

  bool IsZero() const { return name.empty() && width_mm == 0 && height_mm == 0; }
  bool HasSize() const { return width_mm > 0 && height_mm > 0; }
  // "210 × 297 mm" when both sizes are known (shortest plain decimals), else
  // the name unchanged.
  std::string String() const;

  friend bool operator==(const Media&, const Media&) = default;
};

struct Descriptor {
  std::string id;
  Kind kind = Kind::kUnknown;
  Mode mode = Mode::kUnknown;
  std::string name;
  std::string address;
  std::string model;
  std::vector<std::string> capabilities;
  Media media;

  bool IsHardware() const { return mode == Mode::kHardware; }
  // Every device that is not real hardware must be disclosed as such.
  bool RequiresDisclosure() const { return !IsHardware(); }
  // The id, then the kind, then the mode; failures wrap
  // kErrInvalidDescriptor.
  errs::Result<void> Validate() const;

  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

class Discoverer {
 public:
  virtual ~Discoverer() = default;
  virtual errs::Result<std::vector<Descriptor>> Discover(const ctx::Context& c) = 0;
};

}  // namespace kalvento::devices
