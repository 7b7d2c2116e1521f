#pragma once

// Shared pieces of the product-type tests: the zone, instants, a tenant,
// document texts, a creation input, and a signer with its verifier that MAC
// the payload under a fixed key as the installation's signer does.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/products/error.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/release.h"
#include "internal/domain/products/service.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"

namespace kalvento::domain::products::fixtures {

using batchproduction::fixtures::At;
using batchproduction::fixtures::Berlin;
using batchproduction::fixtures::Nord;

// The code of a product-type fault, else the error's text.
inline std::string Code(const errs::Error& err) {
  if (auto e = AsError(err)) return e->code();
  return err.Message();
}

inline Content SampleContent() {
  Content c;
  c.plausibility.starting_material = "Cannabisblüten";
  c.plausibility.final_assessment = "plausibel";
  c.manufacture.steps = "Abfüllen";
  c.manufacture.in_process_controls = {"Sichtprüfung", "Wägung"};
  c.inspection.method = "Organoleptik";
  c.inspection.procedure = {"Farbe"};
  return c;
}

inline CreateInput SampleInput(std::string name = "Bedrocan Flos") {
  CreateInput in;
  in.product_name = std::move(name);
  in.profile.kind = batchproduction::Kind::kFlower;
  in.profile.thc = "22";
  in.profile.correction_factor = "1,0";
  in.content = SampleContent();
  in.fill_weight = 10'000;
  in.package_count = 10;
  in.responsible = "Dr. Weber";
  return in;
}

class TestSigner final : public Signer, public SignatureVerifier {
 public:
  errs::Result<batchproduction::SignedValue> SignRelease(std::string_view payload) const override {
    return batchproduction::SignedValue{Mac(payload), "HMAC-SHA256"};
  }
  // Internal signatures only, as the installation's verifier judges them.
  errs::Result<bool> Verify(std::string_view payload, const Signature& s) const override {
    if (s.kind != SignatureKind::kInternal) return errs::Fail(errs::New("wrong kind"));
    return s.value == Mac(payload);
  }
  static std::string Mac(std::string_view payload) {
    return encoding::EncodeHex(ossl::HMACSHA256(std::string(32, 's'), payload));
  }
};

inline std::shared_ptr<const TestSigner> ReleaseSigner() {
  static const auto signer = std::make_shared<const TestSigner>();
  return signer;
}

// The internal verifier; no qualified one.
inline Verifiers InternalOnly() { return Verifiers{ReleaseSigner(), nullptr}; }

// Answers whether the settings demand a released product type as the test
// says.
class FixedRequirement final : public DocumentRequirement {
 public:
  explicit FixedRequirement(errs::Result<bool> answer) : answer_(std::move(answer)) {}
  errs::Result<bool> RequireReleasedProductTypes(const ctx::Context&, const tenant::ID&) override {
    return answer_;
  }

 private:
  errs::Result<bool> answer_;
};

}  // namespace kalvento::domain::products::fixtures
