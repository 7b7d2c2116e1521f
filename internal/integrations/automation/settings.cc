#include "internal/integrations/automation/settings.h"

#include <utility>

#include "internal/domain/prescriptions/audit.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/prescriptions/repository.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::integrations::automation {

namespace rx = domain::prescriptions;

namespace {

using CannabisMembers = std::unordered_map<std::string, jsonx::Value>;

const jsonx::Value* CannabisMember(const CannabisMembers& members, std::string_view name) {
  auto it = members.find(std::string(name));
  return it == members.end() ? nullptr : &it->second;
}

// A JSON boolean member, else the default (missing, null or another type).
bool CannabisBool(const CannabisMembers& members, std::string_view name, bool fallback) {
  const jsonx::Value* v = CannabisMember(members, name);
  return v != nullptr && v->is_bool() ? v->bool_value() : fallback;
}

std::optional<std::string> CannabisText(const CannabisMembers& members, std::string_view name) {
  const jsonx::Value* v = CannabisMember(members, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->text();
}

// A list of strings; a null entry reads as the empty text, any other entry
// that is no string spoils the whole list.
std::vector<std::string> CannabisTextList(const CannabisMembers& members, std::string_view name) {
  const jsonx::Value* v = CannabisMember(members, name);
  if (v == nullptr || !v->is_array()) return {};
  std::vector<std::string> out;
  for (const jsonx::Value& entry : v->array()) {
    if (entry.is_null()) {
      out.emplace_back();
    } else if (entry.is_string()) {
      out.push_back(entry.text());
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::optional<CannabisMembers> ObjectMember(std::string_view document, std::string_view name) {
  auto parsed = jsonx::Parse(document);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const jsonx::Value* member = parsed->Find(name);
  if (member == nullptr || !member->is_object()) return std::nullopt;
  CannabisMembers out;
  // Later members of one name replace earlier ones.
  for (const jsonx::Value::Member& m : member->object()) out.insert_or_assign(m.name, m.value);
  return out;
}

telemedicine::Automation AutomationOf(std::string_view document) {
  const CannabisMembers members = ObjectMember(document, "cannabis").value_or(CannabisMembers{});
  telemedicine::Automation a;
  a.enabled = CannabisBool(members, "autoRezeptannahme", false);
  const std::optional<std::string> mode = CannabisText(members, "autoRezeptModus");
  a.gate.mode = std::string(mode == rx::kModeAllowListed ? rx::kModeAllowListed : rx::kModeAll);
  a.gate.allow_list = CannabisTextList(members, "autoRezeptTelemediziner");
  a.mail = rx::MailPolicy{
      .to_customer = CannabisBool(members, "autoRezeptannahmeSendMail", true),
      .bcc_pharmacy = CannabisBool(members, "autoRezeptannahmeSendBcc", true),
  };
  a.mail_subject = CannabisText(members, "autoRezeptannahmeMailSubject");
  a.mail_text = CannabisText(members, "autoRezeptannahmeMailText");
  a.mail_template_id = std::string(
      textfold::TrimSpace(CannabisText(members, "autoRezeptannahmeMailTemplateId").value_or("")));
  return a;
}

AutomationSettings::AutomationSettings(std::shared_ptr<repository::settings::Repository> repo)
    : repo_(std::move(repo)) {
  if (repo_ == nullptr) throw errs::Panic("automation: the settings need a settings store");
}

errs::Result<telemedicine::Automation> AutomationSettings::PrescriptionAutomation(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  auto loaded = repo_->Load(c, pharmacy);
  if (!loaded) {
    if (apperr::HasCode(loaded.error(), "resource.not_found")) return telemedicine::Automation{};
    return errs::Fail(loaded.error());
  }
  return AutomationOf(loaded->JSON());
}

PrescriptionPreview::PrescriptionPreview(std::shared_ptr<rx::Source> source,
                                         std::shared_ptr<telemedicine::AutomationSettings> settings)
    : source_(std::move(source)), settings_(std::move(settings)) {
  if (settings_ == nullptr)
    throw errs::Panic("automation: the prescription preview needs its settings");
}

errs::Result<std::vector<rx::PreviewRow>> PrescriptionPreview::PreviewPrescriptions(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(telemedicine::Automation automation,
                      settings_->PrescriptionAutomation(c, pharmacy));
  return rx::Preview(
      c, rx::PreviewOptions{.tenant = pharmacy, .source = source_, .gate = automation.gate});
}

}  // namespace kalvento::integrations::automation
