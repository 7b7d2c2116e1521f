#pragma once

// What the shop's last order refresh did, as the refresh pass's health record
// takes it from the order coverage.

namespace kalvento::domain::refresh {

struct ShopRefreshFacts {
  bool replaced = false;
  bool salvaged = false;
  bool reuse_unproven = false;
  friend bool operator==(const ShopRefreshFacts&, const ShopRefreshFacts&) = default;
};

}  // namespace kalvento::domain::refresh
