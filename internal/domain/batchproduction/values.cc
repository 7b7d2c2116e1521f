#include "internal/domain/batchproduction/values.h"

#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::batchproduction {

namespace {

constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kUnknown, "unknown"},
    {Kind::kFlower, "flower"},
    {Kind::kExtract, "extract"},
});

constexpr auto kRoutes = enumtable::Of<Route>({
    {Route::kNone, "none"},
    {Route::kInhalation, "inhalation"},
    {Route::kPeroral, "peroral"},
});

constexpr auto kStatuses = enumtable::Of<Status>({
    {Status::kUnknown, "unknown"},
    {Status::kOpen, "open"},
    {Status::kReleased, "released"},
});

constexpr auto kSignatureKinds = enumtable::Of<SignatureKind>({
    {SignatureKind::kUnknown, "unknown"},
    {SignatureKind::kInternalRelease, "internal-release"},
    {SignatureKind::kQESHBA, "qes-hba"},
    {SignatureKind::kDrawn, "drawn"},
});

constexpr auto kContainers = enumtable::Of<SignatureContainer>({
    {SignatureContainer::kNone, "unknown"},
    {SignatureContainer::kRawPKCS11, "raw-pkcs11"},
    {SignatureContainer::kSimulated, "simulated"},
    {SignatureContainer::kCAdES, "cades"},
});

constexpr auto kAccountRoles = enumtable::Of<AccountRole>({
    {AccountRole::kUnknown, "unknown"},
    {AccountRole::kAdmin, "admin"},
    {AccountRole::kPharmacist, "pharmacist"},
});

constexpr auto kAccountSources = enumtable::Of<AccountSource>({
    {AccountSource::kUnknown, "unknown"},
    {AccountSource::kPlatform, "platform"},
    {AccountSource::kSettings, "settings"},
});

constexpr auto kIntegrity = enumtable::Of<IntegrityStatus>({
    {IntegrityStatus::kUnsigned, "unsigned"},
    {IntegrityStatus::kInvalid, "invalid"},
    {IntegrityStatus::kUnverifiable, "unverifiable"},
    {IntegrityStatus::kVerified, "verified"},
});

}  // namespace

std::string_view String(Kind v) { return kKinds.NameOr(v, "unknown"); }
std::string_view String(Route v) { return kRoutes.NameOr(v, "none"); }
std::string_view String(Status v) { return kStatuses.NameOr(v, "unknown"); }
std::string_view String(SignatureKind v) { return kSignatureKinds.NameOr(v, "unknown"); }
std::string_view String(SignatureContainer v) { return kContainers.NameOr(v, "unknown"); }
std::string_view String(AccountRole v) { return kAccountRoles.NameOr(v, "unknown"); }
std::string_view String(AccountSource v) { return kAccountSources.NameOr(v, "unknown"); }
std::string_view String(IntegrityStatus v) { return kIntegrity.NameOr(v, "unsigned"); }

std::string MilligramsString(Milligrams mg) {
  // The magnitude as unsigned, so that the most negative value prints too.
  const std::uint64_t abs =
      mg < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mg) : static_cast<std::uint64_t>(mg);
  return format::Sprintf("%s%d.%03d g", mg < 0 ? "-" : "", abs / 1000, abs % 1000);
}

}  // namespace kalvento::domain::batchproduction
