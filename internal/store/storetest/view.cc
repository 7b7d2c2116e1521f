#include "internal/store/storetest/view.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store::storetest::internal {

namespace {

// Journal hashes are not computed here; every entry carries zeros.
const std::string& ZeroHash() {
  static const std::string zero(32, '\0');
  return zero;
}

// The keyset position of a record in a listing.
struct Position {
  std::int64_t created_ns = 0;
  std::string id;

  friend auto operator<=>(const Position&, const Position&) = default;
};

Position PositionOf(const Record& r) {
  return Position{r.created_at.time_since_epoch().count(), r.id};
}

// "c<nanoseconds>:<id>". Opaque to callers; only this store reads it back.
std::string EncodeCursor(const Position& p) {
  return "c" + std::to_string(p.created_ns) + ":" + p.id;
}

std::optional<Position> DecodeCursor(std::string_view cursor) {
  if (cursor.size() < 3 || cursor.front() != 'c') return std::nullopt;
  std::size_t colon = cursor.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Position p;
  const char* first = cursor.data() + 1;
  const char* last = cursor.data() + colon;
  auto [end, ec] = std::from_chars(first, last, p.created_ns);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  p.id = std::string(cursor.substr(colon + 1));
  return p;
}

bool SameScope(const std::tuple<std::string, std::string, std::string>& key,
               const tenant::ID& tenant, const Collection& collection) {
  return std::get<0>(key) == tenant.String() && std::get<1>(key) == collection.String();
}

}  // namespace

clock::Instant Shared::Stamp() {
  sync::MutexLock lock(aux_mu);
  clock::Instant t = clock::TruncateMicros(now());
  if (stamped && t <= last_stamp) t = last_stamp + std::chrono::microseconds(1);
  last_stamp = t;
  stamped = true;
  return t;
}

errs::Error Shared::Consult(const Call& call) {
  FaultFunc once;
  FaultFunc each;
  std::uint64_t serial = 0;
  {
    sync::MutexLock lock(aux_mu);
    once = next;
    each = always;
    serial = next_serial;
  }
  if (each) {
    if (errs::Error err = each(call)) return err;
  }
  if (once) {
    if (errs::Error err = once(call)) {
      sync::MutexLock lock(aux_mu);
      // Drop the hook that fired unless a test installed another meanwhile.
      if (next_serial == serial) next = nullptr;
      return err;
    }
  }
  return errs::Error();
}

std::unique_ptr<sync::MutexLock> View::Lock() const {
  return mu_ != nullptr ? std::make_unique<sync::MutexLock>(*mu_) : nullptr;
}

errs::Result<void> View::Admit(const ctx::Context& ctx, Call call) {
  if (errs::Error err = ctx.Err()) return errs::Fail(err);
  {
    sync::MutexLock lock(shared_.mu);
    if (shared_.closed) return errs::Fail(errs::New("storetest: the store is closed"));
  }
  call.in_tx = in_tx_;
  if (errs::Error err = shared_.Consult(call)) return errs::Fail(err);
  return {};
}

errs::Result<void> View::Check(const ctx::Context& ctx, const Call& call, const tenant::ID& tenant,
                               const Collection* collection) {
  KV_TRY(Admit(ctx, call));
  KV_TRY(RequireTenant(tenant));
  if (collection != nullptr) {
    KV_TRY(collection->Validate());
    if (collection->DataClass() == DataClass::kJournal) {
      return errs::Fail(errs::Errorf("storetest: %s: %w", collection->String(), kErrAppendOnly));
    }
  }
  return {};
}

errs::Result<void> View::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                const Collection& collection, std::string_view id) {
  KV_TRY(Check(ctx, {"Documents.Delete", tenant.String(), collection.String(), id}, tenant,
               &collection));
  auto lock = Lock();
  if (data_.docs.erase({tenant.String(), collection.String(), std::string(id)}) == 0) {
    return errs::Fail(
        errs::Errorf("storetest: delete %s/%s: %w", collection.String(), id, kErrNotFound));
  }
  ++generation_;
  return {};
}

errs::Result<std::vector<Record>> View::FindByIndex(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    const Collection& collection,
                                                    std::string_view field,
                                                    std::string_view value) {
  KV_TRY(Check(ctx, {"Documents.FindByIndex", tenant.String(), collection.String(), {}}, tenant,
               &collection));
  auto lock = Lock();
  std::vector<Record> found;
  for (auto it = data_.docs.lower_bound({tenant.String(), collection.String(), ""});
       it != data_.docs.end() && SameScope(it->first, tenant, collection); ++it) {
    const auto& entries = it->second.indexes;
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const IndexEntry& e) { return e.field == field && e.value == value; })) {
      found.push_back(it->second.record);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Record& a, const Record& b) { return PositionOf(a) < PositionOf(b); });
  // A lookup answers with the oldest matches only, as many as a page holds.
  if (found.size() > static_cast<std::size_t>(kFindLimit)) found.resize(kFindLimit);
  return found;
}

errs::Result<Record> View::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                               const Collection& collection, std::string_view id) {
  KV_TRY(
      Check(ctx, {"Documents.Get", tenant.String(), collection.String(), id}, tenant, &collection));
  auto lock = Lock();
  auto it = data_.docs.find({tenant.String(), collection.String(), std::string(id)});
  if (it == data_.docs.end()) {
    return errs::Fail(
        errs::Errorf("storetest: get %s/%s: %w", collection.String(), id, kErrNotFound));
  }
  return it->second.record;
}

errs::Result<Page> View::List(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Collection& collection, const ListQuery& query) {
  KV_TRY(Check(ctx, {"Documents.List", tenant.String(), collection.String(), {}}, tenant,
               &collection));
  std::optional<Position> after;
  if (!query.after.empty()) {
    after = DecodeCursor(query.after);
    if (!after) {
      return errs::Fail(errs::Errorf("storetest: list %s: unusable cursor %q: %w",
                                     collection.String(), query.after, kErrNotFound));
    }
  }
  std::vector<Record> all;
  {
    auto lock = Lock();
    for (auto it = data_.docs.lower_bound({tenant.String(), collection.String(), ""});
         it != data_.docs.end() && SameScope(it->first, tenant, collection); ++it) {
      all.push_back(it->second.record);
    }
  }
  const bool desc = query.descending;
  std::sort(all.begin(), all.end(), [desc](const Record& a, const Record& b) {
    return desc ? PositionOf(b) < PositionOf(a) : PositionOf(a) < PositionOf(b);
  });
  auto begin = all.begin();
  if (after) {
    begin = std::find_if(all.begin(), all.end(), [&](const Record& r) {
      return desc ? PositionOf(r) < *after : *after < PositionOf(r);
    });
  }
  const std::size_t limit =
      static_cast<std::size_t>(query.limit > 0 ? query.limit : kDefaultPageSize);
  Page page;
  for (auto it = begin; it != all.end() && page.records.size() < limit; ++it) {
    page.records.push_back(*it);
  }
  if (static_cast<std::size_t>(all.end() - begin) > page.records.size()) {
    page.next_cursor = EncodeCursor(PositionOf(page.records.back()));
  }
  return page;
}

errs::Result<Record> View::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                               const Collection& collection, const PutRequest& request) {
  KV_TRY(Check(ctx, {"Documents.Put", tenant.String(), collection.String(), request.id}, tenant,
               &collection));
  const std::string& id = request.id;
  if (id.empty()) {
    return errs::Fail(
        errs::Errorf("storetest: put %s: empty id: %w", collection.String(), kErrNotFound));
  }
  const std::int64_t expected = request.expected_version;
  auto lock = Lock();
  auto it = data_.docs.find({tenant.String(), collection.String(), id});
  const bool exists = it != data_.docs.end();
  if (expected < kAnyVersion || (exists && expected > 0 && it->second.record.version != expected)) {
    return errs::Fail(errs::Errorf("storetest: put %s/%s at version %d: %w", collection.String(),
                                   id, expected, kErrVersionConflict));
  }
  if (exists && expected == kCreateOnly) {
    return errs::Fail(
        errs::Errorf("storetest: put %s/%s: %w", collection.String(), id, kErrAlreadyExists));
  }
  if (!exists && expected > 0) {
    return errs::Fail(errs::Errorf("storetest: put %s/%s at version %d: %w", collection.String(),
                                   id, expected, kErrNotFound));
  }
  const clock::Instant now = shared_.Stamp();
  Record rec{
      .collection = collection,
      .id = id,
      .payload = request.payload,
      .version = exists ? it->second.record.version + 1 : 1,
      .created_at = exists ? it->second.record.created_at : now,
      .updated_at = now,
  };
  data_.docs.insert_or_assign({tenant.String(), collection.String(), id},
                              StoredDoc{rec, request.indexes});
  ++generation_;
  return rec;
}

errs::Result<JournalEntry> View::Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                        std::string_view ref, std::string_view payload) {
  KV_TRY(Check(ctx, {"Journal.Append", tenant.String(), {}, ref}, tenant, nullptr));
  // An entry must be findable by its reference, so an empty one is refused.
  if (ref.empty()) {
    return errs::Fail(errs::New("storetest: append: the journal reference is empty"));
  }
  auto lock = Lock();
  auto& entries = data_.journals[tenant.String()];
  JournalEntry entry{
      .seq = static_cast<std::int64_t>(entries.size()) + 1,
      .ref = std::string(ref),
      .payload = std::string(payload),
      .prev_hash = entries.empty() ? ZeroHash() : entries.back().hash,
      .hash = ZeroHash(),
      .created_at = shared_.Stamp(),
  };
  entries.push_back(entry);
  ++generation_;
  return entry;
}

errs::Result<std::vector<JournalEntry>> View::AppendPlanned(const ctx::Context& ctx,
                                                            const tenant::ID& tenant,
                                                            std::span<const std::string> refs,
                                                            const AppendPlan& plan) {
  KV_TRY(Check(ctx, {"Journal.AppendPlanned", tenant.String(), {}, {}}, tenant, nullptr));
  // The data stays locked from the reads to the appends: one write.
  auto lock = Lock();
  auto& entries = data_.journals[tenant.String()];
  std::vector<std::optional<JournalEntry>> latest;
  for (const std::string& ref : refs) {
    auto e = std::find_if(entries.rbegin(), entries.rend(),
                          [&](const JournalEntry& entry) { return entry.ref == ref; });
    latest.push_back(e == entries.rend() ? std::nullopt : std::optional(*e));
  }
  KV_ASSIGN_OR_RETURN(std::vector<PlannedEntry> planned, plan(latest));
  for (const PlannedEntry& p : planned) {
    if (p.ref.empty()) {
      return errs::Fail(errs::New("storetest: append: the journal reference is empty"));
    }
  }
  std::vector<JournalEntry> out;
  for (PlannedEntry& p : planned) {
    JournalEntry entry{
        .seq = static_cast<std::int64_t>(entries.size()) + 1,
        .ref = std::move(p.ref),
        .payload = std::move(p.payload),
        .prev_hash = entries.empty() ? ZeroHash() : entries.back().hash,
        .hash = ZeroHash(),
        .created_at = shared_.Stamp(),
    };
    entries.push_back(entry);
    out.push_back(std::move(entry));
  }
  if (!out.empty()) ++generation_;
  return out;
}

errs::Result<JournalEntry> View::Head(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_TRY(Check(ctx, {"Journal.Head", tenant.String(), {}, {}}, tenant, nullptr));
  auto lock = Lock();
  auto it = data_.journals.find(tenant.String());
  if (it == data_.journals.end() || it->second.empty()) {
    return errs::Fail(errs::Errorf("storetest: journal head: %w", kErrNotFound));
  }
  return it->second.back();
}

errs::Result<JournalEntry> View::LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                             std::string_view ref) {
  KV_TRY(Check(ctx, {"Journal.LatestByRef", tenant.String(), {}, ref}, tenant, nullptr));
  auto lock = Lock();
  auto it = data_.journals.find(tenant.String());
  if (it != data_.journals.end()) {
    for (auto e = it->second.rbegin(); e != it->second.rend(); ++e) {
      if (e->ref == ref) return *e;
    }
  }
  return errs::Fail(errs::Errorf("storetest: journal entry %q: %w", ref, kErrNotFound));
}

errs::Result<std::vector<JournalEntry>> View::Read(const ctx::Context& ctx,
                                                   const tenant::ID& tenant, std::int64_t from_seq,
                                                   int limit) {
  KV_TRY(Check(ctx, {"Journal.Read", tenant.String(), {}, {}}, tenant, nullptr));
  const std::size_t max = static_cast<std::size_t>(limit > 0 ? limit : kDefaultPageSize);
  auto lock = Lock();
  std::vector<JournalEntry> out;
  auto it = data_.journals.find(tenant.String());
  if (it == data_.journals.end()) return out;
  for (const JournalEntry& e : it->second) {
    if (out.size() >= max) break;
    if (e.seq >= from_seq) out.push_back(e);
  }
  return out;
}

errs::Result<VerifyResult> View::Verify(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_TRY(Check(ctx, {"Journal.Verify", tenant.String(), {}, {}}, tenant, nullptr));
  auto lock = Lock();
  VerifyResult result;
  auto it = data_.journals.find(tenant.String());
  if (it != data_.journals.end() && !it->second.empty()) {
    result.entries = static_cast<std::int64_t>(it->second.size());
    result.head = it->second.back().hash;
  }
  return result;
}

}  // namespace kalvento::store::storetest::internal
