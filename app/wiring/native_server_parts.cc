/*
 * Wires a native server's identity, retrieval, info route and console over one set of management
 * records and one data gate. OpenNativeServerParts must run first, because the other functions
 * taking a NativeServerParts share its records, gate or identity by pointer. The functions that
 * fill the console sources write into the caller's object and can run in either order, since they
 * set different fields. Reads go through callbacks that ask the records or the identity again at
 * each request, so a pharmacy bound later is served without wiring anything anew.
 */
#include "app/wiring/native_server_parts.h"

#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/mailtemplates/templates.h"
#include "internal/services/server/serverconsole/server_data_changes.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::app::wiring {
namespace {

// Adapts the management records to the reader the installation identity expects. An installation
// that is not yet bound is passed on as a value with its bound flag unset, while a failed read
// returns its error.
class ManagementBinding final : public installation::BoundReader {
 public:
  explicit ManagementBinding(std::shared_ptr<const servermanagement::ReadRepository> records)
      : records_(std::move(records)) {}

  errs::Result<installation::BoundInstallation> LoadBound(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation read,
                        servermanagement::LoadBound(c, records_.get()));
    return installation::BoundInstallation{.tenant = read.installation.tenant,
                                           .name = read.installation.name,
                                           .account_origin = read.installation.account_origin,
                                           .language = read.installation.language,
                                           .demo = read.installation.demo,
                                           .bound = read.bound};
  }

 private:
  // Shared ownership, so a binding handed out by NativeBindingOf stays usable after the
  // NativeServerParts it came from is gone.
  const std::shared_ptr<const servermanagement::ReadRepository> records_;
};

// The console's templates: those of the pharmacy the server holds data for.
class ConsoleMailTemplates final : public domain::customermail::ServerMailTemplates {
 public:
  explicit ConsoleMailTemplates(services::mailtemplates::ServerMailTemplatesOptions options)
      : templates_(std::move(options)) {}

  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, std::string_view kind) override {
    return templates_.MailTemplates(c, kind);
  }

 private:
  services::mailtemplates::ServerMailTemplates templates_;
};

}  // namespace

// Each call makes a new adapter, but adapters made from the same records read the same state. The
// identity and the retrieval each get their own this way.
std::shared_ptr<installation::BoundReader> NativeBindingOf(
    std::shared_ptr<const servermanagement::ReadRepository> records) {
  return std::make_shared<ManagementBinding>(std::move(records));
}

NativeServerParts OpenNativeServerParts(std::shared_ptr<store::Store> st) {
  NativeServerParts parts;
  // The records come first: the identity and the management reader below are both built from
  // parts.records.
  parts.records = std::make_shared<const servermanagement::ReadRepository>(*st);
  // The one place the gate is made. Users must take it from the parts, since a second gate would
  // not be shared with the retrieval, the templates and the pharmacy data.
  parts.gate = std::make_shared<servermanagement::DataGate>();
  parts.identity =
      std::make_shared<installation::InstallationIdentitySource>(NativeBindingOf(parts.records));
  parts.management = services::partnerconnections::ServerManagementOf(parts.records);
  return parts;
}

app::connections::DataRetrieval NativeRetrieval(const NativeServerParts& parts,
                                                installation::InstallationPharmacies pharmacies) {
  return {.identity = parts.identity,
          .binding = NativeBindingOf(parts.records),
          .gate = app::connections::GateOf(parts.gate),
          .pharmacies = std::move(pharmacies)};
}

httpapi::info::FactsFunc NativeFacts(
    std::shared_ptr<installation::InstallationIdentitySource> identity, std::string source) {
  // The closure owns the identity and the source name, so the returned function does not depend on
  // the caller's arguments.
  return [identity = std::move(identity),
          source = std::move(source)](const ctx::Context& c) -> errs::Result<httpapi::info::Facts> {
    KV_ASSIGN_OR_RETURN(const installation::FoundIdentity found, identity->Load(c));
    // Checked before found.identity is read: without a binding there is no pharmacy to describe,
    // and the load itself has still succeeded.
    if (!found.found) return errs::Fail(apperr::New("internal.unavailable"));
    const installation::InstallationIdentity& bound = found.identity;
    // Only a request that carries a session is compared. With the server bound to "nord", a
    // session of "sued" is refused, while a request without a session gets the facts.
    if (auto session = httpapi::chain::SessionFrom(c); session && session->tenant != bound.tenant) {
      return errs::Fail(apperr::New("authz.forbidden"));
    }
    httpapi::info::Facts facts;
    facts.mode = bound.demo ? "demo" : "partner-api";
    // A demo binding overrides the configured name: with source "partner-api" it still reports
    // "simulator", and its portal_url below keeps the default.
    facts.source = bound.demo ? "simulator" : source;
    facts.version = version::Current().version;
    facts.demo = bound.demo;
    facts.tenant = bound.tenant;
    facts.tenant_name = bound.name;
    facts.storage = "postgres";
    facts.encrypted = true;
    if (!bound.demo) facts.portal_url = bound.account_origin;
    return facts;
  };
}

std::shared_ptr<servermanagement::Pharmacy> ServerPharmacyOf(const NativeServerParts& parts,
                                                             const ServerConsoleSources& in) {
  // An empty function tests false and selects the production fetcher. The choice is copied into
  // the closure, which therefore holds no reference to in.
  auto logo = in.logo_fetch ? in.logo_fetch : pharmacylogo::ProductionLogoFetcher;
  servermanagement::PharmacyLogoFetch fetch =
      [logo](const ctx::Context& c,
             std::string_view url) -> errs::Result<repository::settings::Logo> {
    KV_ASSIGN_OR_RETURN(imagefetch::Image image, logo(c, url));
    // The image is a local value, so its type and body can be moved out. The url is only a view
    // and must be copied to outlast the call.
    return repository::settings::Logo{.content_type = std::move(image.content_type),
                                      .body = std::move(image.body),
                                      .source_url = std::string(url),
                                      .fetched_at = clock::Now()};
  };
  return servermanagement::NewPharmacy(in.store.get(), parts.gate, in.probe, std::move(fetch));
}

void AddServerConsoleSources(httpapi::console::Sources& o, const NativeServerParts& parts,
                             const ServerConsoleSources& in) {
  auto records = parts.records;
  // Holds the records by shared pointer, which keeps the raw pointer given to LoadData valid for
  // as long as the template service keeps this function.
  services::mailtemplates::ServerBindingFunc bound = [records](const ctx::Context& c) {
    return servermanagement::LoadData(c, records.get());
  };
  o.mail_templates =
      std::make_shared<ConsoleMailTemplates>(services::mailtemplates::ServerMailTemplatesOptions{
          .bound = std::move(bound), .source = in.templates, .gate = parts.gate});
  o.pharmacy = ServerPharmacyOf(parts, in);
}

void AddServerConsoleFeed(httpapi::console::Sources& o, const NativeServerParts& parts,
                          std::shared_ptr<store::changefeed::Tracker> tracker,
                          const std::shared_ptr<networkpairing::Clients>& clients) {
  // Stays empty unless both clients and tracker are given, and the feed is then built without a
  // presence refresh.
  serverconsole::ServerDataChangesReader::PresenceFunc refresh;
  if (clients != nullptr && tracker != nullptr) {
    // Called under the list's lock: it only publishes.
    clients->ObserveChanges(
        [tracker](const tenant::ID& tenant) { tracker->Publish(tenant, {"clients"}); });
    refresh = [clients](const ctx::Context& c) { return clients->RefreshPresenceContext(c); };
  }
  // The tracker can be moved here because the observer above captured its own copy. The records
  // are dereferenced, so parts must come from OpenNativeServerParts.
  o.changes =
      serverconsole::NewServerDataChanges(*parts.records, std::move(tracker), std::move(refresh));
}

}  // namespace kalvento::app::wiring
