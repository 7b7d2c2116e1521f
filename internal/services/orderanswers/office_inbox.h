#pragma once

// The office inbox of a pharmacy as one use case: its open rows from the
// office cache, the workflow's view of them, the rooms' configurations, the
// delivery options and the rows' intake approvals, assembled for a request
// and encoded. A large pharmacy's inbox is thousands of rows and megabytes
// of text that every screen of every workstation asks for again and again:
// the parts and the encoded answers are kept while what they were made of
// stays the same, and requests that miss together wait for one build.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_inbox.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/workflow/reader.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::answercache {
class OfficeInboxMemo;
}

namespace kalvento::orderanswers {

// What an inbox answer is encoded from.
struct OfficeInboxParts {
  // The pickup, shipping and office rooms' configurations, in this order;
  // empty without room settings.
  const std::vector<std::shared_ptr<const domain::stations::RoomConfig>>& rooms;
  const std::vector<domain::orders::DeliveryOption>& options;
  const domain::orders::OfficeInboxAnswer& answer;
  // The pharmacy and the request's query text; the answers of a request
  // that is read (not rebuilt) may be written of the ones before.
  const tenant::ID& tenant;
  std::string_view query;
  bool read = false;
};
using InboxBody = std::shared_ptr<const std::string>;
// The answer's text; its failure is the encoding's.
using EncodeOfficeInbox = std::function<errs::Result<InboxBody>(const OfficeInboxParts&)>;

struct OfficeInboxPorts {
  // The office cache.
  domain::orders::OfficeReader* office = nullptr;
  // What the office offers besides, usually into its own object: its rows
  // shared (else copied for each request) and its own delivery options
  // (else those the rows name). Each may be absent.
  domain::orders::SharedOfficeReader* shared = nullptr;
  domain::orders::DeliveryOptionsReader* options = nullptr;
  domain::orders::OfficeRefresher* refresh = nullptr;
  std::shared_ptr<domain::workflow::Reader> workflow{};
  std::shared_ptr<domain::stations::RoomSettings> rooms{};
  domain::orders::IntakeApprovals* intake = nullptr;
  clock::NowFunc now{};
};

// Which part of the answer failed: the office's reads, the rooms' or the
// encoding.
enum class InboxFault { kOrders, kRooms, kEncoding };
struct InboxFailure {
  errs::Error err;
  InboxFault fault = InboxFault::kOrders;
};
using InboxAnswer = std::expected<InboxBody, InboxFailure>;

class OfficeInbox {
 public:
  OfficeInbox(OfficeInboxPorts ports, EncodeOfficeInbox encode);
  ~OfficeInbox();
  OfficeInbox(const OfficeInbox&) = delete;
  OfficeInbox& operator=(const OfficeInbox&) = delete;

  // Whether there is an office to answer from (and to rebuild).
  bool Available() const { return ports_.office != nullptr; }
  bool Rebuildable() const { return Available() && ports_.refresh != nullptr; }

  // The answer to the query; raw_query names it among the kept answers.
  InboxAnswer Read(const ctx::Context& c, const tenant::ID& tenant,
                   const domain::orders::OfficeInboxQuery& query, std::string_view raw_query);
  // The office rebuilt from the platform first, then the answer; a
  // rebuilt document is new, so its answer is not kept.
  InboxAnswer Rebuild(const ctx::Context& c, const tenant::ID& tenant,
                      const domain::orders::OfficeInboxQuery& query);
  // Frees what the answers made since replaced (a replaced document's
  // rows among it): for a request whose answer is out, so that no answer
  // waits for it.
  void LetGoOfReplaced();

 private:
  clock::Instant Now() const { return ports_.now ? ports_.now() : clock::Now(); }
  InboxAnswer Answer(const ctx::Context& c, const tenant::ID& tenant,
                     const domain::orders::OfficeInboxQuery& query, std::string_view raw_query,
                     repository::answercache::OfficeInboxMemo* memo);

  const OfficeInboxPorts ports_;
  const EncodeOfficeInbox encode_;
  const std::unique_ptr<repository::answercache::OfficeInboxMemo> memo_;
};

}  // namespace kalvento::orderanswers
