#pragma once

// What the local-hardware tests share: valid journal entries to start from
// (a pending capture bound to its capture body, a finished print flow, a
// print state) and a private data directory per test.

#include <gtest/gtest.h>

#include <string>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/weighing/local_weighing_request.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/localhardware/capture.h"
#include "internal/services/localhardware/print_journal.h"
#include "internal/services/localhardware/record.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::services::localhardware::fixtures {

namespace wg = domain::weighing;

inline constexpr std::string_view kMasterKey = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kCaptureID = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kOtherCaptureID = "fedcba9876543210fedcba9876543210";
inline constexpr std::string_view kFlowID = "00112233445566778899aabbccddeeff";

inline std::string Hex64(char c) { return std::string(64, c); }

// A pending capture of 10.050 g, stable, for order A-1 at station "desk-1".
inline LocalCaptureState PendingCapture(std::string_view id = kCaptureID,
                                        std::string_view grams = "10.05") {
  const std::string web =
      R"({"orderNumber":"A-1","operator":"Anna","confirmedAt":"2026-03-02T09:00:00Z",)"
      R"("source":"scale","value":)" +
      std::string(grams) + R"(,"stability":"stable"})";
  const domain::weighing::LocalWeighingRequest local =
      domain::weighing::DecodeLocalWeighingRequest(web).value();
  auto [body, digest] = local.CaptureBody(id).value();
  LocalCaptureState c;
  c.value = scalecontrol::Capture{.id = std::string(id),
                                  .mass = local.measurement.Mass(),
                                  .stability = local.measurement.Stability()};
  c.tenant = "demo";
  c.request = std::move(body);
  c.request_digest = std::move(digest);
  c.intent_digest = local.intent_digest;
  c.user_id = "user-1";
  c.station = "desk-1";
  c.order_number = "A-1";
  return c;
}

// The same capture once the server has recorded it.
inline LocalCaptureState Committed(LocalCaptureState c) {
  c.committed = true;
  c.request.clear();
  c.previous = nullptr;
  return c;
}

inline networkprinting::Actor FlowActor() {
  return networkprinting::Actor{.tenant = "demo",
                                .device_id = "device-1",
                                .workstation = "desk-1",
                                .user_id = "user-1",
                                .generation = "gen-1"};
}

inline networkprinting::Call BeginCall() {
  networkprinting::Call c;
  c.action = "begin";
  c.id = std::string(kFlowID);
  c.kind = "single";
  c.request = domain::printing::Request{.order = "A-1", .doc = domain::doctype::kLabel};
  c.profile.default_config.printer = "Zebra";
  return c;
}

inline domain::printing::Plan FlowPlan(std::string printer = "Zebra") {
  return domain::printing::Plan{
      .order = "A-1", .doc = domain::doctype::kLabel, .printer = std::move(printer), .copies = 1};
}

// A running flow of the begin call with one plan and no result yet, its
// digests computed as this system encodes the call.
inline LocalPrintFlow RunningFlow() {
  const networkprinting::Call call = BeginCall();
  LocalPrintFlow f;
  f.id = call.id;
  f.actor = FlowActor();
  f.begin = jsonx::Encode(call).value();
  f.digest = networkprinting::DigestBegin(call).value();
  networkprinting::Call anonymous = call;
  anonymous.id.clear();
  f.fingerprint = networkprinting::DigestBegin(anonymous).value();
  f.plans = {FlowPlan()};
  return f;
}

inline LocalPrintState PrintState() {
  LocalPrintState s;
  s.identity = LocalPrintIdentity{.id = std::string(kFlowID),
                                  .tenant = "demo",
                                  .device_id = "device-1",
                                  .user_id = "user-1",
                                  .generation = "gen-1",
                                  .workstation = "desk-1",
                                  .request_digest = Hex64('a'),
                                  .document_digest = Hex64('b')};
  s.job_digest = Hex64('c');
  return s;
}

// A private data directory with its local-hardware directory, removed at
// the end.
class DataDir {
 public:
  DataDir() {
    hardware_ = dir_ / "data/local-hardware";
    if (!keyvault::EnsurePrivateDirectory(hardware_)) ADD_FAILURE() << "no private directory";
  }
  const std::string& hardware() const { return hardware_; }
  std::string record_path() const { return hardware_ + "/" + std::string(kRecordFile); }

 private:
  keyvault::fixtures::TempDir dir_;
  std::string hardware_;
};

}  // namespace kalvento::services::localhardware::fixtures
