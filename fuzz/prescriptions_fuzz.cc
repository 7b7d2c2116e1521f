// The prescriptions' readers of outside text: prescribed masses, the
// prescription ids of a request, the identity and name normalisations the
// matching rests on, and the stored acceptance audit. An accepted mass lies
// within 0 and 1,000,000 g and reads back from its own text form; an accepted
// id list is trimmed, clean, bounded and unique and normalises to itself; a
// refused one carries its request fault; the normalisations are idempotent;
// an audit document that opens writes back to one that opens to the same
// entries, cleaned and in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/domain/prescriptions/model.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/domain/prescriptions/text.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/repository/prescriptions/codec.h"

namespace kalvento::fuzz {
namespace {

namespace dp = domain::prescriptions;

void Mass(std::string_view text) {
  auto w = dp::ParseWeight(text);
  if (!w) {
    KV_FUZZ_CHECK(errs::Is(w.error(), dp::kErrInvalidQuantity) ||
                      errs::Is(w.error(), dp::kErrQuantityOutOfRange),
                  w.error().Message());
    return;
  }
  KV_FUZZ_CHECK(w->Milligrams() >= 0 && w->Milligrams() <= 1'000'000'000, text);
  std::string shown = w->String();
  KV_FUZZ_CHECK(shown.ends_with(" g"), shown);
  shown.resize(shown.size() - 2);
  auto again = dp::ParseWeight(shown);
  KV_FUZZ_CHECK(again && *again == *w, shown);
}

void IDs(std::string_view text) {
  std::vector<std::string> ids;
  Input in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  while (!in.empty()) ids.emplace_back(in.Until('|'));
  auto got = dp::NormalizePrescriptionIDs(ids);
  if (!got) {
    KV_FUZZ_CHECK(dp::FindRequestError(got.error()) != nullptr, got.error().Message());
    return;
  }
  KV_FUZZ_CHECK(!got->empty() && got->size() <= dp::kMaxRequestIDs, text);
  std::vector<std::string> folded;
  for (const std::string& id : *got) {
    KV_FUZZ_CHECK(!id.empty() && textfold::TrimSpace(id) == id, id);
    KV_FUZZ_CHECK(utf8::Valid(id) && !dp::HasForbiddenRunes(id), id);
    KV_FUZZ_CHECK(utf8::UTF16Len(id) <= dp::kMaxIdentifierUnits, id);
    KV_FUZZ_CHECK(dp::BoundedIdentity(id) == id, id);
    for (const std::string& f : folded) KV_FUZZ_CHECK(f != textfold::Lower(id), id);
    folded.push_back(textfold::Lower(id));
  }
  auto again = dp::NormalizePrescriptionIDs(*got);
  KV_FUZZ_CHECK(again && *again == *got, text);
}

void Normalisations(std::string_view text) {
  const std::string id = dp::BoundedIdentity(text);
  KV_FUZZ_CHECK(dp::BoundedIdentity(id) == id, id);
  const std::string pzn = dp::NormalizedPZN(text);
  KV_FUZZ_CHECK(pzn.find('-') == std::string::npos, pzn);
  const std::string name = dp::NormalizedName(text);
  KV_FUZZ_CHECK(dp::NormalizedName(name) == name, name);
  KV_FUZZ_CHECK(!name.starts_with(' ') && !name.ends_with(' '), name);
}

void Audit(std::string_view text) {
  auto entries = repository::prescriptions::DecodeAudit(text);
  if (!entries) return;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    KV_FUZZ_CHECK((*entries)[i] == dp::SanitizeAuditEntry((*entries)[i]), text);
    KV_FUZZ_CHECK(i == 0 || (*entries)[i - 1].at <= (*entries)[i].at, text);
  }
  auto body = repository::prescriptions::EncodeAudit(*entries);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = repository::prescriptions::DecodeAudit(*body);
  KV_FUZZ_CHECK(again && *again == *entries, *body);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  switch (mode % 4) {
    case 0:
      fuzz::Mass(text);
      break;
    case 1:
      fuzz::IDs(text);
      break;
    case 2:
      fuzz::Normalisations(text);
      break;
    default:
      fuzz::Audit(text);
      break;
  }
  return 0;
}
