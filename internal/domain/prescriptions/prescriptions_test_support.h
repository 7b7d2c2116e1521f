#pragma once

// A scripted prescription source (the system's edge, filled later by the
// partner prescriptions integration), a scripted lease and builders of
// prescriptions and catalogue rows shared by this component's tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/source.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::domain::prescriptions::fixtures {

inline tenant::ID Pharmacy() { return tenant::MustParse("apotheke-nord"); }

inline Quantity Grams(std::string_view raw) {
  return Quantity{.raw = std::string(raw), .present = true};
}

// A line matched by PZN.
inline Item Line(std::string_view pzn, std::string_view grams) {
  return Item{.pzn = std::string(pzn), .quantity = Grams(grams)};
}
// A line matched by name only.
inline Item NamedLine(std::string_view name, std::string_view grams) {
  return Item{.name = std::string(name), .quantity = Grams(grams)};
}

inline Prescription Rx(std::string_view id, std::vector<Item> lines) {
  Prescription p;
  p.id = std::string(id);
  p.name = "Rezept " + std::string(id);
  p.status = kStatusNew;
  p.products = std::move(lines);
  p.vododedi_products = {{.id = "vp-" + std::string(id), .url = "", .vododedi_id = ""}};
  return p;
}

// An online product with its id, PZN, name and available grams.
inline CatalogProduct Product(std::string_view id, std::string_view pzn, std::string_view name,
                              std::string_view grams) {
  CatalogProduct p;
  p.id = std::string(id);
  p.pzn = std::string(pzn);
  p.name = std::string(name);
  p.online = true;
  p.stock_available = Grams(grams);
  return p;
}

// Serves the platform's state in pages of the requested size, keeps the
// writes it is given and applies them to the state. Without a refresher:
// a cold cache stays cold.
class ScriptedSource : public Source {
 public:
  prescriptions::Capabilities caps{.mode = std::string(kModeInterim), .test_mode = false};
  std::vector<Prescription> prescriptions;
  std::vector<CatalogProduct> catalog;
  // A cold cache answers data.snapshot_cold until a refresh.
  bool cold_prescriptions = false;
  bool cold_catalog = false;
  // Replace the answer of a listing when set.
  std::function<errs::Result<PrescriptionPage>(const PageRequest&)> list_prescriptions;
  std::function<errs::Result<CatalogPage>(const PageRequest&)> list_catalog;
  // The answer of a write; by default the write applies.
  std::function<errs::Result<StatusUpdateResult>(const StatusUpdate&)> write;
  // Called before every write.
  std::function<void(const StatusUpdate&)> before_write;

  int prescription_reads = 0;
  int catalog_reads = 0;
  std::vector<StatusUpdate> writes;

  prescriptions::Capabilities Capabilities() override { return caps; }
  errs::Result<void> InvalidateOrders(const ctx::Context&, const tenant::ID&) override {
    return {};
  }
  errs::Result<CatalogPage> ListInventoryProducts(const ctx::Context& c, const tenant::ID&,
                                                  const PageRequest& page) override {
    ++catalog_reads;
    if (errs::Error done = c.Err()) return errs::Fail(done);
    if (list_catalog) return list_catalog(page);
    if (cold_catalog) return errs::Fail(Cold());
    CatalogPage out;
    out.rows = Slice(catalog, page);
    out.page_count = Pages(catalog.size(), page);
    return out;
  }
  errs::Result<PrescriptionPage> ListPrescriptions(const ctx::Context& c, const tenant::ID&,
                                                   const PageRequest& page) override {
    ++prescription_reads;
    if (errs::Error done = c.Err()) return errs::Fail(done);
    if (list_prescriptions) return list_prescriptions(page);
    if (cold_prescriptions) return errs::Fail(Cold());
    return PrescriptionPage{.rows = Slice(prescriptions, page),
                            .page_count = Pages(prescriptions.size(), page)};
  }
  errs::Result<StatusUpdateResult> UpdatePrescriptionStatus(const ctx::Context&, const tenant::ID&,
                                                            const StatusUpdate& update) override {
    if (before_write) before_write(update);
    writes.push_back(update);
    if (write) return write(update);
    for (Prescription& p : prescriptions) {
      if (p.id == update.prescription_id) p.status = update.status;
    }
    return StatusUpdateResult{.cache_pending = true, .updated = true, .status = update.status};
  }

  static errs::Error Cold() { return apperr::New("data.snapshot_cold"); }

  template <class T>
  static std::vector<T> Slice(const std::vector<T>& all, const PageRequest& page) {
    const std::size_t size = static_cast<std::size_t>(page.page_size);
    const std::size_t from = static_cast<std::size_t>(page.page - 1) * size;
    if (from >= all.size()) return {};
    return std::vector<T>(all.begin() + from, all.begin() + std::min(all.size(), from + size));
  }
  static int Pages(std::size_t n, const PageRequest& page) {
    const auto size = static_cast<std::size_t>(page.page_size);
    return n == 0 ? 1 : static_cast<int>((n + size - 1) / size);
  }
};

// A scripted source that can refresh from the platform: a refresh warms the
// cold caches (or fails as told) and runs the hook, which may change the
// platform's state between the reads.
class RefreshingSource : public ScriptedSource, public AuthoritativeAcceptanceRefresher {
 public:
  errs::Error refresh_error;
  std::function<void()> on_refresh;
  int refreshes = 0;

  errs::Result<void> RefreshCatalogue(const ctx::Context&, const tenant::ID&) override {
    ++refreshes;
    if (refresh_error) return errs::Fail(refresh_error);
    cold_catalog = false;
    return {};
  }
  errs::Result<void> RefreshPrescriptions(const ctx::Context&, const tenant::ID&) override {
    cold_prescriptions = false;
    if (on_refresh) on_refresh();
    return {};
  }
};

// A scripted source with the inbox capability.
class InboxScriptedSource : public ScriptedSource, public InboxSource {
 public:
  errs::Result<PrescriptionPage> ListPrescriptionInbox(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       const PageRequest& page) override {
    return ListPrescriptions(c, tenant, page);
  }
};

// A lease held in memory: runs the operation unless told it is held
// elsewhere or to fail.
class ScriptedLease : public Lease {
 public:
  bool held_elsewhere = false;
  errs::Error error;
  int runs = 0;

  LeaseRun RunExclusive(const ctx::Context& c, const tenant::ID&, std::string_view name,
                        const LeaseOperation& op) override {
    names.emplace_back(name);
    if (error) return {.ran = false, .err = error};
    if (held_elsewhere) return {};
    ++runs;
    auto done = op(c);
    return {.ran = true, .err = done ? errs::Error() : done.error()};
  }
  std::vector<std::string> names;
};

}  // namespace kalvento::domain::prescriptions::fixtures
