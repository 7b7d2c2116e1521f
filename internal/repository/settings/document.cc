/*
 * Builds settings documents and refuses text that is not a JSON object. NewDocument and With both
 * go through NewDocumentAt, which runs the check; the first passes version 0, the second keeps its
 * own version.
 */
#include "internal/repository/settings/document.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::repository::settings {

errs::Result<void> CheckObject(std::string_view json) {
  auto value = jsonx::Parse(json);
  if (!value) return errs::Fail(apperr::New("validation.malformed").Wrap(value.error()));
  if (!value->is_object()) {
    return errs::Fail(apperr::New("validation.malformed")
                          .Wrap(errs::New("settings: the document is not a JSON object")));
  }
  return {};
}

errs::Result<Document> NewDocument(std::string_view json) { return NewDocumentAt(json, 0); }

errs::Result<Document> NewDocumentAt(std::string_view json, std::int64_t version) {
  KV_TRY(CheckObject(json));
  // Copies the text as given, so the document outlives the caller's view.
  return Document(std::make_shared<const std::string>(json), version);
}

errs::Result<Document> Document::With(std::string_view json) const {
  return NewDocumentAt(json, version_);
}

}  // namespace kalvento::repository::settings
