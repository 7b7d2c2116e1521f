#include "internal/store/changefeed/observed.h"

#include <optional>

#include "internal/store/errors.h"

namespace kalvento::store::changefeed {
namespace {

// The collections whose payloads carry fetch times that announce
// "data-freshness" by themselves.
bool IsCache(const store::Collection& collection) {
  return collection.String() == "order-cache" || collection.String() == "office-cache";
}

}  // namespace

errs::Result<void> ObservedDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const store::Collection& collection,
                                             std::string_view id) {
  auto result = inner().Delete(ctx, tenant, collection, id);
  if (result) owner_.RecordWritten(tenant, collection, id);
  return result;
}

errs::Result<store::Record> ObservedDocuments::Get(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const store::Collection& collection,
                                                   std::string_view id) {
  auto result = inner().Get(ctx, tenant, collection, id);
  if (result) owner_.WatchRecord(tenant, collection, result->id, result->payload);
  return result;
}

errs::Result<store::Page> ObservedDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const store::Collection& collection,
                                                  const store::ListQuery& query) {
  auto result = inner().List(ctx, tenant, collection, query);
  if (result) {
    for (const store::Record& r : result->records) {
      owner_.WatchRecord(tenant, collection, r.id, r.payload);
    }
  }
  return result;
}

errs::Result<store::Record> ObservedDocuments::Put(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const store::Collection& collection,
                                                   const store::PutRequest& request) {
  const std::vector<std::string_view> topics = TopicsFor(collection, request.id);
  // The record before the write decides whether anything shown changed. A
  // conditional write that carries its caller's read replaces exactly that
  // version when it succeeds, so the read is the record before it; any
  // other write reads it here, beneath this layer, so it registers no
  // deadline.
  errs::Result<store::Record> own = errs::Fail(errs::Error());
  std::optional<std::int64_t> prior_version;
  std::string_view prior_payload;
  // A write that only creates has no record before it when it succeeds.
  if (!topics.empty() && request.expected_version != store::kCreateOnly) {
    if (request.read && request.read->version == request.expected_version) {
      prior_version = request.read->version;
      prior_payload = request.read->payload;
    } else {
      own = inner().Get(ctx, tenant, collection, request.id);
      // Inside a transaction a failed read ends it (a serialization failure
      // among them, which the transaction's retry must see): the write would
      // fail behind it with a fault that hides why. Outside one the write
      // goes on and announces whatever it wrote.
      if (!own && owner_.pending_ != nullptr && !errs::Is(own.error(), store::kErrNotFound)) {
        return errs::Fail(own.error());
      }
      if (own) {
        prior_version = own->version;
        prior_payload = own->payload;
      }
    }
  }
  auto result = inner().Put(ctx, tenant, collection, request);
  if (!result) return result;
  // Copies of the document hold its version too, which moved either way.
  owner_.RecordCollection(tenant, collection.String());
  if (!topics.empty()) {
    // A version that moved by more than one means writes this layer did not
    // see: announce, whatever the content.
    const bool unchanged = prior_version && result->version == *prior_version + 1 &&
                           SameContent(collection, request.id, prior_payload, result->payload);
    if (!unchanged) owner_.Record(tenant, topics);
  }
  owner_.WatchRecord(tenant, collection, result->id, result->payload);
  if (!topics.empty() && IsCache(collection) &&
      !(prior_version && prior_payload == result->payload)) {
    constexpr std::string_view kFreshness[] = {"data-freshness"};
    owner_.Record(tenant, kFreshness);
  }
  return result;
}

errs::Result<store::JournalEntry> ObservedJournal::Append(const ctx::Context& ctx,
                                                          const tenant::ID& tenant,
                                                          std::string_view ref,
                                                          std::string_view payload) {
  auto result = inner().Append(ctx, tenant, ref, payload);
  if (result) owner_.RecordAppended(tenant);
  return result;
}

errs::Result<std::vector<store::JournalEntry>> ObservedJournal::AppendPlanned(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
    const store::AppendPlan& plan) {
  auto result = inner().AppendPlanned(ctx, tenant, refs, plan);
  if (result && !result->empty()) owner_.RecordAppended(tenant);
  return result;
}

Observed::Observed(std::shared_ptr<store::Store> owned, store::Store& inner,
                   std::shared_ptr<Tracker> tracker, Pending* pending)
    : ForwardingStore(std::move(owned), inner),
      tracker_(std::move(tracker)),
      pending_(pending),
      documents_(inner.Documents(), *this),
      journal_(inner.Journal(), *this) {}

std::unique_ptr<store::Store> Observed::WrapTx(store::Store& tx) {
  return std::unique_ptr<store::Store>(new Observed(nullptr, tx, tracker_, pending_));
}

store::Documents& Observed::Documents() { return documents_; }

errs::Result<void> Observed::InTx(const ctx::Context& ctx, const store::TxFunc& fn) {
  if (pending_ != nullptr) {
    // Nested: the outermost transaction publishes everything.
    return inner().InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
      Observed layer(nullptr, tx, tracker_, pending_);
      return fn(layer);
    });
  }
  Pending pending;
  auto result = inner().InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    // A retried attempt forgets what the failed one recorded.
    pending = Pending();
    Observed layer(nullptr, tx, tracker_, &pending);
    return fn(layer);
  });
  if (result) PublishRecorded(pending);
  return result;
}

store::Journal& Observed::Journal() { return journal_; }

errs::Result<void> Observed::ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       store::RawSink* sink) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) {
    return errs::Fail(errs::New("datachanges: the store beneath moves no raw rows"));
  }
  return rows->ExportRaw(ctx, tenant, sink);
}

errs::Result<void> Observed::ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const store::RawFillFunc& fill) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) {
    return errs::Fail(errs::New("datachanges: the store beneath moves no raw rows"));
  }
  auto result = rows->ImportRaw(ctx, tenant, fill);
  if (result) RecordImported(tenant);
  return result;
}

void Observed::Record(const tenant::ID& tenant, std::span<const std::string_view> topics) {
  if (topics.empty()) return;
  if (pending_ == nullptr) {
    tracker_->Publish(tenant, topics);
    return;
  }
  pending_->topics[tenant].insert(topics.begin(), topics.end());
}

void Observed::WatchRecord(const tenant::ID& tenant, const store::Collection& collection,
                           std::string_view id, std::string_view payload) {
  for (const Deadline& d : DeadlinesOf(collection, id, payload)) {
    if (d.topic.empty() || clock::IsZero(d.at)) continue;
    if (pending_ == nullptr) {
      tracker_->Watch(tenant, d.topic, d.at);
    } else {
      pending_->deadlines[tenant].push_back(d);
    }
  }
}

void Observed::RecordWritten(const tenant::ID& tenant, const store::Collection& collection,
                             std::string_view id) {
  RecordCollection(tenant, collection.String());
  Record(tenant, TopicsFor(collection, id));
}

void Observed::RecordCollection(const tenant::ID& tenant, std::string_view collection) {
  if (pending_ == nullptr) {
    tracker_->Written(tenant, collection);
    return;
  }
  pending_->written[tenant].emplace(collection);
}

void Observed::RecordAppended(const tenant::ID& tenant) {
  constexpr std::string_view kProtocols[] = {"protocols"};
  Record(tenant, kProtocols);
}

// An import fills a whole pharmacy at once: every screen of it reloads.
void Observed::RecordImported(const tenant::ID& tenant) {
  RecordCollection(tenant, "");
  Record(tenant, Topics());
}

void Observed::PublishRecorded(const Pending& pending) {
  for (const auto& [tenant, collections] : pending.written) {
    for (const std::string& collection : collections) tracker_->Written(tenant, collection);
  }
  for (const auto& [tenant, topics] : pending.topics) {
    const std::vector<std::string_view> list(topics.begin(), topics.end());
    tracker_->Publish(tenant, list);
  }
  for (const auto& [tenant, deadlines] : pending.deadlines) {
    for (const Deadline& d : deadlines) tracker_->Watch(tenant, d.topic, d.at);
  }
}

std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner,
                                  std::shared_ptr<Tracker> tracker) {
  if (inner == nullptr) throw errs::Panic("datachanges: Observe needs a store");
  if (tracker == nullptr) tracker = New();
  store::Store& ref = *inner;
  return std::shared_ptr<Observed>(
      new Observed(std::move(inner), ref, std::move(tracker), nullptr));
}

std::shared_ptr<Tracker> FromStore(store::Store& store) {
  Observed* observed = store.ObservedLayer();
  return observed == nullptr ? nullptr : observed->tracker_;
}

}  // namespace kalvento::store::changefeed
