// The inventory's readers of outside text: expiry dates, PZNs, product names
// and kinds, goods-management rows and stored product records. Each is read
// or refused without crashing, and what is read keeps its invariants.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/domain/inventory/expiry.h"
#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/inventory/codec.h"

namespace kalvento::fuzz {
namespace {

namespace inv = domain::inventory;

// ParseExpiry decides whether the text is a date at all, and the other two readers are held to its
// answer: ExpiryOf is known exactly when it gave an instant, and FillingExpiryAt must then give
// that same instant. The zone is static, so it is loaded once and not for each input.
void Expiry(std::string_view text) {
  static const date::time_zone* const zone = clock::LoadZone("Europe/Berlin").value();
  const auto at = inv::ParseExpiry(text, zone);
  // The instant is a constant rather than a clock reading, so an input that fails does so again
  // when replayed.
  const inv::Expiry e =
      inv::ExpiryOf(text, clock::Instant(std::chrono::seconds(1800000000)), 60, zone);
  KV_FUZZ_CHECK(e.Known() == at.has_value(), text);
  if (at) KV_FUZZ_CHECK(inv::FillingExpiryAt(text, zone) == *at, text);
}

void Identity(std::string_view text) {
  const std::string digits = inv::NormPZN(text);
  for (char c : digits) KV_FUZZ_CHECK(c >= '0' && c <= '9', digits);
  // Normalising must be stable: a PZN that has already been reduced to digits passes through
  // unchanged.
  KV_FUZZ_CHECK(inv::NormPZN(digits) == digits, digits);
  // Arbitrary text, even empty, in the last place alone must still lead to a definite kind; the
  // next check does the same for the first place.
  KV_FUZZ_CHECK(inv::KindOf("", "", "", text) != inv::Kind::kUndeclared, text);
  KV_FUZZ_CHECK(inv::KindOf(text, "", "", "x") != inv::Kind::kUndeclared, text);
  for (const std::string& token : inv::NameTokens(text)) KV_FUZZ_CHECK(!token.empty(), text);
  const inv::KeyResult key = inv::ProductKey(text, "", text, text);
  KV_FUZZ_CHECK(key.ok == !key.key.empty(), text);
  // The text is its own candidate, so an empty input offers an empty name, and a unique match on
  // that would trip the check below.
  const std::vector<std::string> candidates = {std::string(text), "amnesia haze 22"};
  const inv::NameMatch match = inv::TokenContainmentMatch(text, candidates);
  KV_FUZZ_CHECK((match.outcome == inv::MatchOutcome::kUnique) == !match.candidate.empty(), text);
}

// Rows are lines of tab-separated id, PZN, name and category.
void GoodsManagement(Input& in) {
  std::vector<inv::GoodsManagementRow> rows;
  // The limit of 64 rows bounds the work for one input.
  while (!in.empty() && rows.size() < 64) {
    std::string_view line = in.Until('\n');
    Input fields(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    inv::GoodsManagementRow row;
    row.id = fields.Until('\t');
    row.pzn = fields.Until('\t');
    row.name = fields.Until('\t');
    // The category takes what is left of the line, so further tabs stay inside it.
    row.category = fields.Rest();
    rows.push_back(std::move(row));
  }
  inv::Product stored;
  stored.key = "stored";
  stored.name = "Amnesia Haze";
  // The dash means that a row with the plain digits 09817302 equals this PZN only once both are
  // normalised.
  stored.pzn = "0981-7302";
  const std::vector<inv::Product> products = {stored};
  const inv::GoodsManagementSync sync =
      inv::SyncFromGoodsManagement(products, rows, clock::Instant(std::chrono::seconds(1)));
  // A row yields at most one product, created or updated: three rows can never give four.
  KV_FUZZ_CHECK(sync.created.size() + sync.updated.size() <= rows.size(), "");
  for (const inv::Product& p : sync.created) {
    // The bare prefix is refused as a key because nothing in it tells one product from another.
    KV_FUZZ_CHECK(!p.key.empty() && p.key != "goods-management-", p.key);
    KV_FUZZ_CHECK(p.kind != inv::Kind::kUndeclared, p.key);
  }
}

void StoredProduct(std::string_view payload) {
  auto decoded = repository::inventory::DecodeProduct(payload, "fuzz");
  if (!decoded) return;
  auto encoded = repository::inventory::EncodeProduct(*decoded);
  // Whatever the decoder lets through, the encoder must be able to write.
  KV_FUZZ_CHECK(encoded.has_value(), payload);
  auto again = repository::inventory::DecodeProduct(*encoded, "fuzz");
  // Products are compared, not texts, so the payload need not be spelled the way the encoder
  // writes it.
  KV_FUZZ_CHECK(again.has_value() && *again == *decoded, *encoded);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  // The first byte is used up by the choice: 6 % 4 is 2 and leads to the goods-management rows, 7
  // to the stored product.
  switch (in.Byte() % 4) {
    case 0:
      fuzz::Expiry(in.Rest());
      break;
    case 1:
      fuzz::Identity(in.Rest());
      break;
    case 2:
      fuzz::GoodsManagement(in);
      break;
    default:
      fuzz::StoredProduct(in.Rest());
      break;
  }
  return 0;
}
