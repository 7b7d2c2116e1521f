#include "agentkit/diagnostics/digest.h"

#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::agentkit::diagnostics {

std::string DiagnosticKey(std::string_view source, std::string_view category,
                          const std::optional<Details>& details) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("source").String(source);
  w.Key("category").String(category);
  if (details) {
    w.Key("details");
    jsonx::Write(w, *details);
  }
  w.EndObject();
  // Texts and numbers always have a JSON form, so the writer cannot fail.
  errs::Result<std::string> text = std::move(w).Finish();
  return ossl::SHA256(text ? *text : std::string());
}

}  // namespace kalvento::agentkit::diagnostics
