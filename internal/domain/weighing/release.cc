#include "internal/domain/weighing/release.h"

#include <optional>

#include "internal/domain/weighing/error.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::weighing {
namespace {

// Value 0 prints as "unknown" and is never parsed.
constexpr auto kReleaseKinds = enumtable::Of<ReleaseKind>({
    {ReleaseKind::kUnknown, enumtable::kUnnamed},
    {ReleaseKind::kInternalRelease, "internal-release"},
    {ReleaseKind::kQESHBA, "qes-hba"},
    {ReleaseKind::kDrawn, "drawn"},
});
constexpr auto kContainers = enumtable::Of<ReleaseContainer>({
    {ReleaseContainer::kNone, enumtable::kUnnamed},
    {ReleaseContainer::kRawPKCS11, "raw-pkcs11"},
    {ReleaseContainer::kSimulated, "simulated"},
    {ReleaseContainer::kCAdES, "cades"},
});

bool Blank(std::string_view s) { return textfold::TrimSpace(s).empty(); }

// A drawn release carries its account and drawing and nothing of a
// qualified one; every other kind carries neither.
bool DrawingRulesHold(const Release& r) {
  if (r.kind != ReleaseKind::kDrawn) {
    return !r.drawing && !r.account && r.payload_version == 0;
  }
  if (r.payload_version != 2 || !r.account || r.container != ReleaseContainer::kNone ||
      r.certificate || r.algorithm != "HMAC-SHA256") {
    return false;
  }
  if (!signatures::Validate(r.drawing)) return false;
  auto scope = tenant::Parse(r.account->tenant);
  return scope && r.account->ValidFor(*scope);
}

}  // namespace

std::string_view String(ReleaseKind k) { return kReleaseKinds.NameOr(k, "unknown"); }

errs::Result<ReleaseKind> ParseReleaseKind(std::string_view text) {
  if (std::optional<ReleaseKind> k = kReleaseKinds.Parse(text)) return *k;
  return errs::Fail(CodeError("validation.malformed"));
}

std::string_view String(ReleaseContainer c) { return kContainers.NameOr(c, "unknown"); }

ReleaseContainer ParseReleaseContainer(std::string_view text) {
  return kContainers.Parse(text).value_or(ReleaseContainer::kNone);
}

bool Release::IsZero() const { return *this == Release{}; }

errs::Result<void> Release::Validate() const {
  const bool known = kind == ReleaseKind::kInternalRelease || kind == ReleaseKind::kQESHBA ||
                     kind == ReleaseKind::kDrawn;
  const bool ok = DrawingRulesHold(*this) && known && !Blank(algorithm) && !Blank(value) &&
                  !Blank(signed_by) && !clock::IsZero(signed_at) &&
                  (kind != ReleaseKind::kQESHBA || container != ReleaseContainer::kNone);
  if (!ok) return errs::Fail(CodeError("weighing.release_unusable"));
  return {};
}

}  // namespace kalvento::domain::weighing
