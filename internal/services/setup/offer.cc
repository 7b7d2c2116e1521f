/*
 * Gives the set-up state and the demonstration offer their JSON form and fills the offer from the
 * demonstration configuration. The tables nest: State holds an optional DemoOffer, which holds a
 * DemoAccountView. Each table is a function-local static, built once on first use and then shared
 * by reference.
 */
#include "internal/services/setup/offer.h"

namespace kalvento::setup {

const jsonx::Fields<DemoAccountView>& DemoAccountView::JsonFields() {
  static const jsonx::Fields<DemoAccountView> fields{
      jsonx::Field<&DemoAccountView::base_url>("baseUrl"),
      jsonx::Field<&DemoAccountView::instance_id>("instanceId"),
  };
  return fields;
}

namespace {
// Tells the offer's table when a Database counts as empty, while reading and writing go to its
// usual mapping. Both members must be empty: a driver without a connection string is still
// written.
struct OmittableDatabase {
  static void Write(jsonx::Writer& w, const Database& d) { jsonx::Write(w, d); }
  static errs::Result<void> Read(jsonx::Decoder& d, Database& db) { return jsonx::Read(d, db); }
  static bool Empty(const Database& d) { return d.driver.empty() && d.dsn.empty(); }
};
}  // namespace

const jsonx::Fields<DemoOffer>& DemoOffer::JsonFields() {
  static const jsonx::Fields<DemoOffer> fields{
      jsonx::Field<&DemoOffer::pharmacy_name>("pharmacyName"),
      jsonx::Field<&DemoOffer::email>("email"),
      jsonx::Field<&DemoOffer::account>("account"),
      jsonx::Field<&DemoOffer::database, OmittableDatabase>("database", jsonx::kOmitEmpty),
      jsonx::Field<&DemoOffer::pharmacy>("pharmacy"),
  };
  return fields;
}

// setupRequired has no omit flag, so a default State still answers {"setupRequired":false}.
const jsonx::Fields<State>& State::JsonFields() {
  static const jsonx::Fields<State> fields{
      jsonx::Field<&State::setup_required>("setupRequired"),
      jsonx::Field<&State::storage_managed>("storageManaged", jsonx::kOmitEmpty),
      jsonx::Field<&State::installation_role>("installationRole", jsonx::kOmitEmpty),
      jsonx::Field<&State::account_base_url>("accountBaseUrl", jsonx::kOmitEmpty),
      jsonx::Field<&State::demo>("demo", jsonx::kOmitEmpty),
  };
  return fields;
}

// Copies selected members out of a fresh DemoConfig, so the caller owns the result. The email is
// the one member taken from a constant instead of that configuration.
DemoOffer OfferedDemo() {
  const Config demo = DemoConfig();
  DemoOffer offer;
  offer.pharmacy_name = demo.identity.name;
  offer.email = std::string(kDemoEmail);
  offer.account = DemoAccountView{demo.account.base_url, demo.account.instance_id};
  offer.database = demo.database;
  offer.pharmacy = demo.pharmacy;
  return offer;
}

}  // namespace kalvento::setup
