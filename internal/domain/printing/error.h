#pragma once

// The printing refusal: the one failure type of print orchestration, which
// the document sources answer as well. It carries a registered fault code and
// the facts the HTTP API shows beside it; its text is fixed by the code.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/domain/doctype/doctype.h"
#include "internal/kernel/apperr/coded_node.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing {

// The loaded paper differs from the job's media (millimetres).
struct PaperMismatch {
  std::string printer;
  std::string media;
  double expected_width_mm = 0;
  double expected_height_mm = 0;
  double actual_width_mm = 0;
  double actual_height_mm = 0;
  friend bool operator==(const PaperMismatch&, const PaperMismatch&) = default;
};

// The media asked of a printer that does not offer it.
struct MediaSelection {
  std::string printer;
  std::string media;
  friend bool operator==(const MediaSelection&, const MediaSelection&) = default;
};

// A refusal is found by apperr::HasCode as a fault of its code.
class Error final : public errs::Node, public apperr::CodedNode {
 public:
  apperr::Code code{};
  std::optional<printing::PaperMismatch> paper_mismatch{};
  std::optional<printing::MediaSelection> media_selection{};
  doctype::Type doc{};
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::string reason{};

  std::string Message() const override;
  // A refusal matches another refusal and any fault with the same code, so
  // callers test it by code whichever form they hold.
  bool Matches(const errs::Error& target) const override;
  apperr::Code FaultCode() const override { return code; }
};

// A refusal with the code and the document type, nothing else.
errs::Error Refuse(apperr::Code code, doctype::Type doc);
// The same with the upper bound of a range refusal.
errs::Error RefuseOutOfRange(apperr::Code code, doctype::Type doc, std::int64_t max);

// A range refusal with both bounds.
errs::Error RefuseRange(apperr::Code code, doctype::Type doc, std::int64_t min, std::int64_t max);

// The first refusal in the chain; nullptr when there is none.
std::shared_ptr<const Error> AsError(const errs::Error& err);

}  // namespace kalvento::domain::printing
