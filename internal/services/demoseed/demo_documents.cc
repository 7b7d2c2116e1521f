#include "internal/services/demoseed/demo_documents.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::demoseed {
namespace {

namespace ord = domain::orders;

class DemoOrderDocuments final : public ord::DocumentSource {
 public:
  DemoOrderDocuments(std::shared_ptr<ord::DocumentSource> platform,
                     std::shared_ptr<const DemoPrescriptions> drawn, DemoFunc demo)
      : platform_(std::move(platform)), drawn_(std::move(drawn)), demo_(std::move(demo)) {}

  errs::Result<std::string> Invoice(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view order) override {
    if (!platform_) return Missing();
    return platform_->Invoice(c, tenant, order);
  }
  errs::Result<std::string> OrderConfirmation(const ctx::Context& c, const tenant::ID& tenant,
                                              std::string_view order) override {
    if (!platform_) return Missing();
    return platform_->OrderConfirmation(c, tenant, order);
  }
  errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view order) override {
    KV_ASSIGN_OR_RETURN(const bool demo, demo_(c));
    if (demo) return drawn_->Prescription(c, tenant, order);
    if (!platform_) return Missing();
    return platform_->Prescription(c, tenant, order);
  }
  errs::Result<std::string> PrescriptionDocument(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view key) override {
    if (!platform_) return Missing();
    return platform_->PrescriptionDocument(c, tenant, key);
  }

 private:
  static errs::Result<std::string> Missing() {
    return errs::Fail(apperr::New("document.endpoint_missing"));
  }

  std::shared_ptr<ord::DocumentSource> platform_;
  std::shared_ptr<const DemoPrescriptions> drawn_;
  DemoFunc demo_;
};

class DemoDetails final : public ord::DetailsReader, public ord::StampedDetailsReader {
 public:
  DemoDetails(std::shared_ptr<ord::DetailsReader> details, ord::StampedDetailsReader* stamps,
              DemoFunc demo)
      : details_(std::move(details)), stamps_(stamps), demo_(std::move(demo)) {}

  errs::Result<ord::Details> OrderDetails(const ctx::Context& c, const tenant::ID& tenant,
                                          const ord::OrderNumber& number) override {
    KV_ASSIGN_OR_RETURN(ord::Details details, details_->OrderDetails(c, tenant, number));
    KV_ASSIGN_OR_RETURN(const bool demo, demo_(c));
    if (demo) details.prescription_available = true;
    return details;
  }

  // Taken before the details are read, as the stamps below are: a change
  // of the demonstration meanwhile makes a kept answer newer, never older.
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context& c,
                                                  const tenant::ID& tenant) override {
    if (stamps_ == nullptr) return std::nullopt;
    const errs::Result<bool> demo = demo_(c);
    if (!demo) return std::nullopt;
    std::optional<ord::DetailsStamp> stamp = stamps_->DetailsStampOf(c, tenant);
    if (stamp) stamp->versions.push_back(*demo ? 1 : 0);
    return stamp;
  }

 private:
  std::shared_ptr<ord::DetailsReader> details_;
  ord::StampedDetailsReader* const stamps_;
  DemoFunc demo_;
};

}  // namespace

std::unique_ptr<ord::DocumentSource> DemoOrderDocumentsOf(
    std::shared_ptr<ord::DocumentSource> platform, std::shared_ptr<const DemoPrescriptions> drawn,
    DemoFunc demo) {
  if (drawn == nullptr || !demo) {
    throw errs::Panic(
        "app: demonstration documents need the drawn sheets and a demonstration check");
  }
  return std::make_unique<DemoOrderDocuments>(std::move(platform), std::move(drawn),
                                              std::move(demo));
}

DemoOrderDetails DemoOrderDetailsOf(std::shared_ptr<ord::DetailsReader> details,
                                    ord::StampedDetailsReader* stamps, DemoFunc demo) {
  if (details == nullptr || !demo) {
    throw errs::Panic("app: demonstration details need the details and a demonstration check");
  }
  auto wrapped = std::make_unique<DemoDetails>(std::move(details), stamps, std::move(demo));
  ord::StampedDetailsReader* const own = stamps != nullptr ? wrapped.get() : nullptr;
  return DemoOrderDetails{.reader = std::move(wrapped), .stamps = own};
}

}  // namespace kalvento::demoseed
