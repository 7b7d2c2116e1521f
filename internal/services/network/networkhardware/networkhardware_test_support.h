/*
 * Builds notices, print and scale commands that pass the frame check unless a test asks for a bad
 * value, and records writes so that a frame can be examined piece by piece. The commands start
 * from NoticeOf, which fixes tenant, generation and expiry; only kind and number vary.
 */
#pragma once

// Commands and writers shared by the relay's tests.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/services/network/networkhardware/codec.h"
#include "internal/services/network/networkhardware/records.h"

namespace kalvento::networkhardware::relaytest {

inline constexpr std::string_view kTenant = "demo";
// Has to look like an id: ValidFrame puts the generation through ValidHexID.
inline const std::string kGeneration(32, 'b');

// A command id: 32 hex digits ending in the number.
inline std::string CommandID(int n) {
  std::string id(32, '0');
  const std::string digits = std::to_string(n);
  // Overwrites the tail and keeps the length at 32: for 12 the last two zeros go. Decimal digits
  // are hex digits too, so the result stays valid for numbers that are not negative.
  id.replace(id.size() - digits.size(), digits.size(), digits);
  return id;
}

inline Notice NoticeOf(std::string_view kind, int n = 1) {
  return Notice{clock::Instant(std::chrono::seconds(1'800'000'000)), CommandID(n), kGeneration,
                std::string(kind), std::string(kTenant)};
}

inline Command PrintCommand(std::string bytes, int n = 1) {
  Command c{.notice = NoticeOf(kKindPrint, n)};
  PrintJob& job = c.job.emplace();
  job.printer = "Etiketten";
  job.copies = 1;
  job.document = {"etikett.pdf", "application/pdf", std::move(bytes)};
  return c;
}

inline Command ScaleCommand(std::string_view action, std::int64_t wait = 0, int n = 1) {
  // The kind follows from the action, "tare" giving scale.tare, so notice and request agree.
  Command c{.notice = NoticeOf(std::string("scale.") + std::string(action), n)};
  c.scale = scalecontrol::Request{std::string(action), wait};
  return c;
}

// Collects what is written, one entry per write; a hook may act after each.
class RecordingWriter final : public Writer {
 public:
  std::function<void(std::size_t writes)> after_write;
  std::vector<std::string> writes;

  errs::Result<std::size_t> Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    // The entry is stored first, so the hook sees a count that includes the current write.
    if (after_write) after_write(writes.size());
    return bytes.size();
  }
  std::string Joined() const {
    std::string out;
    for (const std::string& w : writes) out += w;
    return out;
  }
};

}  // namespace kalvento::networkhardware::relaytest
