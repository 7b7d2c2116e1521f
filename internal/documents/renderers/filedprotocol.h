#pragma once

// The filling protocol of a weighed order, printed from what the weighing
// recorded: the latest revision of the order's protocol record with its
// release signature, over the pharmacy's letterhead, protocol details and
// wording. Nothing is stored; every call renders afresh. This header also
// holds what the order-document sources share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/documents/protocol/protocol.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/settings/records.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::renderers {

// A rendered or fetched document of an order.
struct OrderDocument {
  std::string name;    // file name without extension
  std::string format;  // "application/pdf"
  std::string bytes;
};

using LetterheadFunc = std::function<errs::Result<repository::settings::Letterhead>(
    const ctx::Context&, const tenant::ID&)>;
using ProtocolDetailsFunc = std::function<errs::Result<repository::settings::ProtocolDetails>(
    const ctx::Context&, const tenant::ID&)>;
using TemplatesFunc = std::function<errs::Result<config::protocoltemplates::Templates>(
    const ctx::Context&, const tenant::ID&)>;
// Whether this is a demonstration installation.
using DemoFunc = std::function<errs::Result<bool>(const ctx::Context&)>;

class FiledProtocols {
 public:
  // Document: the order's filling protocol "abfuellprotokoll-<order>". An
  // order number that does not parse is the print fault validation.required,
  // an order without a record and a letterhead without a pharmacy name
  // internal.not_implemented (all for the filling protocol); other failures
  // of the record source, the letterhead or the demonstration function come
  // back unchanged. Unreadable details or wording are logged and replaced by
  // the defaults.
  errs::Result<OrderDocument> Document(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view order) const;

 private:
  friend std::optional<FiledProtocols> FiledProtocolsOf(
      std::shared_ptr<domain::weighing::ProtocolRepository> records, LetterheadFunc letterhead,
      ProtocolDetailsFunc details, TemplatesFunc templates, DemoFunc demo,
      const date::time_zone* loc);

  std::shared_ptr<domain::weighing::ProtocolRepository> records_;
  LetterheadFunc letterhead_;
  ProtocolDetailsFunc details_;  // may be empty
  TemplatesFunc templates_;      // may be empty
  DemoFunc demo_;                // may be empty: not a demonstration
  const date::time_zone* loc_ = nullptr;
};

// No source without a record source or a letterhead source. Without the
// pharmacy's zone the protocols date in the process's local zone.
std::optional<FiledProtocols> FiledProtocolsOf(
    std::shared_ptr<domain::weighing::ProtocolRepository> records, LetterheadFunc letterhead,
    ProtocolDetailsFunc details, TemplatesFunc templates, DemoFunc demo,
    const date::time_zone* loc);

// The pharmacy's wording, or the built-in one: silently when there is no
// source, and when the read fails with the message logged at error level
// with the tenant and the error.
config::protocoltemplates::Templates WordingOf(const ctx::Context& c, const tenant::ID& tenant,
                                               const TemplatesFunc& templates,
                                               std::string_view message,
                                               const logx::Logger& log = logx::Default());

// The production wording of the pharmacy, or the built-in one when there is
// no source or it cannot be read (logged with the tenant and the error).
config::protocoltemplates::ProductionTemplate ProtocolWording(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              const TemplatesFunc& templates);

// An instant in the zone as RFC 3339 with the offset; "" for the zero instant.
std::string ProtocolInstant(clock::Instant t, const date::time_zone* zone);

// The protocol record of a weighing record, masses in grams.
documents::protocol::Record FiledRecordOf(const domain::weighing::Record& record,
                                          const date::time_zone* zone);

}  // namespace kalvento::documents::renderers
