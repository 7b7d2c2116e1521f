/*
 * Supplies one fully populated product that the codec and store tests encode, save and compare.
 * Its values are picked to strain the stored form, so tests that search the encoded text depend on
 * them.
 */
#pragma once

// Records shared by the product store's tests.

#include <chrono>

#include "internal/domain/inventory/product.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::repository::inventory::fixtures {

// A record with every member set to something other than its default.
inline domain::inventory::Product FullProduct() {
  namespace inv = domain::inventory;
  inv::Product p;
  p.key = "PZN 0981-7302";
  // Markup characters, umlauts and a line break further down must survive JSON escaping unchanged.
  p.name = "Amnesia <Haze> & Co";
  p.slug = "amnesia-haze";
  p.kind = inv::Kind::kExtract;
  p.genetics = "Sativa";
  p.thc = "22%";
  p.cbd = "<1%";
  p.producer = "Aurora";
  p.strain = "Amnesia";
  p.irradiated = true;
  p.availability = inv::Availability::kNotAvailable;
  p.vk_price_per_gram = inv::PricePerGram(1050);
  p.partner_id = "cat-17";
  p.goods_management_id = "W-3";
  p.pzn = "PZN 0981-7302";
  // Negative, so the sign has to survive the round trip.
  p.ek_price_per_gram = inv::PricePerGram(-40);
  p.manufacturer = "Ökoflor";
  p.supplier = "Oase";
  p.notes = "line one\nline two";
  p.active = false;
  p.source = inv::Source::kGoodsManagement;
  // Offsets differ from UTC on purpose: 01:30+01:00 and 02:30+02:00 both denote 00:30Z.
  p.first_seen_at = clock::ParseRFC3339("2026-03-29T01:30:00.123456789+01:00").value();
  p.updated_at = clock::ParseRFC3339("2026-10-25T02:30:00.5+02:00").value();
  return p;
}

}  // namespace kalvento::repository::inventory::fixtures
