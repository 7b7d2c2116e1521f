#pragma once

// The customer mail templates in front of the dashboard: the cache that
// answers the user interface from the stored snapshot of the pharmacy's
// templates and is refreshed by the data-refresh pass, the set-up source's
// templates of whichever backend serves the pharmacy, and the templates of
// the pharmacy the server holds partner data for, read under the server's
// data gate.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/data_gate.h"

namespace kalvento::services::mailtemplates {

using TemplateList = std::vector<domain::customermail::Template>;

// The two kinds of templates; any other text, a capitalised one included,
// is refused.
inline constexpr std::string_view kReservationMailKind = "reservation";
inline constexpr std::string_view kPrescriptionMailKind = "partnerprescription";

// The longest subject and text a stored template may carry.
inline constexpr std::size_t kMaxTemplateSubjectBytes = 1000;
inline constexpr std::size_t kMaxTemplateTextBytes = 100000;

// The identity of the pharmacy's dashboard account the snapshot belongs
// to, read afresh from its credentials on every call.
using MailSnapshotIdentityFunc =
    std::function<errs::Result<sourceid::Digest>(const ctx::Context&, const tenant::ID&)>;

struct CachedMailTemplatesOptions {
  // The live templates (the prescription source's); required.
  std::shared_ptr<integrations::telemedicine::MailTemplateSource> source{};
  // Required.
  MailSnapshotIdentityFunc identity{};
  // Absent: every read is cold and every refresh internal.unavailable.
  std::shared_ptr<const integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  clock::NowFunc now{};  // required
};

// The templates as last stored for the pharmacy's dashboard account. Reads
// never reach the partner, except for the demonstration pharmacy, whose
// templates are read live and never stored. A refresh replaces the stored
// snapshot whole, only after both kinds were read and checked under
// unchanged credentials; a failed one leaves the previous snapshot. Keeps
// no state but the running refreshes, so any task may use it.
class CachedMailTemplates final : public integrations::telemedicine::MailTemplateSource {
 public:
  explicit CachedMailTemplates(CachedMailTemplatesOptions options) : options_(std::move(options)) {}

  // request.invalid_parameter for another kind; data.snapshot_cold without
  // a store, without a snapshot of the account or without the kind's list;
  // the identity's and the store's failures unchanged.
  errs::Result<TemplateList> MailTemplates(const ctx::Context& c, const tenant::ID& pharmacy,
                                           std::string_view kind) override;

  // Reads both kinds and stores them; concurrent refreshes of one pharmacy
  // share one run. The live source's failure is returned and nothing is
  // stored; so is partner.unexpected_response for a list that breaks the
  // template rules and order.source_mismatch for credentials that changed
  // meanwhile. Without a store internal.unavailable.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& pharmacy);

 private:
  errs::Result<void> RefreshOnce(const ctx::Context& c, const tenant::ID& pharmacy);

  const CachedMailTemplatesOptions options_;
  singleflight::Group<tenant::ID, void> flight_;
};

// The first template of the list that breaks the rules as
// partner.unexpected_response: a blank id or name, an id seen before (byte
// for byte), a subject over 1000 bytes, a text over 100000 bytes.
errs::Result<void> ValidateCachedTemplates(const TemplateList& templates);

// The source that serves the pharmacy now; its failure is handed on.
using MailBackendFunc = std::function<errs::Result<integrations::telemedicine::MailTemplateSource*>(
    const ctx::Context&, const tenant::ID&)>;

// The set-up prescription source's templates: those of the backend chosen
// for the pharmacy (a backend without templates, given as none, is
// internal.unavailable).
errs::Result<TemplateList> SetupMailTemplates(const ctx::Context& c, const MailBackendFunc& backend,
                                              const tenant::ID& pharmacy, std::string_view kind);

// Which installation the server holds partner data for, and whether it is
// bound (LoadData of servermanagement over its read repository).
using ServerBindingFunc =
    std::function<errs::Result<servermanagement::LoadedInstallation>(const ctx::Context&)>;

struct ServerMailTemplatesOptions {
  ServerBindingFunc bound{};
  std::shared_ptr<integrations::telemedicine::MailTemplateSource> source{};
  // Absent: every read is let through at once.
  std::shared_ptr<servermanagement::DataGate> gate{};
};

// The templates of the pharmacy the server serves, for its console: read
// under the data gate as a reader, so that they never overlap the first
// pharmacy binding.
class ServerMailTemplates final {
 public:
  explicit ServerMailTemplates(ServerMailTemplatesOptions options) : options_(std::move(options)) {}

  // internal.unavailable without binding read or source; setup.incomplete
  // while the server holds no usable pharmacy (the staging scope counts
  // before the first binding); the gate's, the binding's and the source's
  // failures unchanged.
  errs::Result<TemplateList> MailTemplates(const ctx::Context& c, std::string_view kind);

 private:
  const ServerMailTemplatesOptions options_;
};

}  // namespace kalvento::services::mailtemplates
