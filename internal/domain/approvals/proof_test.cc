#include "internal/domain/approvals/proof.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/domain/signatures/signatures_test_support.h"

namespace kalvento::domain::approvals {
namespace {

// The field faults collected, as "field code" joined by commas.
std::string FaultsOf(const apperr::ValidationError& faults) {
  std::string out;
  for (const apperr::FieldError& f : faults.fields()) {
    if (!out.empty()) out += ",";
    out += f.field.String() + " " + std::string(f.code.String());
  }
  return out;
}

TEST(ProofTest, EachMethodAsksItsOwnProof) {
  const std::string drawing = signatures::fixtures::Canonical().image;
  struct Case {
    const char* name;
    std::optional<std::string> method;
    std::string password;
    std::string image;
    bool allow_qes;
    Method want_method;
    bool want_drawing;
    std::string want_faults;
  };
  const Case cases[] = {
      {"absent is internal", std::nullopt, "geheim", "", false, Method::kInternal, false, ""},
      {"internal needs a password", "internal", " \t", "", false, Method::kInternal, false,
       "password validation.required"},
      {"internal refuses a drawing", "internal", "geheim", drawing, false, Method::kInternal, false,
       "signatureImage validation.malformed"},
      {"qes where offered", "qes", "geheim", "", true, Method::kQES, false, ""},
      {"qes where not offered", "qes", "geheim", "", false, Method{}, false,
       "method validation.malformed"},
      {"unknown word", "stamp", "geheim", "", true, Method{}, false, "method validation.malformed"},
      {"drawn with its drawing", "drawn", "", drawing, false, Method::kDrawn, true, ""},
      {"drawn refuses even a blank password", "drawn", " ", drawing, false, Method::kDrawn, true,
       "password validation.malformed"},
      {"drawn without a drawing", "drawn", "", "", false, Method::kDrawn, false,
       "signatureImage validation.required"},
      {"drawn with an unreadable drawing", "drawn", "", "not a picture", false, Method::kDrawn,
       false, "signatureImage validation.malformed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    apperr::ValidationError faults = apperr::NewValidation();
    const Proof proof = ReadProof(tc.method, tc.password, tc.image, tc.allow_qes, faults);
    EXPECT_EQ(proof.method, tc.want_method);
    EXPECT_EQ(proof.drawing.has_value(), tc.want_drawing);
    EXPECT_EQ(FaultsOf(faults), tc.want_faults);
  }
}

}  // namespace
}  // namespace kalvento::domain::approvals
