#include "internal/domain/batchproduction/values.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::batchproduction {

std::string_view String(Kind v) {
  switch (v) {
    case Kind::kFlower:
      return "flower";
    case Kind::kExtract:
      return "extract";
    default:
      return "unknown";
  }
}

std::string_view String(Route v) {
  switch (v) {
    case Route::kInhalation:
      return "inhalation";
    case Route::kPeroral:
      return "peroral";
    default:
      return "none";
  }
}

std::string_view String(Status v) {
  switch (v) {
    case Status::kOpen:
      return "open";
    case Status::kReleased:
      return "released";
    default:
      return "unknown";
  }
}

std::string_view String(SignatureKind v) {
  switch (v) {
    case SignatureKind::kInternalRelease:
      return "internal-release";
    case SignatureKind::kQESHBA:
      return "qes-hba";
    case SignatureKind::kDrawn:
      return "drawn";
    default:
      return "unknown";
  }
}

std::string_view String(SignatureContainer v) {
  switch (v) {
    case SignatureContainer::kRawPKCS11:
      return "raw-pkcs11";
    case SignatureContainer::kSimulated:
      return "simulated";
    case SignatureContainer::kCAdES:
      return "cades";
    default:
      return "unknown";
  }
}

std::string_view String(AccountRole v) {
  switch (v) {
    case AccountRole::kAdmin:
      return "admin";
    case AccountRole::kPharmacist:
      return "pharmacist";
    default:
      return "unknown";
  }
}

std::string_view String(AccountSource v) {
  switch (v) {
    case AccountSource::kPlatform:
      return "platform";
    case AccountSource::kSettings:
      return "settings";
    default:
      return "unknown";
  }
}

std::string_view String(IntegrityStatus v) {
  switch (v) {
    case IntegrityStatus::kInvalid:
      return "invalid";
    case IntegrityStatus::kUnverifiable:
      return "unverifiable";
    case IntegrityStatus::kVerified:
      return "verified";
    default:
      return "unsigned";
  }
}

std::string MilligramsString(Milligrams mg) {
  // The magnitude as unsigned, so that the most negative value prints too.
  const std::uint64_t abs =
      mg < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(mg) : static_cast<std::uint64_t>(mg);
  return format::Sprintf("%s%d.%03d g", mg < 0 ? "-" : "", abs / 1000, abs % 1000);
}

}  // namespace kalvento::domain::batchproduction
