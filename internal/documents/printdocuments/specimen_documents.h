#pragma once

// The specimen documents ("muster-…"): sample copies of the pharmacy's
// protocol and batch documents over its letterhead and wording, dated now in
// the pharmacy's zone, for the print service's specimens.

#include <memory>
#include <string_view>

#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/printing/ports.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::printdocuments {

class SpecimenDocuments final : public domain::printing::Specimens {
 public:
  // The specimen whose wire id equals the key exactly, named with its file
  // name. An unknown key is the print fault document.unsupported_type, a
  // generator failure internal.not_implemented; letterhead read failures
  // come back unchanged. A letterhead without name still gets specimens.
  errs::Result<domain::printing::Document> Specimen(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view key) override;

 private:
  friend std::unique_ptr<SpecimenDocuments> SpecimensOf(documents::renderers::LetterheadFunc,
                                                        documents::renderers::TemplatesFunc,
                                                        clock::NowFunc, const date::time_zone*,
                                                        logx::Logger);

  documents::renderers::LetterheadFunc letterhead_;
  documents::renderers::TemplatesFunc templates_;  // may be empty: the built-in wording
  clock::NowFunc now_;
  const date::time_zone* loc_ = nullptr;
  logx::Logger log_;
};

// Nothing without letterhead source, clock or zone (the missing zone logged
// at error level). Without wording source the specimens are built anyway,
// with a warning.
std::unique_ptr<SpecimenDocuments> SpecimensOf(documents::renderers::LetterheadFunc letterhead,
                                               documents::renderers::TemplatesFunc templates,
                                               clock::NowFunc now, const date::time_zone* loc,
                                               logx::Logger log = logx::Default());

}  // namespace kalvento::documents::printdocuments
