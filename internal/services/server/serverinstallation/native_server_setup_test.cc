#include "internal/services/server/serverinstallation/native_server_setup.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/server/serverinstallation/native_server_database.h"

namespace kalvento::app::installation {
namespace {

// "field=code" of every field fault of a validation.failed fault, in order.
std::vector<std::string> ActivationFieldFaults(const errs::Error& err) {
  std::vector<std::string> out;
  std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault || fault->code() != apperr::Code("validation.failed") || !fault->params()) return out;
  const apperr::ParamValue* fields = fault->params()->Find("fields");
  if (fields == nullptr || !std::holds_alternative<apperr::Fields>(*fields)) return out;
  for (const apperr::FieldError& f : std::get<apperr::Fields>(*fields)) {
    out.push_back(f.field.String() + "=" + std::string(f.code.String()));
  }
  return out;
}

NativeServerRequest ActivationValidRequest() {
  NativeServerRequest r;
  r.database = {"127.0.0.1:5432", "runtime", ossl::SecretBytes("secret"), "pharmacy"};
  r.listen_addr = "0.0.0.0:17483";
  r.origin = "https://192.168.1.20:17483";
  return r;
}

TEST(NativeServerRequestTest, FieldFaults) {
  struct Case {
    const char* name;
    std::function<void(NativeServerRequest&)> change;
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"valid", [](NativeServerRequest&) {}, {}},
      {"a host of spaces is required",
       [](NativeServerRequest& r) { r.database.host = "   "; },
       {"database.host=validation.required"}},
      {"a password of spaces is a value",
       [](NativeServerRequest& r) { r.database.password = ossl::SecretBytes("  "); },
       {}},
      {"empty fields in their order",
       [](NativeServerRequest& r) {
         r.database = {"", " ", ossl::SecretBytes(""), "\t"};
       },
       {"database.host=validation.required", "database.user=validation.required",
        "database.password=validation.required", "database.name=validation.required"}},
      {"a host no connection string carries",
       [](NativeServerRequest& r) { r.database.host = "db.example:99999"; },
       {"database.host=validation.malformed"}},
      {"an owner without user and password",
       [](NativeServerRequest& r) {
         r.schema_owner = NativeSchemaOwner{" ", ossl::SecretBytes("")};
       },
       {"schemaOwner.user=validation.required", "schemaOwner.password=validation.required"}},
      {"blank listener fields",
       [](NativeServerRequest& r) {
         r.listen_addr = " ";
         r.origin = "";
       },
       {"listenAddr=validation.required", "origin=validation.required"}},
      {"a leading space before the listen address",
       [](NativeServerRequest& r) { r.listen_addr = " 0.0.0.0:17483"; },
       {"listenAddr=validation.malformed", "origin=validation.malformed"}},
      {"an origin that is no https origin",
       [](NativeServerRequest& r) { r.origin = "http://192.168.1.20:17483"; },
       {"listenAddr=validation.malformed", "origin=validation.malformed"}},
      {"listener pairing is not judged beside other faults",
       [](NativeServerRequest& r) {
         r.database.name = "";
         r.origin = "nonsense";
       },
       {"database.name=validation.required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeServerRequest r = ActivationValidRequest();
    c.change(r);
    errs::Result<void> valid = ValidateNativeServerRequest(r);
    if (c.faults.empty()) {
      EXPECT_TRUE(valid) << valid.error().Message();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(ActivationFieldFaults(valid.error()), c.faults);
    }
  }
}

TEST(NativeServerRequestTest, ResetWithAnOwnerIsAnInvalidParameter) {
  NativeServerRequest r = ActivationValidRequest();
  r.reset_database = true;
  r.schema_owner = NativeSchemaOwner{"owner", ossl::SecretBytes("pw")};
  errs::Result<void> valid = ValidateNativeServerRequest(r);
  ASSERT_FALSE(valid);
  EXPECT_TRUE(apperr::HasCode(valid.error(), "request.invalid_parameter"));
}

TEST(NativeServerRequestTest, RecordsPrintNoSecret) {
  NativeServerRequest r = ActivationValidRequest();
  r.schema_owner = NativeSchemaOwner{"owner", ossl::SecretBytes("owner-secret")};
  std::ostringstream printed;
  NativeDatabaseProbeRequest probe;
  probe.dsn = "postgres://u:secret@h/d";
  printed << r << r.database << *r.schema_owner << probe;
  EXPECT_EQ(printed.str().find("secret"), std::string::npos) << printed.str();
}

TEST(NativeServerPublicationErrorTest, ExistingRecordsMeanAlreadyCompleted) {
  EXPECT_TRUE(NativeServerPublicationError({}));
  auto taken = NativeServerPublicationError(errs::Fail(keyvault::kErrKeyExists));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(apperr::HasCode(taken.error(), "setup.already_completed"));
  auto other = NativeServerPublicationError(errs::Fail(errs::New("disk full")));
  ASSERT_FALSE(other);
  EXPECT_TRUE(apperr::HasCode(other.error(), "internal.unavailable"));
}

}  // namespace
}  // namespace kalvento::app::installation
