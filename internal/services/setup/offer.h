#pragma once

// The demonstration the set-up screens offer, and the set-up state record
// in which the offer travels.

#include <optional>
#include <string>

#include "internal/platform/jsonx/mapping.h"
#include "internal/services/setup/config.h"

namespace kalvento::setup {

struct DemoAccountView {
  std::string base_url{};
  std::string instance_id{};

  static const jsonx::Fields<DemoAccountView>& JsonFields();
  friend bool operator==(const DemoAccountView&, const DemoAccountView&) = default;
};

// The database member is left out when driver and connection string are
// both empty.
struct DemoOffer {
  std::string pharmacy_name{};
  std::string email{};
  DemoAccountView account{};
  Database database{};
  setup::Pharmacy pharmacy{};

  static const jsonx::Fields<DemoOffer>& JsonFields();
  friend bool operator==(const DemoOffer&, const DemoOffer&) = default;
};

// The offer built from the demonstration configuration.
DemoOffer OfferedDemo();

// The answer of the set-up state route.
struct State {
  bool setup_required = false;
  bool storage_managed = false;     // left out when false
  std::string installation_role{};  // left out when empty
  std::string account_base_url{};   // left out when empty
  std::optional<DemoOffer> demo{};  // left out when absent

  static const jsonx::Fields<State>& JsonFields();
  friend bool operator==(const State&, const State&) = default;
};

}  // namespace kalvento::setup
