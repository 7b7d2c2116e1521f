#pragma once

// The simulated carrier: answers like a real connection, with a tracking
// number, the current time and a one-page PDF plainly marked as no real
// label, so the whole shipping workflow runs without postage. A fault
// function makes it answer like a failing carrier, one fault per order.
//
// Thread-safe: its only mutable state is the default serial counter.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::carrier {

enum class Fault : std::uint8_t {
  kNone = 0,
  kRefused = 1,
  kAnswerLost = 2,
  kNoDocument = 3,
  kUnprintableDocument = 4,
  kDocumentElsewhere = 5,
};
// "none", "refused", "answer_lost", "no_document", "unprintable_document",
// "document_elsewhere"; any other value "none".
std::string_view String(Fault f);

using SerialFunc = std::function<std::uint64_t()>;
using FaultFunc = std::function<Fault(std::string_view order)>;

// The host of the addresses of fault document elsewhere; the reserved
// top-level domain never resolves.
inline constexpr std::string_view kSimulatedDocumentHost = "simulated-carrier.invalid";

class Simulator;
// Fails without a clock; without a serial function a counter of its own
// answers 1, 2, 3, ...; without a fault function every order has none.
errs::Result<std::unique_ptr<Simulator>> NewSimulator(clock::NowFunc now,
                                                      SerialFunc serial = nullptr,
                                                      FaultFunc fault = nullptr);

class Simulator final : public domain::shipping::CarrierClient {
 public:
  friend errs::Result<std::unique_ptr<Simulator>> NewSimulator(clock::NowFunc now,
                                                               SerialFunc serial, FaultFunc fault);

  errs::Result<domain::shipping::Label> CreateLabel(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::shipping::CarrierRequest& request) override;

 private:
  Simulator(clock::NowFunc now, SerialFunc serial, FaultFunc fault);

  clock::NowFunc now_;
  SerialFunc serial_;
  FaultFunc fault_;
  std::atomic<std::uint64_t> counter_{0};
};

// The simulated label's one-page PDF (420 by 150 points).
std::string SimulatedLabelPDF(const domain::shipping::CarrierRequest& request,
                              std::string_view tracking);

}  // namespace kalvento::integrations::carrier
