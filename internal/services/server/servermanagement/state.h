#pragma once

// The server's management state: whether its first set-up is done, the
// language chosen, the partner platform credentials verified at set-up,
// what the partner platform reported about the pharmacy, the demonstration
// flag and the drafts made before a workstation bound the server to a
// pharmacy. Kept as the record "server-management" of "settings" in the
// platform scope, and read together with the administrator credential and
// the records of later stages, which must agree with it.

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/setup/partner.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

inline constexpr std::string_view kSettingsCollection = "settings";
inline constexpr std::string_view kManagementID = "server-management";
inline constexpr std::string_view kPairingCandidatesID = "server-pairing-candidates";
inline constexpr std::string_view kBindingID = "server-pharmacy-binding";
inline constexpr std::string_view kSyncID = "pharmacy-sync";
inline constexpr std::string_view kLogoCollection = "pharmacy-logo";
inline constexpr std::string_view kLogoID = "logo";
// Partner data retrieved before the first binding lives here.
inline constexpr std::string_view kStagingScope = "vododedi-staging";
inline constexpr std::string_view kOrderCacheCollection = "order-cache";
inline constexpr std::string_view kOfficeCacheCollection = "office-cache";

inline constexpr std::int64_t kRecordVersion = 1;
// A stored record larger than this is damaged.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;
inline constexpr std::string_view kRedacted = "servermanagement.Configuration(redacted)";

// Shared settings and rooms edited before the first binding: the settings
// as a JSON object, and each room's saved configuration by its wire name,
// both kept as written by their editors.
struct SharedDraft {
  jsonx::Raw settings{};
  std::map<std::string, jsonx::Raw> rooms{};

  static const jsonx::Fields<SharedDraft>& JsonFields();
  friend bool operator==(const SharedDraft&, const SharedDraft&) = default;
};

// The management state. It carries the partner API key and dashboard
// password: every text form is redacted and those two are wiped when the
// value goes. Its JSON form is the stored one and is not redacted.
struct Configuration {
  std::optional<SharedDraft> shared_draft{};
  std::optional<domain::settings::Pharmacy> pharmacy_draft{};
  bool demo = false;
  std::string language{};  // "de" or "en"
  setup::Partner partner{};
  // "logoPreviewDataUrl" is never stored.
  setup::DiscoveredPharmacy discovered{};
  // UTC, whole seconds.
  clock::Instant completed_at{};

  Configuration() = default;
  Configuration(const Configuration&) = default;
  Configuration(Configuration&&) = default;
  Configuration& operator=(const Configuration&) = default;
  Configuration& operator=(Configuration&&) = default;
  ~Configuration();

  std::string String() const { return std::string(kRedacted); }
  std::string DebugString() const { return std::string(kRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const Configuration&) {
    return os << kRedacted;
  }
  static const jsonx::Fields<Configuration>& JsonFields();
  friend bool operator==(const Configuration&, const Configuration&) = default;
};

// The stored record: "version" followed by the members of Configuration at
// the same level.
struct StoredConfiguration {
  std::int64_t version = 0;
  Configuration configuration{};

  std::string String() const { return std::string(kRedacted); }
  std::string DebugString() const { return std::string(kRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const StoredConfiguration&) {
    return os << kRedacted;
  }
  static const jsonx::Fields<StoredConfiguration>& JsonFields();
};

// internal.unavailable, without parameters or cause.
errs::Error Unavailable();

// Reads and checks the record "server-management" over the given store (a
// transaction's). A failed read comes back unchanged (the store's not-found
// and runtime refusal included); a record that does not decode strictly or
// breaks a rule of the state is internal.unavailable.
errs::Result<Configuration> Load(const ctx::Context& c, store::Store& st);

struct ManagementState {
  // Set-up has not been completed; the configuration is then the zero one.
  bool required = false;
  Configuration configuration{};
};

// The state read inside the caller's transaction: the administrator
// credential and the record must both exist or both be missing, and while
// both are missing nothing of a later stage may exist. The store's runtime
// refusal from the credential or the record is returned unchanged; every
// other failure and every inconsistency is internal.unavailable.
errs::Result<ManagementState> ReadManagementState(const ctx::Context& c, store::Store& st);

// The pharmacy installation this server serves: the pharmacy bound by the
// first workstation's enrollment, or the fixed demonstration installation.
struct BoundInstallation {
  tenant::ID tenant{};
  // As the account service reported it when the first candidate was made.
  std::string name{};
  // The https origin of the account service the pharmacy's workstations use.
  std::string account_origin{};
  // "de" or "en", the server's set-up language.
  std::string language{};
  bool demo = false;

  friend bool operator==(const BoundInstallation&, const BoundInstallation&) = default;
};

// The read side for components and console routes. Holds only the store;
// any number of tasks may use it at once.
class ReadRepository {
 public:
  // The store must outlive the repository and its copies.
  explicit ReadRepository(store::Store& st) : st_(&st) {}

  // Whether set-up is still required. Every failure is internal.unavailable
  // that still shows a cancellation or deadline of the request.
  errs::Result<bool> Required(const ctx::Context& c) const;
  // The completed state; setup.incomplete while set-up is required, every
  // other failure as for Required.
  errs::Result<Configuration> Load(const ctx::Context& c) const;

  // The store read.
  store::Store& store() const { return *st_; }

 private:
  errs::Result<ManagementState> Read(const ctx::Context& c) const;

  // Never null; a pointer so copies stay assignable.
  store::Store* st_;
};

}  // namespace kalvento::servermanagement
