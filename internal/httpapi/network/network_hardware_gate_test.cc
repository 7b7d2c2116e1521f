// The gate in front of a workstation's handler on the server: every gated
// route and the cases around them, with relaying allowed (as the server
// builds it) and without.

#include "internal/httpapi/network/network_hardware_gate.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "internal/httpapi/network/network_test_support.h"

namespace kalvento::httpapi::network {
namespace {

using fixtures::CodeIn;
using fixtures::ServeHandler;

TEST(NetworkHardwareGateTest, RefusesTheWorkstationsOwnHardwareRoutes) {
  // Whether the request reaches the workstation's handler with relaying
  // allowed, and without.
  struct Case {
    const char* method;
    const char* target;
    bool relaying;
    bool not_relaying;
  };
  const Case cases[] = {
      {"GET", "/api/v1/scale", false, false},
      {"HEAD", "/api/v1/scale", false, false},
      {"GET", "/api/v1/scale/weight", false, false},
      {"POST", "/api/v1/scale/tare", false, false},
      {"POST", "/api/v1/scale/zero", false, false},
      {"GET", "/api/v1/scale/ports", false, false},
      {"POST", "/api/v1/scale/sniff", false, false},
      {"GET", "/api/v1/qes-station", false, false},
      {"GET", "/api/v1/qes-station/identify", false, false},
      {"POST", "/api/v1/qes-station/sign", false, false},
      {"POST", "/api/v1/print/documents", true, false},
      {"POST", "/api/v1/print/documents?print=", true, false},
      {"POST", "/api/v1/print/documents?print=1", false, false},
      {"POST", "/api/v1/print/documents?print=0", false, false},
      {"POST", "/api/v1/print/batch", false, false},
      {"POST", "/api/v1/print/log/e-17/reprint", false, false},
      {"POST", "/api/v1/print/log/any-other/reprint", false, false},
      {"GET", "/api/v1/print/printers", false, false},
      {"GET", "/api/v1/print/status", false, false},
      {"GET", "/api/v1/print/test", false, false},
      {"POST", "/api/v1/print/test", false, false},
      {"POST", "/api/v1/product-types/creme/documents/manufacture", true, false},
      {"POST", "/api/v1/product-types/creme/documents/manufacture?print=true", false, false},
      {"GET", "/api/v1/devices", false, false},
      {"PUT", "/api/v1/devices", false, false},
      {"POST", "/api/v1/scan/weight", true, false},
      // Methods and paths the list does not name pass.
      {"POST", "/api/v1/scale", true, true},
      {"GET", "/api/v1/print/documents?print=1", true, true},
      {"GET", "/api/v1/print/log", true, true},
      {"GET", "/api/v1/orders", true, true},
  };
  for (const bool relaying : {true, false}) {
    const fixtures::Fixture f;
    fixtures::Reached reached;
    const httpx::Handler gate = NetworkHardwareGate(reached.handler(), relaying, f.options);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target + (relaying ? " relaying" : ""));
      const int before = *reached.calls;
      const fixtures::Served s = ServeHandler(gate, c.method, c.target);
      if (relaying ? c.relaying : c.not_relaying) {
        EXPECT_EQ(s.status, 299);
        EXPECT_EQ(*reached.calls, before + 1);
        EXPECT_EQ(s.header.Get("X-Request-Id"), "") << "passed on unchanged";
      } else {
        EXPECT_EQ(s.status, 503);
        EXPECT_EQ(CodeIn(s.body), "internal.unavailable");
        EXPECT_EQ(*reached.calls, before) << "the refusal never reaches the handler";
        EXPECT_FALSE(s.header.Get("X-Request-Id").empty());
      }
    }
    // Every refusal left its one request line.
    int refused = 0;
    for (const Case& c : cases) refused += !(relaying ? c.relaying : c.not_relaying);
    EXPECT_EQ(f.RequestLines().size(), static_cast<std::size_t>(refused));
  }
}

// The server builds the gate for every request of a paired workstation, so
// a dropped gate must let go of the handler it guards and of itself.
TEST(NetworkHardwareGateTest, ADroppedGateFreesTheHandlerItGuards) {
  for (const bool relaying : {true, false}) {
    SCOPED_TRACE(relaying ? "relaying" : "not relaying");
    const fixtures::Fixture f;
    auto guarded = std::make_shared<int>(0);
    const std::weak_ptr<int> alive = guarded;
    {
      const httpx::Handler gate = NetworkHardwareGate(
          [guarded = std::move(guarded)](httpx::ResponseWriter& w, httpx::Request&) {
            w.WriteHeader(299);
          },
          relaying, f.options);
      EXPECT_EQ(ServeHandler(gate, "GET", "/api/v1/scale").status, 503);
      EXPECT_EQ(ServeHandler(gate, "GET", "/api/v1/orders").status, 299);
    }
    EXPECT_TRUE(alive.expired());
  }
}

}  // namespace
}  // namespace kalvento::httpapi::network
