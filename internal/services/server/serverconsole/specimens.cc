/*
 * Builds the console's specimen source from two callbacks over the shared settings, one for the
 * letterhead and one for the wording. Both resolve the settings anew when called, so a later
 * specimen follows changed settings. A failure to resolve them is returned to whoever called the
 * callback.
 */
#include "internal/services/server/serverconsole/specimens.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/documents/printdocuments/specimen_documents.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::serverconsole {
namespace {

namespace printdocuments = ::kalvento::documents::printdocuments;

class ConsoleSpecimens final : public Specimens {
 public:
  explicit ConsoleSpecimens(std::shared_ptr<printdocuments::SpecimenDocuments> documents)
      : documents_(std::move(documents)) {}

  errs::Result<domain::printing::Document> Specimen(const ctx::Context& c,
                                                    std::string_view name) override {
    // The factory passes on what SpecimensOf returns without checking it, so a missing generator
    // is answered here.
    if (documents_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    // The wording and letterhead are the shared settings', whichever scope
    // holds them.
    return documents_->Specimen(c, tenant::Platform(), name);
  }

 private:
  const std::shared_ptr<printdocuments::SpecimenDocuments> documents_;
};

}  // namespace

std::unique_ptr<Specimens> ConsoleSpecimensOf(
    std::shared_ptr<const servermanagement::SharedSettings> settings, clock::NowFunc now,
    const date::time_zone* zone, logx::Logger log) {
  // The tenant argument is ignored, as the shared settings are resolved without one. Both
  // callbacks hold their own reference to the settings, which keeps them alive as long as the
  // callbacks; the pointer must not be null.
  auto letterhead = [settings](
                        const ctx::Context& c,
                        const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
    KV_ASSIGN_OR_RETURN(const domain::settings::Settings resolved, settings->Resolved(c));
    repository::settings::Letterhead l;
    // Copied into owned strings because the resolved settings end with this call. A field of
    // blanks becomes empty.
    l.name = std::string(textfold::TrimSpace(resolved.pharmacy.name));
    l.street = std::string(textfold::TrimSpace(resolved.pharmacy.street));
    l.zip = std::string(textfold::TrimSpace(resolved.pharmacy.zip));
    l.city = std::string(textfold::TrimSpace(resolved.pharmacy.city));
    return l;
  };
  auto templates = [settings](
                       const ctx::Context& c,
                       const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
    KV_ASSIGN_OR_RETURN(const domain::settings::Settings resolved, settings->Resolved(c));
    return resolved.protocol_templates;
  };
  return std::make_unique<ConsoleSpecimens>(printdocuments::SpecimensOf(
      std::move(letterhead), std::move(templates), std::move(now), zone, std::move(log)));
}

}  // namespace kalvento::serverconsole
