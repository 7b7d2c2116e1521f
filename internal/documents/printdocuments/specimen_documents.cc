#include "internal/documents/printdocuments/specimen_documents.h"

#include <utility>

#include "internal/documents/clock.h"
#include "internal/documents/specimen/specimen.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/error.h"

namespace kalvento::documents::printdocuments {

errs::Result<domain::printing::Document> SpecimenDocuments::Specimen(const ctx::Context& c,
                                                                     const tenant::ID& tenant,
                                                                     std::string_view key) {
  auto kind = documents::specimen::Parse(key);
  if (!kind) {
    return errs::Fail(
        domain::printing::Refuse("document.unsupported_type", domain::doctype::Type(0)));
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead letterhead, letterhead_(c, tenant));
  documents::specimen::Options o;
  o.pharmacy = {letterhead.name, letterhead.street, letterhead.zip, letterhead.city};
  o.templates = documents::renderers::WordingOf(
      c, tenant, templates_,
      "app: the pharmacy's protocol wording could not be read for a specimen", log_);
  o.clock = documents::At(now_(), loc_);
  auto pdf = documents::specimen::Render(*kind, o);
  if (!pdf) {
    return errs::Fail(
        domain::printing::Refuse("internal.not_implemented", domain::doctype::Type(0)));
  }
  return domain::printing::Document{documents::specimen::FileName(*kind), "application/pdf",
                                    *std::move(pdf)};
}

std::unique_ptr<SpecimenDocuments> SpecimensOf(documents::renderers::LetterheadFunc letterhead,
                                               documents::renderers::TemplatesFunc templates,
                                               clock::NowFunc now, const date::time_zone* loc,
                                               logx::Logger log) {
  if (!letterhead || !now) return nullptr;
  if (loc == nullptr) {
    log.Error("app: the specimen documents need the pharmacy's time zone");
    return nullptr;
  }
  if (!templates) {
    log.Warn("app: the specimen documents were built without the pharmacy's protocol wording");
  }
  auto s = std::unique_ptr<SpecimenDocuments>(new SpecimenDocuments());
  s->letterhead_ = std::move(letterhead);
  s->templates_ = std::move(templates);
  s->now_ = std::move(now);
  s->loc_ = loc;
  s->log_ = std::move(log);
  return s;
}

}  // namespace kalvento::documents::printdocuments
