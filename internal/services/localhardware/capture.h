#pragma once

// The weighing capture journal: the one entry of the local-hardware record
// that keeps a weight taken on this workstation's balance from being lost
// or taken twice. It holds the capture in progress (pending, with the
// request that records it on the server) or the last committed capture until
// the balance has shown an empty pan.

#include <memory>
#include <optional>
#include <string>

#include "internal/platform/jsonx/mapping.h"
#include "internal/services/scalecontrol/scalecontrol.h"

namespace kalvento::services::localhardware {

struct LocalCaptureState;

// The committed capture that was still on the pan when the pending one was
// prepared. Shared and never changed in place: a changed entry gets a new
// one.
using PreviousCapture = std::shared_ptr<const LocalCaptureState>;

struct PreviousCaptureCodec {
  static void Write(jsonx::Writer& w, const PreviousCapture& v);
  static errs::Result<void> Read(jsonx::Decoder& d, PreviousCapture& v);
  static bool Empty(const PreviousCapture& v) { return v == nullptr; }
};

struct LocalCaptureState {
  scalecontrol::Capture value{};
  std::string tenant{};
  // The server has recorded the weighing.
  bool committed = false;
  // The balance has shown an empty pan since the capture.
  bool empty_seen = false;
  // The capture body that records this capture on the server; empty once
  // committed.
  std::string request{};
  // 64 lower-case hexadecimal digits each.
  std::string request_digest{};
  std::string intent_digest{};
  std::string user_id{};
  std::string station{};
  std::string order_number{};
  PreviousCapture previous{};

  // The entry may be stored: a server tenant that is not the platform scope,
  // a valid capture, a committed previous entry of its own validity one
  // level deep, a station id, a trimmed user, capture digests, an order
  // number, and a request exactly when pending that binds this capture.
  bool Valid() const;

  static const jsonx::FieldTable& JsonFields();
};

// Both absent, or equal in every member and their previous entries alike.
bool SameCapture(const LocalCaptureState* a, const LocalCaptureState* b);
bool SameCapture(const std::optional<LocalCaptureState>& a,
                 const std::optional<LocalCaptureState>& b);

// Exactly 64 lower-case hexadecimal digits: the hex form of 32 bytes.
bool LocalCaptureDigest(std::string_view text);

}  // namespace kalvento::services::localhardware
