#pragma once

// What the print sources' tests share: the pharmacy's settings on
// PostgreSQL as letterhead and wording sources, wording that cannot be read,
// and the one error line such wording leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::documents::printdocuments::fixtures {

// The settings of the pharmacy domain::products::fixtures::Nord().
class SettingsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<repository::settings::Repository>(*st_);
  }

  void PutSettings(std::string_view json) {
    PutRaw(domain::products::fixtures::Nord(), store::ParseCollection("settings").value(),
           "settings", json);
  }

  documents::renderers::LetterheadFunc Letterhead() const {
    return
        [s = settings_](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); };
  }
  documents::renderers::TemplatesFunc Wording() const {
    return [s = settings_](const ctx::Context& c, const tenant::ID& t) {
      return s->ProtocolTemplates(c, t);
    };
  }

  std::shared_ptr<repository::settings::Repository> settings_;
};

inline documents::renderers::TemplatesFunc UnreadableWording() {
  return [](const ctx::Context&,
            const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
    return errs::Fail(errs::New("settings: unreadable"));
  };
}

// Exactly one line was logged: at error level, with the message and the
// tenant.
inline void ExpectOneWordingError(const logx::CaptureHandler& capture, std::string_view message) {
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("level=ERROR"));
  EXPECT_THAT(lines[0], ::testing::HasSubstr(std::string(message)));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("tenant=nord"));
}

}  // namespace kalvento::documents::printdocuments::fixtures
