#pragma once

// The automatic prescription acceptance as the pharmacy's settings document
// switches it: the members of "cannabis" read one by one (a member that does
// not read keeps its default, so a damaged member never stops the
// automation's reads), and the preview of what the automation would take.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/prescriptions/preview.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/telemedicine/worker.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::repository::settings {
class Repository;
}  // namespace kalvento::repository::settings

namespace kalvento::integrations::automation {

// The members of the object member `name` of a JSON object document (the
// last of a repeated name); none when the document or the member is not an
// object.
std::optional<std::unordered_map<std::string, jsonx::Value>> ObjectMember(std::string_view document,
                                                                          std::string_view name);

// The automation record of a settings document (bytes of one JSON object,
// or empty). The interval stays zero: the worker's own default applies.
telemedicine::Automation AutomationOf(std::string_view document);

// The pharmacy's automation from its stored settings document; a pharmacy
// without a document has the automation switched off.
class AutomationSettings final : public telemedicine::AutomationSettings {
 public:
  explicit AutomationSettings(std::shared_ptr<repository::settings::Repository> repo);

  errs::Result<telemedicine::Automation> PrescriptionAutomation(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  std::shared_ptr<repository::settings::Repository> repo_;
};

// The dry run of the automation over the source with the pharmacy's gate
// as its settings say; a settings read failure is returned.
class PrescriptionPreview final : public domain::prescriptions::PrescriptionPreview {
 public:
  PrescriptionPreview(std::shared_ptr<domain::prescriptions::Source> source,
                      std::shared_ptr<telemedicine::AutomationSettings> settings);

  errs::Result<std::vector<domain::prescriptions::PreviewRow>> PreviewPrescriptions(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  std::shared_ptr<domain::prescriptions::Source> source_;
  std::shared_ptr<telemedicine::AutomationSettings> settings_;
};

}  // namespace kalvento::integrations::automation
