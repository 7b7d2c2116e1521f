#include "internal/repository/printing/repository.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/domain/doctype/doctype.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::printing {
namespace {

constexpr std::string_view kCounterID = "counter";
constexpr std::string_view kLabelDateKind = "patient-label-date";
constexpr std::string_view kLabelDateRefPrefix = "patient-label-date:";
constexpr std::string_view kReceiptRefPrefix = "print-attempt:";
constexpr int kListPage = 200;
constexpr std::int64_t kDefaultLimit = 100;

const store::Collection& PrintLog() {
  static const store::Collection collection = store::ParseCollection("print-log").value();
  return collection;
}

// An entry as the collection stores it.
struct EntryRecord {
  std::string id{};
  clock::Instant ts{};
  std::string order_number{};
  std::string doctype{};
  std::string printer{};
  std::string agent_label{};
  std::string agent_url{};
  std::string station_id{};
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index{};
  std::optional<std::map<std::string, std::string>> charges{};
  clock::Instant label_produced_at{};
  bool ok = false;
  std::string error{};
  // Written only when set: the entries logged before keep their bytes.
  bool simulated = false;

  static EntryRecord Of(const Entry& e) {
    const Attempt& a = e.attempt;
    return EntryRecord{.id = e.id,
                       .ts = e.at,
                       .order_number = a.order_number,
                       .doctype = a.doc_type,
                       .printer = a.printer,
                       .agent_label = a.agent_label,
                       .agent_url = a.agent_url,
                       .station_id = a.station_id,
                       .copies = a.copies,
                       .item_index = a.item_index,
                       .charges = a.charges,
                       .label_produced_at = a.label_produced_at,
                       .ok = a.ok,
                       .error = a.error,
                       .simulated = a.simulated};
  }

  Entry ToEntry(std::string entry_id) && {
    return Entry{.id = std::move(entry_id),
                 .at = ts,
                 .attempt = Attempt{.order_number = std::move(order_number),
                                    .doc_type = std::move(doctype),
                                    .printer = std::move(printer),
                                    .agent_label = std::move(agent_label),
                                    .agent_url = std::move(agent_url),
                                    .station_id = std::move(station_id),
                                    .copies = copies,
                                    .item_index = item_index,
                                    .charges = std::move(charges),
                                    .label_produced_at = label_produced_at,
                                    .ok = ok,
                                    .error = std::move(error),
                                    .simulated = simulated}};
  }

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<EntryRecord> fields{
        jsonx::Field<&EntryRecord::id>("id"),
        jsonx::Field<&EntryRecord::ts, jsonx::InstantNano>("ts"),
        jsonx::Field<&EntryRecord::order_number>("orderNumber"),
        jsonx::Field<&EntryRecord::doctype>("doctype"),
        jsonx::Field<&EntryRecord::printer>("printer"),
        jsonx::Field<&EntryRecord::agent_label>("agentLabel"),
        jsonx::Field<&EntryRecord::agent_url>("agentUrl"),
        jsonx::Field<&EntryRecord::station_id>("stationId"),
        jsonx::Field<&EntryRecord::copies>("copies"),
        jsonx::Field<&EntryRecord::item_index>("itemIndex"),
        jsonx::Field<&EntryRecord::charges>("charges"),
        jsonx::Field<&EntryRecord::label_produced_at, InstantUnlessZero>("labelProducedAt",
                                                                         jsonx::kOmitEmpty),
        jsonx::Field<&EntryRecord::ok>("ok"),
        jsonx::Field<&EntryRecord::error>("error"),
        jsonx::Field<&EntryRecord::simulated>("simulated", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// A run of consecutive entry numbers that are all in the log.
struct KeptRun {
  std::int64_t from = 0;
  std::int64_t to = 0;

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<KeptRun> fields{jsonx::Field<&KeptRun::from>("from"),
                                               jsonx::Field<&KeptRun::to>("to")};
    return fields;
  }
};

// The highest number ever handed out and, beside it, the entries the log
// holds as ascending runs of numbers, so that a print finds its number and
// what to trim without reading the log. A counter without the runs (written
// before they were kept, or by a writer that does not know them) has them
// derived from the log once.
struct CounterRecord {
  std::int64_t seq = 0;
  std::optional<std::vector<KeptRun>> kept{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<CounterRecord> fields{
        jsonx::Field<&CounterRecord::seq>("seq"),
        jsonx::Field<&CounterRecord::kept>("kept", jsonx::kOmitEmpty)};
    return fields;
  }
};

struct LabelDateRow {
  std::string kind{};
  std::int64_t version = 0;
  std::string order_number{};
  clock::Instant produced_at{};

  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<LabelDateRow> fields{
        jsonx::Field<&LabelDateRow::kind>("kind"),
        jsonx::Field<&LabelDateRow::version>("version"),
        jsonx::Field<&LabelDateRow::order_number>("orderNumber"),
        jsonx::Field<&LabelDateRow::produced_at, jsonx::InstantNano>("producedAt"),
    };
    return fields;
  }
};

// A stored entry with its sequence number.
struct Stored {
  std::int64_t seq = 0;
  store::Record record;
};

errs::Result<Entry> DecodeEntry(const store::Record& record) {
  EntryRecord stored{};
  if (auto decoded = jsonx::Decode(record.payload, stored); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  return std::move(stored).ToEntry(record.id);
}

// Every entry of the tenant's log, newest first.
errs::Result<std::vector<Entry>> Entries(const ctx::Context& ctx, store::Store& st,
                                         const tenant::ID& tenant) {
  std::vector<Stored> stored{};
  store::ListQuery query{.limit = kListPage};
  while (true) {
    auto page = st.Documents().List(ctx, tenant, PrintLog(), query);
    if (!page) return errs::Fail(apperr::Internal(page.error()));
    for (store::Record& r : page->records) {
      if (auto seq = ParseEntryID(r.id)) stored.push_back(Stored{*seq, std::move(r)});
    }
    if (page->next_cursor.empty() || page->records.empty()) break;
    query.after = std::move(page->next_cursor);
  }
  std::sort(stored.begin(), stored.end(),
            [](const Stored& a, const Stored& b) { return a.seq > b.seq; });
  std::vector<Entry> entries{};
  entries.reserve(stored.size());
  for (const Stored& s : stored) {
    KV_ASSIGN_OR_RETURN(Entry e, DecodeEntry(s.record));
    entries.push_back(std::move(e));
  }
  return entries;
}

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  if (auto ok = store::RequireTenant(tenant); !ok) return errs::Fail(apperr::Internal(ok.error()));
  return {};
}

errs::Result<clock::Instant> OriginalLabelDateIn(const ctx::Context& ctx, store::Store& st,
                                                 const tenant::ID& tenant, std::string_view order) {
  const std::string ref = std::string(kLabelDateRefPrefix) + std::string(order);
  auto entry = st.Journal().LatestByRef(ctx, tenant, ref);
  if (!entry) {
    if (errs::Is(entry.error(), store::kErrNotFound)) return clock::kZeroInstant;
    return errs::Fail(apperr::Internal(entry.error()));
  }
  LabelDateRow row;
  if (!jsonx::Decode(entry->payload, row) || row.kind != kLabelDateKind || row.version != 1 ||
      row.order_number != order || clock::IsZero(row.produced_at)) {
    return errs::Fail(apperr::Internal(kErrInvalidOriginalLabelDate));
  }
  return row.produced_at;
}

// Keeps the earliest successful patient-label print of the attempt's order.
errs::Result<void> RetainOriginalLabelDate(const ctx::Context& ctx, store::Store& st,
                                           const tenant::ID& tenant, const Attempt& attempt,
                                           clock::Instant at) {
  std::optional<domain::doctype::Type> type{};
  if (auto parsed = domain::doctype::Parse(attempt.doc_type)) {
    type = *parsed;
  } else {
    type = domain::doctype::ParseStoredKey(attempt.doc_type);
  }
  if (type != domain::doctype::kLabel || !attempt.ok ||
      textfold::TrimSpace(attempt.order_number).empty()) {
    return {};
  }
  const clock::Instant produced =
      clock::IsZero(attempt.label_produced_at) ? at : attempt.label_produced_at;
  KV_ASSIGN_OR_RETURN(const clock::Instant current,
                      OriginalLabelDateIn(ctx, st, tenant, attempt.order_number));
  if (!clock::IsZero(current) && produced >= current) return {};
  auto payload = jsonx::Encode(LabelDateRow{.kind = std::string(kLabelDateKind),
                                            .version = 1,
                                            .order_number = attempt.order_number,
                                            .produced_at = produced});
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  const std::string ref = std::string(kLabelDateRefPrefix) + attempt.order_number;
  if (auto appended = st.Journal().Append(ctx, tenant, ref, *payload); !appended) {
    return errs::Fail(apperr::Internal(appended.error()));
  }
  return {};
}

// The runs of the numbers of the log's entries, read from the log.
errs::Result<std::vector<KeptRun>> ListedRuns(const ctx::Context& ctx, store::Store& st,
                                              const tenant::ID& tenant) {
  std::vector<std::int64_t> numbers{};
  store::ListQuery query{.limit = kListPage};
  while (true) {
    auto page = st.Documents().List(ctx, tenant, PrintLog(), query);
    if (!page) return errs::Fail(apperr::Internal(page.error()));
    for (const store::Record& r : page->records) {
      if (auto seq = ParseEntryID(r.id)) numbers.push_back(*seq);
    }
    if (page->next_cursor.empty() || page->records.empty()) break;
    query.after = std::move(page->next_cursor);
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<KeptRun> runs{};
  for (const std::int64_t n : numbers) {
    if (!runs.empty() && runs.back().to + 1 == n) {
      runs.back().to = n;
    } else {
      runs.push_back(KeptRun{.from = n, .to = n});
    }
  }
  return runs;
}

// Whether the runs can describe a log numbered up to seq: ascending, from
// 1 on and within the numbers handed out.
bool Plausible(const std::vector<KeptRun>& runs, std::int64_t seq) {
  std::int64_t last = 0;
  for (const KeptRun& r : runs) {
    if (r.from <= last || r.to < r.from) return false;
    last = r.to;
  }
  return last <= seq;
}

// The kept runs a counter carries, when its newest entry is still there: an
// entry deleted outside the log's own trimming has the runs derived again.
errs::Result<std::optional<std::vector<KeptRun>>> TrustedRuns(const ctx::Context& ctx,
                                                              store::Store& tx,
                                                              const tenant::ID& tenant,
                                                              const CounterRecord& counter) {
  if (!counter.kept || !Plausible(*counter.kept, counter.seq)) return std::nullopt;
  if (counter.kept->empty()) return counter.kept;
  auto newest = tx.Documents().Get(ctx, tenant, PrintLog(), EntryID(counter.kept->back().to));
  if (newest) return counter.kept;
  if (errs::Is(newest.error(), store::kErrNotFound)) return std::nullopt;
  return errs::Fail(apperr::Internal(newest.error()));
}

std::int64_t KeptCount(const std::vector<KeptRun>& runs) {
  std::int64_t n = 0;
  for (const KeptRun& r : runs) n += r.to - r.from + 1;
  return n;
}

// Deletes the oldest entries until the log keeps kKeptEntries. An entry
// already gone means the runs were wrong: they are read from the log again.
errs::Result<void> Trim(const ctx::Context& ctx, store::Store& tx, const tenant::ID& tenant,
                        std::vector<KeptRun>& runs) {
  std::int64_t count = KeptCount(runs);
  while (count > static_cast<std::int64_t>(kKeptEntries)) {
    KeptRun& oldest = runs.front();
    auto deleted = tx.Documents().Delete(ctx, tenant, PrintLog(), EntryID(oldest.from));
    if (!deleted) {
      if (!errs::Is(deleted.error(), store::kErrNotFound)) {
        return errs::Fail(apperr::Internal(deleted.error()));
      }
      KV_ASSIGN_OR_RETURN(runs, ListedRuns(ctx, tx, tenant));
      count = KeptCount(runs);
      continue;
    }
    if (oldest.from == oldest.to) {
      runs.erase(runs.begin());
    } else {
      ++oldest.from;
    }
    --count;
  }
  return {};
}

// Logs the attempt inside the caller's transaction: the next number, the
// entry, the counter with the kept runs, the label date and the trimming to
// the kept entries.
errs::Result<Entry> RecordIn(const ctx::Context& ctx, store::Store& tx, const tenant::ID& tenant,
                             const Attempt& attempt, clock::Instant at) {
  std::int64_t counter_version = store::kCreateOnly;
  CounterRecord counter{};
  if (auto stored = tx.Documents().Get(ctx, tenant, PrintLog(), kCounterID)) {
    if (auto decoded = jsonx::Decode(stored->payload, counter); !decoded) {
      return errs::Fail(apperr::Internal(decoded.error()));
    }
    counter_version = stored->version;
  } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
    return errs::Fail(apperr::Internal(stored.error()));
  }
  KV_ASSIGN_OR_RETURN(std::optional<std::vector<KeptRun>> trusted,
                      TrustedRuns(ctx, tx, tenant, counter));
  std::vector<KeptRun> runs{};
  if (trusted) {
    runs = std::move(*trusted);
  } else {
    KV_ASSIGN_OR_RETURN(runs, ListedRuns(ctx, tx, tenant));
  }
  const std::int64_t highest = runs.empty() ? 0 : runs.back().to;
  const std::int64_t next = std::max(counter.seq, highest) + 1;

  Entry entry{.id = EntryID(next), .at = at, .attempt = attempt};
  auto payload = jsonx::Encode(EntryRecord::Of(entry));
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  if (auto put =
          tx.Documents().Put(ctx, tenant, PrintLog(),
                             store::PutRequest{.id = entry.id, .payload = std::move(*payload)});
      !put) {
    return errs::Fail(apperr::Internal(put.error()));
  }
  if (!runs.empty() && runs.back().to + 1 == next) {
    runs.back().to = next;
  } else {
    runs.push_back(KeptRun{.from = next, .to = next});
  }
  KV_TRY(Trim(ctx, tx, tenant, runs));
  auto counter_payload = jsonx::Encode(CounterRecord{.seq = next, .kept = std::move(runs)});
  if (!counter_payload) return errs::Fail(apperr::Internal(counter_payload.error()));
  if (auto put = tx.Documents().Put(ctx, tenant, PrintLog(),
                                    store::PutRequest{.id = std::string(kCounterID),
                                                      .payload = std::move(*counter_payload),
                                                      .expected_version = counter_version});
      !put) {
    return errs::Fail(apperr::Internal(put.error()));
  }
  KV_TRY(RetainOriginalLabelDate(ctx, tx, tenant, attempt, at));
  return entry;
}

std::string ReceiptRef(const PrintAttemptKey& key) {
  return std::string(kReceiptRefPrefix) + key.id;
}

errs::Result<PrintReceipt> ReadReceiptIn(const ctx::Context& ctx, store::Store& st,
                                         const tenant::ID& tenant, const PrintAttemptKey& key) {
  auto entry = st.Journal().LatestByRef(ctx, tenant, ReceiptRef(key));
  if (!entry) {
    if (errs::Is(entry.error(), store::kErrNotFound)) {
      return errs::Fail(kErrOutcomeReceiptNotFound);
    }
    return errs::Fail(apperr::Internal(entry.error()));
  }
  return DecodeReceiptRow(entry->payload, key);
}

}  // namespace

Repository::Repository(store::Store& st) : store_(st) {}

errs::Result<Entry> Repository::Record(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const Attempt& attempt, clock::Instant at) {
  if (textfold::TrimSpace(attempt.doc_type).empty()) {
    return errs::Fail(apperr::New("validation.required")
                          .WithParams(apperr::WithField(*apperr::FieldByName("docType"), {})));
  }
  KV_TRY(CheckTenant(tenant));
  Entry entry{};
  // Entries of one pharmacy are numbered one after another, so that
  // parallel prints queue here instead of conflicting on the counter.
  KV_TRY(store::InSerialTx(ctx, store_, tenant, PrintLog(), kCounterID,
                           [&](store::Store& tx) -> errs::Result<void> {
                             KV_ASSIGN_OR_RETURN(entry, RecordIn(ctx, tx, tenant, attempt, at));
                             return {};
                           }));
  return entry;
}

errs::Result<Page> Repository::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Query& query) {
  std::optional<std::int64_t> cursor{};
  if (!query.after.empty()) {
    cursor = ParseEntryID(query.after);
    if (!cursor) {
      return errs::Fail(
          apperr::New("request.invalid_parameter").WithParams(apperr::ParameterParam("after")));
    }
  }
  KV_ASSIGN_OR_RETURN(std::vector<Entry> log, Entries(ctx, store_, tenant));
  std::erase_if(log, [&](const Entry& e) {
    return (query.only_failed && e.attempt.ok) ||
           (cursor && ParseEntryID(e.id).value_or(0) >= *cursor);
  });
  const std::int64_t limit =
      query.limit < 1 ? kDefaultLimit : std::min<std::int64_t>(query.limit, kKeptEntries);
  Page page;
  if (static_cast<std::int64_t>(log.size()) > limit) {
    log.resize(static_cast<std::size_t>(limit));
    page.next_cursor = log.back().id;
  }
  page.entries = std::move(log);
  return page;
}

errs::Result<std::vector<domain::doctype::Type>> Repository::PrintedSince(const ctx::Context& ctx,
                                                                          const tenant::ID& tenant,
                                                                          std::string_view order,
                                                                          clock::Instant since) {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const std::vector<Entry> log, Entries(ctx, store_, tenant));
  std::vector<domain::doctype::Type> types{};
  for (const Entry& e : log) {
    const Attempt& a = e.attempt;
    if (e.at < since || a.order_number != order || !a.ok || a.simulated) continue;
    std::optional<domain::doctype::Type> type = domain::doctype::ParseStoredKey(a.doc_type);
    if (auto parsed = domain::doctype::Parse(a.doc_type)) type = *parsed;
    if (type && std::find(types.begin(), types.end(), *type) == types.end()) {
      types.push_back(*type);
    }
  }
  return types;
}

errs::Result<Summary> Repository::Summary(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const std::vector<Entry> log, Entries(ctx, store_, tenant));
  printing::Summary s{.total = static_cast<std::int64_t>(log.size())};
  for (const Entry& e : log) ++(e.attempt.ok ? s.ok : s.failed);
  return s;
}

errs::Result<Entry> Repository::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view id) {
  if (textfold::TrimSpace(id).empty()) {
    return errs::Fail(apperr::New("validation.required")
                          .WithParams(apperr::WithField(*apperr::FieldByName("entryId"), {})));
  }
  if (!ParseEntryID(id)) return errs::Fail(apperr::New("resource.not_found"));
  auto record = store_.Documents().Get(ctx, tenant, PrintLog(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) {
      return errs::Fail(apperr::New("resource.not_found").Wrap(record.error()));
    }
    return errs::Fail(apperr::Internal(record.error()));
  }
  return DecodeEntry(*record);
}

errs::Result<clock::Instant> Repository::OriginalLabelDate(const ctx::Context& ctx,
                                                           const tenant::ID& tenant,
                                                           std::string_view order) {
  KV_TRY(CheckTenant(tenant));
  return OriginalLabelDateIn(ctx, store_, tenant, order);
}

errs::Result<PrintReceipt> Repository::RecordOnce(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const PrintAttemptKey& key,
                                                  const PrintCompletion& completion,
                                                  clock::Instant at) {
  KV_TRY(CheckTenant(tenant));
  if (!key.Validate() || !completion.Validate(key) || clock::IsZero(at)) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }
  // From here on the completion is the one its encoding reads back as, so
  // that the stored receipt and a repeated request compare byte for byte.
  KV_ASSIGN_OR_RETURN(const std::string request, EncodeCompletion(completion));
  PrintCompletion decoded{};
  if (!jsonx::Decode(request, decoded, jsonx::DecodeOptions::Strict())) {
    return errs::Fail(kErrInvalidOutcomeReceipt);
  }

  PrintReceipt answer;
  auto done = store_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    auto filed = ReadReceiptIn(ctx, tx, tenant, key);
    if (filed) {
      KV_ASSIGN_OR_RETURN(answer, MatchReceipt(std::move(*filed), key, request));
      return {};
    }
    if (!errs::Is(filed.error(), kErrOutcomeReceiptNotFound)) return errs::Fail(filed.error());
    PrintReceipt receipt{.key = key, .completion = decoded, .entry = std::nullopt, .at = at};
    if (LogsAttempt(decoded.state)) {
      KV_ASSIGN_OR_RETURN(receipt.entry, RecordIn(ctx, tx, tenant, decoded.attempt, at));
    }
    KV_ASSIGN_OR_RETURN(const std::string row, EncodeReceiptRow(receipt));
    KV_ASSIGN_OR_RETURN(answer, DecodeReceiptRow(row, key));
    if (auto appended = tx.Journal().Append(ctx, tenant, ReceiptRef(key), row); !appended) {
      return errs::Fail(apperr::Internal(appended.error()));
    }
    return {};
  });
  if (done) return answer;
  if (!errs::Is(done.error(), store::kErrAlreadyExists)) return errs::Fail(done.error());
  // A concurrent writer of the same attempt (or the same log number) won:
  // its receipt answers this request when the completions are equal.
  if (auto ended = ctx.Err()) return errs::Fail(ended);
  auto filed = ReadReceipt(ctx, tenant, key);
  if (!filed) {
    if (errs::Is(filed.error(), kErrOutcomeReceiptNotFound)) return errs::Fail(done.error());
    return errs::Fail(filed.error());
  }
  if (auto ended = ctx.Err()) return errs::Fail(ended);
  return MatchReceipt(std::move(*filed), key, request);
}

errs::Result<PrintReceipt> Repository::ReadReceipt(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const PrintAttemptKey& key) {
  KV_TRY(CheckTenant(tenant));
  KV_TRY(key.Validate());
  return ReadReceiptIn(ctx, store_, tenant, key);
}

}  // namespace kalvento::repository::printing
