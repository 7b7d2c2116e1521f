// The pharmacy dashboard's answers as the interim transport reads them: the
// order view pages of a range read and an office read, the stock view pages
// of a lot read, and the answer to a status write. The input is split at NUL
// bytes into one answer per request; requests past the last answer get an
// empty object. A lot read that succeeds holds only lots with stock and
// every lot number once; a range read only rows of its range, newest first;
// an office read every order number once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/shop/interim.h"
#include "internal/platform/logx/logger.h"

namespace {

using namespace kalvento;
namespace shop = integrations::shop;

class ScriptedSession final : public shop::InterimSession {
 public:
  explicit ScriptedSession(std::vector<std::string_view> answers) : answers_(std::move(answers)) {}
  errs::Result<std::string> Document(const ctx::Context&, std::string_view) override {
    return std::string(Next());
  }
  errs::Result<jsonx::Value> View(const ctx::Context&, std::string_view,
                                  const jsonx::Value&) override {
    return Parsed();
  }
  errs::Result<jsonx::Value> Write(const ctx::Context&, std::string_view,
                                   const jsonx::Value&) override {
    return Parsed();
  }

 private:
  std::string_view Next() { return next_ < answers_.size() ? answers_[next_++] : "{}"; }
  errs::Result<jsonx::Value> Parsed() {
    auto v = jsonx::Parse(Next());
    if (!v) return errs::Fail(errs::New("fuzz: no JSON"));
    return std::move(*v);
  }
  std::vector<std::string_view> answers_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    logx::SetDefault(logx::Logger(logx::DiscardHandler()));
    return true;
  }();
  (void)quiet;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  std::vector<std::string_view> answers;
  while (!in.empty() && answers.size() < 8) answers.push_back(in.Until('\0'));

  const tenant::ID owner = tenant::MustParse("apotheke-sued");
  const clock::Instant now = *clock::ParseRFC3339("2026-02-02T09:00:00Z");
  auto made =
      shop::NewInterim({.owner = owner,
                        .session = std::make_shared<ScriptedSession>(answers),
                        .now = [now] { return now; },
                        .history = [](const ctx::Context&,
                                      const tenant::ID&) -> errs::Result<shop::OrderHistoryWindow> {
                          return shop::OrderHistoryWindow(7);
                        },
                        .zone = clock::UTC()});
  KV_FUZZ_CHECK(made.has_value(), "interim");
  shop::Interim& interim = **made;
  const ctx::Context c = ctx::Background();

  switch (mode % 4) {
    case 0: {
      auto lots = interim.Lots(c, owner, "p1", domain::inventory::Kind::kFlower);
      if (!lots) return 0;
      std::set<std::string> seen;
      for (const shop::Lot& lot : *lots) {
        KV_FUZZ_CHECK(!lot.charge.empty() && lot.remaining.value() > 0 && lot.remaining_known,
                      lot.charge);
        KV_FUZZ_CHECK(seen.insert(lot.charge).second, lot.charge);
      }
      KV_FUZZ_CHECK(lots->size() <= 600, "lots");
      return 0;
    }
    case 1: {
      const clock::Instant from = now - std::chrono::hours(24 * 365 * 30);
      auto rows = interim.OrdersInRange(c, owner, from, now);
      if (!rows) return 0;
      for (std::size_t i = 0; i < rows->size(); ++i) {
        const clock::Instant at = (*rows)[i].created_at;
        KV_FUZZ_CHECK(!(at < from) && at < now, (*rows)[i].number);
        KV_FUZZ_CHECK(i == 0 || !((*rows)[i - 1].created_at < at), (*rows)[i].number);
      }
      return 0;
    }
    case 2: {
      auto rows = interim.OfficeSnapshotRows(c, owner, now);
      if (!rows) return 0;
      std::set<std::string> seen;
      for (const auto& row : *rows) {
        KV_FUZZ_CHECK(seen.insert(row.number.String()).second, row.number.String());
      }
      return 0;
    }
    default: {
      auto outcome = interim.SetStatus(
          c, owner, "A-100",
          shop::StatusWrite{.to = domain::orders::kStatusInProcess, .id = "id-A-100"});
      KV_FUZZ_CHECK(!outcome || (outcome->updated && outcome->via_dashboard), "write");
      return 0;
    }
  }
}
