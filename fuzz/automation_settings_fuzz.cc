// The automation settings of a stored settings document: any bytes give a
// record (a member that does not read keeps its default), whose gate is one
// of the two modes, whose mail policy is always set, and whose template id
// carries no surrounding blanks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/automation/settings.h"
#include "internal/platform/textfold/textfold.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto automation = integrations::automation::AutomationOf(text);
  KV_FUZZ_CHECK(automation.gate.mode == "alle" || automation.gate.mode == "nurFreigegebene",
                automation.gate.mode);
  KV_FUZZ_CHECK(automation.mail.has_value(), text);
  KV_FUZZ_CHECK(textfold::TrimSpace(automation.mail_template_id) == automation.mail_template_id,
                automation.mail_template_id);
  KV_FUZZ_CHECK(automation.interval.count() == 0, text);
  if (automation.enabled) {
    KV_FUZZ_CHECK(integrations::automation::ObjectMember(text, "cannabis").has_value(), text);
  }
  return 0;
}
