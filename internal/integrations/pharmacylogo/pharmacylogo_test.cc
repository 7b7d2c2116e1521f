#include "internal/integrations/pharmacylogo/pharmacylogo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/pharmacylogo/pharmacylogo_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/field.h"
#include "internal/kernel/apperr/params.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::pharmacylogo {
namespace pharmacylogo_test {

using httpx::clienttest::Received;
using httpx::clienttest::Reply;
using httpx::clienttest::Response;
using httpx::clienttest::Server;

std::optional<std::string> FieldOf(const apperr::Error& fault) {
  if (!fault.params()) return std::nullopt;
  const apperr::ParamValue* value = fault.params()->Find("field");
  if (value == nullptr) return std::nullopt;
  return std::get<std::string>(*value);
}

const std::string kPNG("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);

// What the logo routes answer for the logo server's answers.
TEST(PharmacyLogoTest, FetchFailuresAsRouteFaults) {
  struct Case {
    const char* name;
    int status;
    std::string content_type;
    std::string body;
    std::string_view code;
    bool field;  // "field" = "pharmacy.logoUrl"
    bool cause;
  };
  const Case cases[] = {
      {"jpeg declared, png sent", 200, "image/jpeg", kPNG, "validation.malformed", true, true},
      {"gif", 200, "image/gif", "GIF89a", "validation.malformed", true, true},
      {"not found", 404, "image/png", kPNG, "partner.unreachable", false, true},
      {"above 5 MiB", 200, "image/png", kPNG + std::string(5 * 1024 * 1024, '\0'),
       "partner.unreachable", false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Server server({.tls = &fixtures::Certs()}, [&](const Received&) {
      return Reply{Response(tc.status, {{"Content-Type", tc.content_type}}, tc.body)};
    });
    auto image =
        fixtures::LoopbackFetcher().Fetch(ctx::Background(), fixtures::ServerURL(server, "/logo"));
    ASSERT_FALSE(image);
    const std::optional<apperr::Error> fault = apperr::From(LogoFault(image.error()));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), tc.code);
    EXPECT_EQ(FieldOf(*fault),
              tc.field ? std::optional<std::string>("pharmacy.logoUrl") : std::nullopt);
    EXPECT_EQ(static_cast<bool>(fault->cause()), tc.cause);
    if (tc.cause) {
      EXPECT_EQ(fault->cause().Message(), image.error().Message());
    }
  }
}

TEST(PharmacyLogoTest, OtherErrors) {
  EXPECT_FALSE(LogoFault(errs::Error()));

  // The refusal of the logo URL keeps the field it names, without its cause;
  // any other fault passes by its code alone.
  const apperr::Field logo_url = *apperr::FieldByName("pharmacy.logoUrl");
  const apperr::Field other = *apperr::FieldByName("pharmacy.city");
  struct Case {
    apperr::Field field;
    bool keeps_params;
  };
  for (const Case& tc : {Case{logo_url, true}, Case{other, false}}) {
    const errs::Error required = apperr::Invalid("validation.required")
                                     .WithParams(apperr::WithField(tc.field, std::nullopt))
                                     .Wrap(errs::New("inner"));
    for (const errs::Error& err : {required, errs::Errorf("refresh: %w", required)}) {
      const std::optional<apperr::Error> fault = apperr::From(LogoFault(err));
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->code().String(), "validation.required");
      EXPECT_EQ(fault->params().has_value(), tc.keeps_params) << tc.field.String();
      EXPECT_FALSE(fault->cause());
    }
  }

  // Deep in a chain, the fetcher's sentinels still decide.
  const std::optional<apperr::Error> wrapped = apperr::From(LogoFault(errs::Errorf(
      "refresh: %w", errs::Errorf("%w: answered %d", imagefetch::kErrNotServed, 500))));
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->code().String(), "partner.unreachable");
  EXPECT_TRUE(wrapped->cause());

  for (const errs::Error& err : {transport::kErrNotPublic, errs::New("lookup failed")}) {
    const std::optional<apperr::Error> fault = apperr::From(LogoFault(err));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), "partner.unreachable");
    EXPECT_FALSE(fault->cause());
  }
}

}  // namespace pharmacylogo_test
}  // namespace kalvento::pharmacylogo
