#pragma once

// The workstation's side of the capture protocol: the desktop edition's
// weighing relay turns the web view's weight request into a capture body
// bound to a capture identifier and its digest, judges the server's answers,
// and the workstation's capture journal checks its stored entries with the
// same codec the server reads them with.

#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/weighing/capture_request.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// A weight request of the web view, read and checked once.
struct LocalWeighingRequest {
  // The canonical form of the request.
  std::string body;
  Measurement measurement;
  // The digest of the request without its confirmation instant and age:
  // the same weighing intent across repeated confirmations.
  std::string intent_digest;
  // The orderNumber member as sent.
  std::string order_number;
  WeighingRecordRequest request;

  // The capture body for the identifier (32 lower-case hex digits, scale
  // weighings only; request.invalid_parameter otherwise) and its digest.
  errs::Result<std::pair<std::string, std::string>> CaptureBody(std::string_view capture_id) const;
};

// A request of at most 1 MiB without captureId, with a readable measurement
// and order number; its canonical form leaves room for a capture
// identifier (request.body_too_large otherwise).
errs::Result<LocalWeighingRequest> DecodeLocalWeighingRequest(std::string_view body);

// The digest of a capture body: a scale weighing naming a capture
// identifier; request.invalid_parameter otherwise.
errs::Result<std::string> WeighingCaptureDigest(std::string_view body);

// Whether a capture body names that capture of that order (byte for byte)
// with that measurement.
bool MatchLocalWeighingCapture(std::string_view body, std::string_view capture_id,
                               std::string_view order_number, const Measurement& measurement);

// The server's answer to a capture or its receipt: (committed, simulated)
// when it is the answer of exactly this capture, of this order and mass;
// internal.unavailable otherwise.
errs::Result<std::pair<bool, bool>> LocalCaptureOutcome(std::string_view answer,
                                                        std::string_view capture_id,
                                                        std::string_view digest,
                                                        std::string_view order_number, Mass mass);

// Whether the answer of the cancellation route says that exactly this
// capture was cancelled; a recorded capture's receipt never does.
bool LocalCaptureCancelled(std::string_view answer, std::string_view capture_id,
                           std::string_view digest);

}  // namespace kalvento::domain::weighing
