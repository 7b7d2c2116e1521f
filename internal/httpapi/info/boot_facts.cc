/*
 * Makes the info facts of one request in two steps: Read gets the set-up record entry and the
 * session's tenant, and Make turns them into facts without another lookup. A caller may stop after
 * Read when the record's serial and the tenant match an answer it kept, so Make must not depend on
 * anything else that changes between requests.
 */
#include "internal/httpapi/info/boot_facts.h"

#include <string_view>
#include <utility>

#include "internal/kernel/version/version.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::info {

namespace {

std::uint64_t NewSourceSerial() { return sync::NewSerial(); }

// The record's shop mode: a demonstration, a partner key, or nothing.
std::string ConfiguredSource(const setup::Config& record) {
  if (record.demo) return "demo";
  // A key of nothing but blanks counts as no key and gives "off".
  if (!textfold::TrimSpace(record.partner.api_key).empty()) return "partner-api";
  return "off";
}

}  // namespace

BootFacts::BootFacts(Options options) : options_(std::move(options)), serial_(NewSourceSerial()) {
  // Trimmed once here, so that in Make an origin of blanks counts as empty and the record's
  // address is used.
  options_.origin = std::string(textfold::TrimSpace(options_.origin));
}

errs::Result<BootFacts::Inputs> BootFacts::Read(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const setup::RecordMemo::Entry> record,
                      options_.setup->Read(c));
  // Without a record set-up is required and there is nothing to read; a
  // stored record that cannot be read is a fault.
  if (record->record && !*record->config) return errs::Fail(record->config->error());
  // The tenant stays a pointer into the request's context, so the inputs must not outlive the
  // request.
  return Inputs{.record = std::move(record),
                .tenant = options_.tenant ? options_.tenant(c) : nullptr};
}

Facts BootFacts::Make(const Inputs& in) const {
  const setup::Config none;
  const bool loaded = in.record->record.has_value();
  const setup::Config& record = loaded ? in.record->config->value() : none;
  Facts facts;
  facts.mode = ConfiguredSource(record);
  facts.source = options_.source;
  facts.version = version::Current().version;
  facts.demo = record.demo;
  if (in.tenant != nullptr) facts.tenant = *in.tenant;
  facts.storage = "postgres";
  facts.encrypted = true;
  facts.setup_required = !loaded;
  facts.inventory_expiry_available = options_.inventory_expiry_available;
  // Without a record, or in a demonstration, the address stays empty and the JSON leaves portalUrl
  // out.
  if (loaded && !record.demo) {
    facts.portal_url = options_.origin.empty()
                           ? std::string(textfold::TrimSpace(record.account.base_url))
                           : options_.origin;
  }
  return facts;
}

errs::Result<Facts> BootFacts::operator()(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const Inputs in, Read(c));
  return Make(in);
}

}  // namespace kalvento::httpapi::info
