#pragma once

// The canonical bytes a release signature of a weighing protocol covers: the
// protocol form, and the drawn form that embeds it. Stored signatures depend
// on every byte (member order, number and time forms, string escapes), so
// the layout never changes.

#include <cstdint>
#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::crypto::signpayload {

inline const errs::Error kErrIncomplete = errs::New("signpayload: incomplete payload");
inline const errs::Error kErrWeightOutOfRange = errs::New("signpayload: weight out of range");
inline const errs::Error kErrNotEncodable = errs::New("signpayload: value could not be encoded");

// The facts of one protocol release.
struct Protocol {
  std::string order_number{};
  std::int64_t measured_mg = 0;
  // Set when the protocol records no weighing.
  bool unweighed = false;
  std::int64_t expected_mg = 0;
  // May be empty.
  std::string charge_number{};
  clock::Instant recorded_at{};
  std::string signed_by{};
  clock::Instant signed_at{};

  errs::Result<std::string> Bytes() const;
};

struct Account {
  std::string id{};
  std::string username{};
  // "admin" or "pharmacist".
  std::string role{};
  // "platform" or "settings".
  std::string source{};
  std::string tenant{};
};

struct DrawnProtocol {
  signpayload::Protocol protocol{};
  signpayload::Account account{};
  // The canonical base64 text of the drawn signature.
  std::string image{};

  errs::Result<std::string> Bytes() const;
};

}  // namespace kalvento::crypto::signpayload
