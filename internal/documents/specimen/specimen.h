#pragma once

// Specimen ("Muster") documents: the pharmacy's compounding, batch and test
// documents drawn by their real layouts with sample data and the "MUSTER"
// watermark, one kind per document.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/documents/clock.h"
#include "internal/documents/page/page.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::specimen {

// 1 to 12; see the table in specimen.cc.
enum class Kind : std::uint8_t {};
// 1 compounding documents, 2 flower batch documents, 3 extract batch documents.
enum class Group : std::uint8_t {};

// The wire id and the download file name (no extension); empty outside the
// table.
std::string String(Kind kind);
std::string FileName(Kind kind);
Group GroupOf(Kind kind);

// "specimen: unknown specimen document %q".
class UnknownKindError : public errs::Node {
 public:
  explicit UnknownKindError(std::string value) : value_(std::move(value)) {}
  std::string Message() const override;
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

inline const errs::Error kErrNoClock =
    errs::New("specimen: a specimen document needs the injected clock and the pharmacy's zone");

// The kind whose wire id equals the text exactly; else an UnknownKindError.
errs::Result<Kind> Parse(std::string_view wire_id);

struct Options {
  page::Pharmacy pharmacy;
  std::string pharmacist;
  config::protocoltemplates::Templates templates;
  Clock clock;
};

// An UnknownKindError for a kind outside the table; kErrNoClock without
// instant or zone; else the PDF bytes.
errs::Result<std::string> Render(Kind kind, const Options& options);

}  // namespace kalvento::documents::specimen
