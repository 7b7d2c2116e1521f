#include "internal/documents/specimen/specimen.h"

#include <array>
#include <functional>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/extract/extract.h"
#include "internal/documents/producttype/producttype.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::specimen {
namespace {

using Renderer = std::function<std::string(const Options&)>;

struct Entry {
  std::string_view wire_id;
  std::string_view file_name;
  std::uint8_t group;
  Renderer render;
};

producttype::Options ProductTypeOptions(const Options& o,
                                        const config::protocoltemplates::InspectionTemplate& t) {
  producttype::Options p;
  p.pharmacy = o.pharmacy;
  p.pharmacist = o.pharmacist;
  p.sample = true;
  p.wording = t;
  return p;
}

batchportrait::Options BatchOptions(const Options& o) {
  batchportrait::Options b;
  b.pharmacy = o.pharmacy;
  b.pharmacist = o.pharmacist;
  b.templ = o.templates.inspection;
  b.sample = true;
  b.clock = o.clock;
  return b;
}

extract::Options ExtractOptions(const Options& o, extract::Templates templates) {
  extract::Options e;
  e.pharmacy = o.pharmacy;
  e.pharmacist = o.pharmacist;
  e.sample = true;
  e.templates = std::move(templates);
  e.clock = o.clock;
  return e;
}

extract::Options ExtractProduction(const Options& o) {
  return ExtractOptions(o, extract::TemplatesForProduction(o.templates.extract_production));
}

std::string CompoundingProtocol(const Options& o) {
  protocol::Options p;
  p.pharmacy = o.pharmacy;
  p.responsible = o.pharmacist;
  p.wording = o.templates.production;
  p.now = o.clock.Now().instant;
  p.location = o.clock.Location();
  p.sample = true;
  return protocol::Generate(protocol::Record{}, p);
}

std::string ExtractProtocol(const Options& o) {
  return extract::ProductionProtocol(extract::Run{}, ExtractProduction(o));
}

const std::array<Entry, 12>& Table() {
  static const std::array<Entry, 12> table = {{
      {"compounding-protocol-flower", "muster-abfuellprotokoll", 1, CompoundingProtocol},
      {"compounding-protocol-extract", "muster-extrakt-abfuellprotokoll", 1, ExtractProtocol},
      {"batch-plausibility-flower", "muster-defektur-plausibilitaet", 2,
       [](const Options& o) {
         return producttype::PlausibilityCheck(ProductTypeOptions(o, o.templates.inspection));
       }},
      {"batch-production-instruction-flower", "muster-defektur-herstellungsanweisung", 2,
       [](const Options& o) {
         return producttype::ProductionInstruction(ProductTypeOptions(o, o.templates.inspection));
       }},
      {"batch-inspection-instruction-flower", "muster-defektur-pruefanweisung", 2,
       [](const Options& o) {
         return producttype::InspectionInstruction(ProductTypeOptions(o, o.templates.inspection));
       }},
      {"batch-protocol-flower", "muster-defektur-protokoll", 2,
       [](const Options& o) {
         return batchportrait::FlowerProductionProtocol(batchportrait::Batch{}, BatchOptions(o));
       }},
      {"batch-test-document-flower", "muster-defektur-pruefdokument", 2,
       [](const Options& o) {
         return batchportrait::FlowerTestProtocol(batchportrait::Batch{}, BatchOptions(o));
       }},
      {"batch-plausibility-extract", "muster-extrakt-plausibilitaet", 3,
       [](const Options& o) {
         return producttype::PlausibilityCheck(
             ProductTypeOptions(o, o.templates.extract_inspection));
       }},
      {"batch-production-instruction-extract", "muster-extrakt-herstellungsanweisung", 3,
       [](const Options& o) {
         return extract::ProductionInstruction(extract::Run{}, ExtractProduction(o));
       }},
      {"batch-inspection-instruction-extract", "muster-extrakt-pruefanweisung", 3,
       [](const Options& o) {
         return producttype::InspectionInstruction(
             ProductTypeOptions(o, o.templates.extract_inspection));
       }},
      {"batch-protocol-extract", "muster-extrakt-protokoll", 3, ExtractProtocol},
      {"batch-test-document-extract", "muster-extrakt-pruefdokument", 3,
       [](const Options& o) {
         return extract::TestDocument(
             extract::Run{},
             ExtractOptions(o, extract::TemplatesForInspection(o.templates.extract_inspection)));
       }},
  }};
  return table;
}

const Entry* Find(Kind kind) {
  const auto n = static_cast<std::size_t>(kind);
  if (n < 1 || n > Table().size()) return nullptr;
  return &Table()[n - 1];
}

}  // namespace

std::string UnknownKindError::Message() const {
  return format::Sprintf("specimen: unknown specimen document %q", value_);
}

std::string String(Kind kind) {
  const Entry* e = Find(kind);
  return e != nullptr ? std::string(e->wire_id) : std::string();
}

std::string FileName(Kind kind) {
  const Entry* e = Find(kind);
  return e != nullptr ? std::string(e->file_name) : std::string();
}

Group GroupOf(Kind kind) {
  const Entry* e = Find(kind);
  return Group{e != nullptr ? e->group : std::uint8_t{0}};
}

errs::Result<Kind> Parse(std::string_view wire_id) {
  for (std::size_t i = 0; i < Table().size(); ++i) {
    if (Table()[i].wire_id == wire_id) return Kind{static_cast<std::uint8_t>(i + 1)};
  }
  return errs::Fail(errs::Error(std::make_shared<UnknownKindError>(std::string(wire_id))));
}

errs::Result<std::string> Render(Kind kind, const Options& options) {
  const Entry* e = Find(kind);
  if (e == nullptr) {
    return errs::Fail(errs::Error(std::make_shared<UnknownKindError>(String(kind))));
  }
  if (options.clock.IsZero()) return errs::Fail(kErrNoClock);
  return e->render(options);
}

}  // namespace kalvento::documents::specimen
