#pragma once

// The store adapter of the per-tenant settings document (collection
// "settings", id "settings"), with typed readers that pick single values out
// of the document as stored, and two small side stores: the staff records
// (collection "staff", one per account) and the pharmacy logo (collection
// "pharmacy-logo", id "logo"). Nothing is locked; writers of the document
// serialise through its store version. Over the read cache's store layer
// the checked document and the decoded staff records are kept with the
// cache's copies and forgotten with them.
//
// Readers: a missing document, member or unreadable member gives the
// reader's default; a store failure, a missing tenant scope or a stored
// document that is not a JSON object is internal.error (callers act on the
// error; no default comes with it).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/shipping/retention.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/domain/weighing/values.h"
#include "internal/domain/workflow/reader.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/repository/settings/document.h"
#include "internal/repository/settings/records.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::repository::settings {

class Repository final : public domain::stations::HouseProtocolPaper,
                         public domain::analytics::StaffPasswords {
 public:
  // copies is the read cache that store is layered over outside a
  // transaction (readcache::CachedStore::Over), named by whoever layered it;
  // what the repository makes of its reads is kept there. Null for any other
  // store, a transaction's among them: then every read decodes afresh.
  explicit Repository(store::Store& store, readcache::Cache* copies = nullptr);

  // resource.not_found without a document; internal.error for a stored
  // payload that is not a JSON object.
  errs::Result<Document> Load(const ctx::Context& ctx, const tenant::ID& tenant);
  // The same with a missing document as nullopt: for callers to whom no
  // document is an expected answer, without a fault made for it each time.
  errs::Result<std::optional<Document>> Find(const ctx::Context& ctx, const tenant::ID& tenant);
  // Writes over the document's version (0 creates); resource.conflict for a
  // lost race, validation.malformed for a document that is not an object.
  errs::Result<Document> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Document& document);
  // Sets auswertungAdminHash and keeps every other member; no retry.
  errs::Result<void> SetAnalyticsAdminHash(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view hash) override;

  errs::Result<domain::weighing::Tolerance> WeighingTolerance(const ctx::Context& ctx,
                                                              const tenant::ID& tenant);
  errs::Result<bool> BlockStatusOnToleranceDeviation(const ctx::Context& ctx,
                                                     const tenant::ID& tenant);
  errs::Result<bool> RequireReleasedProductTypes(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<bool> TestMode(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<bool> StockWritesEnabled(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<bool> StaffOperatorAnalytics(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<domain::shipping::RetentionPolicy> LabelRetention(const ctx::Context& ctx,
                                                                 const tenant::ID& tenant);
  errs::Result<std::chrono::nanoseconds> StationPINTimeout(const ctx::Context& ctx,
                                                           const tenant::ID& tenant);
  errs::Result<std::chrono::nanoseconds> DataRefreshInterval(const ctx::Context& ctx,
                                                             const tenant::ID& tenant);
  errs::Result<std::string> PrescriptionWatermark(const ctx::Context& ctx,
                                                  const tenant::ID& tenant);
  errs::Result<settings::DocumentSwitches> DocumentSwitches(const ctx::Context& ctx,
                                                            const tenant::ID& tenant);
  errs::Result<settings::ProtocolDetails> ProtocolDetails(const ctx::Context& ctx,
                                                          const tenant::ID& tenant);
  errs::Result<domain::stations::PaperSize> ProtocolPaper(const ctx::Context& ctx,
                                                          const tenant::ID& tenant) override;
  errs::Result<config::protocoltemplates::Templates> ProtocolTemplates(const ctx::Context& ctx,
                                                                       const tenant::ID& tenant);
  errs::Result<settings::Letterhead> Letterhead(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<std::string> LogoURL(const ctx::Context& ctx, const tenant::ID& tenant);
  errs::Result<std::string> AnalyticsAdminHash(const ctx::Context& ctx,
                                               const tenant::ID& tenant) override;

  // Staff records. Account ids are trimmed: empty is validation.required,
  // more than 128 bytes validation.too_long (field "accountId").
  // The record with the version it was read at.
  errs::Result<domain::staff::Entry> Employee(const ctx::Context& ctx, const tenant::ID& tenant,
                                              std::string_view account_id);
  // Writes over the entry's version (0 creates); resource.conflict when the
  // record was created, changed or removed since it was read. A position
  // outside the three is validation.malformed (field "positions") before
  // anything is written.
  errs::Result<void> SaveEmployee(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const domain::staff::Entry& employee);
  // Removes the record read at version; resource.not_found when there is
  // none, resource.conflict when it changed since.
  errs::Result<void> DeleteEmployee(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view account_id, std::int64_t version);
  // Every record read and sorted by account id, then paged in memory.
  errs::Result<EmployeePage> Employees(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const EmployeeQuery& query);

  // nullopt when no logo is stored. A missing tenant scope is
  // tenant.unknown.
  errs::Result<std::optional<settings::Logo>> Logo(const ctx::Context& ctx,
                                                   const tenant::ID& tenant);
  errs::Result<void> SaveLogo(const ctx::Context& ctx, const tenant::ID& tenant,
                              const settings::Logo& logo);
  // A missing logo counts as deleted.
  errs::Result<void> DeleteLogo(const ctx::Context& ctx, const tenant::ID& tenant);

  // Every staff record, sorted by account id: the list kept with the read
  // cache's copies (the same object until they are forgotten), or one of its
  // own without a cache.
  errs::Result<std::shared_ptr<const std::vector<domain::staff::Entry>>> AllEmployees(
      const ctx::Context& ctx, const tenant::ID& tenant);
  // Whether AllEmployees would now answer from the read cache, reading
  // nothing from the store.
  bool EmployeesHeld(const tenant::ID& tenant) const;
  // Whether Load would now answer from the read cache, reading nothing from
  // the store.
  bool DocumentHeld(const tenant::ID& tenant) const;

 private:
  struct Stored {
    std::string payload;
    std::int64_t version = 0;
  };
  // The stored document; nullopt when there is none.
  errs::Result<std::optional<Stored>> Read(const ctx::Context& ctx, const tenant::ID& tenant);
  // The stored payload for the readers; nullopt when there is none.
  errs::Result<std::optional<std::string>> Body(const ctx::Context& ctx, const tenant::ID& tenant);

  store::Store& store_;
  // The read cache beneath store_, when one was named; it lives as long as
  // store_.
  readcache::Cache* memo_;
};

// The settings service's store over the repository: a missing document
// reads as empty at version 0.
class ServiceStore final : public domain::settings::Store {
 public:
  explicit ServiceStore(std::shared_ptr<Repository> repository)
      : repository_(std::move(repository)) {}
  errs::Result<domain::settings::StoredDocument> Load(const ctx::Context& ctx,
                                                      const tenant::ID& tenant) override;
  errs::Result<void> Save(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view raw,
                          std::int64_t version) override;

 private:
  std::shared_ptr<Repository> repository_;
};

// The pharmacy's workflow policy from its settings document, merged over
// the defaults; a load or merge fault passes unchanged.
class WorkflowSettings final : public domain::workflow::Reader {
 public:
  explicit WorkflowSettings(std::shared_ptr<domain::settings::Service> settings)
      : settings_(std::move(settings)) {}
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) override {
    // Read on every inbox and room list request: the shared settings, not
    // a copy of the whole document.
    KV_ASSIGN_OR_RETURN(const std::shared_ptr<const domain::settings::Settings> s,
                        settings_->Shared(ctx, tenant));
    return s->workflow;
  }
  // The policy inside the shared settings: the same object until the
  // settings are stored again.
  errs::Result<std::shared_ptr<const domain::workflow::Policy>> SharedWorkflow(
      const ctx::Context& ctx, const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<const domain::settings::Settings> s,
                        settings_->Shared(ctx, tenant));
    const domain::workflow::Policy* policy = &s->workflow;
    return std::shared_ptr<const domain::workflow::Policy>(std::move(s), policy);
  }

 private:
  std::shared_ptr<domain::settings::Service> settings_;
};

}  // namespace kalvento::repository::settings
