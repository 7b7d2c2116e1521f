/*
 * Lets code written against the ScaleBench port work with the weighing domain's bench by passing
 * each call straight on, arguments and results unchanged. The adapter type stays private, so
 * ScaleBenchOver is the way to get one.
 */
#include "internal/services/scalecontrol/ports.h"

namespace kalvento::scalecontrol {
namespace {

namespace wg = domain::weighing;

class WeighingBenchAdapter final : public ScaleBench {
 public:
  explicit WeighingBenchAdapter(std::shared_ptr<wg::BalanceBench> bench)
      : bench_(std::move(bench)) {}
  std::pair<clock::Instant, bool> LastReading() const override { return bench_->LastReading(); }
  wg::SettleResult Settle(const ctx::Context& c, std::chrono::nanoseconds wait) override {
    return bench_->Settle(c, wait);
  }
  errs::Result<void> Tare(const ctx::Context& c) override { return bench_->Tare(c); }
  errs::Result<void> Zero(const ctx::Context& c) override { return bench_->Zero(c); }
  std::vector<std::string> ScaleCommands() const override { return bench_->ScaleCommands(); }
  std::optional<clock::Instant> TaredAt() const override { return bench_->TaredAt(); }

 private:
  // Shared, so the bench lives at least as long as the adapter. It must not be null, because the
  // calls go through it unchecked.
  std::shared_ptr<wg::BalanceBench> bench_;
};

}  // namespace

std::unique_ptr<ScaleBench> ScaleBenchOver(std::shared_ptr<wg::BalanceBench> bench) {
  return std::make_unique<WeighingBenchAdapter>(std::move(bench));
}

}  // namespace kalvento::scalecontrol
