#include "internal/domain/weighing/release.h"

#include "internal/domain/weighing/error.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/tenant/tenant.h"

namespace kalvento::domain::weighing {
namespace {

constexpr std::string_view kReleaseKinds[] = {"unknown", "internal-release", "qes-hba", "drawn"};
constexpr std::string_view kContainers[] = {"unknown", "raw-pkcs11", "simulated", "cades"};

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
  return scope && r.account->ValidFor(*scope).has_value();
}

}  // namespace

std::string_view String(ReleaseKind k) {
  const auto i = static_cast<std::size_t>(k);
  return i < std::size(kReleaseKinds) ? kReleaseKinds[i] : kReleaseKinds[0];
}

errs::Result<ReleaseKind> ParseReleaseKind(std::string_view text) {
  for (std::size_t i = 1; i < std::size(kReleaseKinds); ++i) {
    if (kReleaseKinds[i] == text) return static_cast<ReleaseKind>(i);
  }
  return errs::Fail(CodeError("validation.malformed"));
}

std::string_view String(ReleaseContainer c) {
  const auto i = static_cast<std::size_t>(c);
  return i < std::size(kContainers) ? kContainers[i] : kContainers[0];
}

ReleaseContainer ParseReleaseContainer(std::string_view text) {
  for (std::size_t i = 1; i < std::size(kContainers); ++i) {
    if (kContainers[i] == text) return static_cast<ReleaseContainer>(i);
  }
  return ReleaseContainer::kNone;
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
