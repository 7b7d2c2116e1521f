#pragma once

// The change feed as its readers and announcers see it: the data-changes
// route reads it and the writers of a pharmacy's data announce through it.

#include <memory>
#include <span>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::store::changefeed {

// The change feed as the data-changes route reads it.
class DataChangesReader {
 public:
  virtual ~DataChangesReader() = default;
  virtual errs::Result<Snapshot> Read(const ctx::Context& c, const tenant::ID& tenant,
                                      std::string_view cursor) = 0;
};

// The change feed of the pharmacy the server serves, as the administration
// console reads it; which pharmacy that is, is the reader's business.
class ServerDataChanges {
 public:
  virtual ~ServerDataChanges() = default;
  virtual errs::Result<Snapshot> Read(const ctx::Context& c, std::string_view cursor) = 0;
};

// Announces changed topics of a pharmacy to the polling user interfaces.
class ChangePublisher {
 public:
  virtual ~ChangePublisher() = default;
  virtual void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) = 0;
};

// The change tracker behind both interfaces.
class TrackerFeed final : public DataChangesReader, public ChangePublisher {
 public:
  explicit TrackerFeed(std::shared_ptr<Tracker> tracker) : tracker_(std::move(tracker)) {}
  errs::Result<Snapshot> Read(const ctx::Context& c, const tenant::ID& tenant,
                              std::string_view cursor) override {
    return tracker_->Read(c, tenant, cursor);
  }
  void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) override {
    tracker_->Publish(tenant, topics);
  }

 private:
  std::shared_ptr<Tracker> tracker_;
};

}  // namespace kalvento::store::changefeed
