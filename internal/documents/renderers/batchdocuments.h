#pragma once

// The documents of one stored production run (label, filling protocol, test
// document), rendered afresh on every call once the run's release is seen to
// hold, over the pharmacy's letterhead and wording.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/extract/extract.h"
#include "internal/documents/label/label.h"
#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/ports.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::renderers {

using VerifyFunc = std::function<domain::batchproduction::Integrity(
    const tenant::ID&, const domain::batchproduction::Batch&)>;

class BatchDocuments final : public domain::batchproduction::BatchDocumentRenderer {
 public:
  // letterhead is required; templates, verify and now may be empty (the
  // built-in wording, a check without verifiers, the zero instant). Without
  // the pharmacy's zone the documents date in the process's local zone.
  BatchDocuments(LetterheadFunc letterhead, TemplatesFunc templates, VerifyFunc verify,
                 clock::NowFunc now, const date::time_zone* loc);

  errs::Result<domain::batchproduction::BatchDocument> Document(
      const ctx::Context& c, const tenant::ID& tenant, const domain::batchproduction::Batch& run,
      const std::string& document) const override;

 private:
  const date::time_zone* Location() const;
  documents::Clock DocumentClock() const;

  LetterheadFunc letterhead_;
  TemplatesFunc templates_;
  VerifyFunc verify_;
  clock::NowFunc now_;
  const date::time_zone* loc_ = nullptr;
};

// The source over the settings sources, the installation's verifier pair,
// the clock and the pharmacy's zone.
std::unique_ptr<BatchDocuments> NewBatchDocuments(LetterheadFunc letterhead,
                                                  TemplatesFunc templates,
                                                  domain::batchproduction::Verifiers verifiers,
                                                  clock::NowFunc now, const date::time_zone* loc);

// The layouts' inputs of a stored run; instants written in zone.
documents::batchportrait::Batch PortraitOf(const domain::batchproduction::Batch& run,
                                           const date::time_zone* zone);
documents::extract::Run RunOf(const domain::batchproduction::Batch& run,
                              const date::time_zone* zone);
documents::label::BatchLabel LabelOf(const domain::batchproduction::Batch& run,
                                     const repository::settings::Letterhead& letterhead,
                                     const date::time_zone* zone);

}  // namespace kalvento::documents::renderers
