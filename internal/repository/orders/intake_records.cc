/*
 * Stores signed approvals of order intakes and answers whether an order has one. Create builds a
 * record, signs its JSON without the signature fields and stores it under an id made from order
 * number and intake fingerprint. Find looks the order up in a cached index of all the pharmacy's
 * records, or reads the single record by its id when no index can be had. Both ways end in
 * ApprovalOf, which approves only if the signature holds and the record's contents fit the order.
 * Signing and checking both encode the record anew, so the JSON form has to stay stable.
 */
#include "internal/repository/orders/intake_records.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::orders {

namespace dorders = domain::orders;
namespace signatures = domain::signatures;

// Part of the signed payload through IntakeRecord, so these capitalised names are as fixed as the
// record's own.
const jsonx::Fields<IntakeAccount>& IntakeAccount::JsonFields() {
  static const jsonx::Fields<IntakeAccount> fields{
      jsonx::Field<&IntakeAccount::id>("ID"),
      jsonx::Field<&IntakeAccount::username>("Username"),
      jsonx::Field<&IntakeAccount::role>("Role"),
      jsonx::Field<&IntakeAccount::source>("Source"),
      jsonx::Field<&IntakeAccount::tenant>("Tenant"),
  };
  return fields;
}

const jsonx::Fields<IntakeDrawing>& IntakeDrawing::JsonFields() {
  static const jsonx::Fields<IntakeDrawing> fields{
      jsonx::Field<&IntakeDrawing::image>("image"),
  };
  return fields;
}

// SignedPayload encodes through this table, so names, order and omit flags are all part of what
// was signed. Changing one makes stored records encode differently, and their signatures no longer
// match. A new field needs kOmitEmpty, so that records written without it still give the same
// text.
const jsonx::Fields<IntakeRecord>& IntakeRecord::JsonFields() {
  static const jsonx::Fields<IntakeRecord> fields{
      jsonx::Field<&IntakeRecord::fingerprint>("fingerprint"),
      jsonx::Field<&IntakeRecord::schema>("schema"),
      jsonx::Field<&IntakeRecord::tenant>("tenant"),
      jsonx::Field<&IntakeRecord::order_number>("orderNumber"),
      jsonx::Field<&IntakeRecord::shop_id>("shopId"),
      jsonx::Field<&IntakeRecord::created_at>("createdAt"),
      jsonx::Field<&IntakeRecord::signed_by>("signedBy"),
      jsonx::Field<&IntakeRecord::signed_at>("signedAt"),
      jsonx::Field<&IntakeRecord::account>("account"),
      jsonx::Field<&IntakeRecord::signature>("signature", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::algorithm>("algorithm", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::method>("method", jsonx::kOmitEmpty),
      jsonx::Field<&IntakeRecord::drawing>("drawing", jsonx::kOmitEmpty),
  };
  return fields;
}

// Schema, method and drawing must agree. A schema other than these two is refused even when the
// signature holds, since the signature says nothing about whether the parts fit together.
bool IntakeRecord::ValidMethod() const {
  if (schema == kIntakeSchemaInternal) return !drawing && method.empty();
  if (schema == kIntakeSchemaDrawn) {
    return method == "drawn" && drawing &&
           signatures::Validate(signatures::Drawing{.image = drawing->image}).has_value();
  }
  return false;
}

namespace {

// An order's number and intake fingerprint, apart by one zero byte: what a
// record's id is the digest of, and what the index finds it by.
std::string NumberAndFingerprint(std::string_view number, std::string_view fingerprint) {
  std::string message;
  message.reserve(number.size() + 1 + fingerprint.size());
  message.append(number);
  // Keeps the two parts apart: without it, number A-1 with fingerprint 2f and number A-12 with
  // fingerprint f would both give A-12f and share one record.
  message.push_back('\0');
  message.append(fingerprint);
  return message;
}

}  // namespace

// The same order in the same intake state always gets the same id, which lets Create refuse a
// second record. A changed fingerprint gives another id, so an approval of the earlier state is no
// longer found. The pharmacy is not part of the id; it is passed to the store separately and
// compared in ApprovalOf.
std::string IntakeRecordID(std::string_view number, std::string_view fingerprint) {
  return encoding::EncodeHex(ossl::SHA256(NumberAndFingerprint(number, fingerprint)));
}

namespace {

const store::Collection& ApprovalsCollection() {
  static const store::Collection collection =
      store::ParseCollection(kIntakeApprovalsCollection).value();
  return collection;
}

// The payload the signature covers: the record without signature and
// algorithm.
errs::Result<std::string> SignedPayload(IntakeRecord record) {
  // Works on its own copy, so the caller's record keeps its signature. Once cleared, both fields
  // drop out of the JSON, and a stored record gives the same payload as Create had before signing.
  record.signature.clear();
  record.algorithm.clear();
  return jsonx::Encode(record);
}

dorders::IntakeApprover ApproverOf(const IntakeAccount& account) {
  // The stored account has no personal name; ApprovalOf takes that from signed_by.
  return dorders::IntakeApprover{.name = {},
                                 .account_id = account.id,
                                 .username = account.username,
                                 .role = account.role,
                                 .source = account.source,
                                 .tenant = account.tenant};
}

}  // namespace

// The valid records of the pharmacy by order number and fingerprint (the
// parts a record's id is made of), each with whether its signature holds.
struct StoredIntakeRecords::Index {
  struct Held {
    IntakeRecord record;
    bool signature_valid = false;
  };
  std::unordered_map<std::string, Held> records;

  // Uses the plain parts and not their digest, which saves hashing on each lookup.
  static std::string Key(std::string_view number, std::string_view fingerprint) {
    return NumberAndFingerprint(number, fingerprint);
  }
};

namespace {
constexpr std::string_view kIndexMade = "intake-index";
constexpr int kIndexPage = 1000;
}  // namespace

StoredIntakeRecords::StoredIntakeRecords(store::Store& store,
                                         std::shared_ptr<const dorders::IntakeSigner> signer,
                                         readcache::Cache* copies)
    : store_(store), signer_(std::move(signer)), memo_(copies) {}

// False means the signature does not match; an error means that it could not be checked.
errs::Result<bool> StoredIntakeRecords::SignatureValid(const IntakeRecord& record) const {
  KV_ASSIGN_OR_RETURN(const std::string payload, SignedPayload(record));
  return signer_->IntakeMatches(payload, record.signature);
}

errs::Result<dorders::IntakeApproval> StoredIntakeRecords::ApprovalOf(
    const IntakeRecord& record, bool signature_valid, const tenant::ID& pharmacy,
    const dorders::Order& order) const {
  dorders::IntakeApproval out;
  // Finding the record is not enough: shop id and creation time must be the order's too, and the
  // signer's name must be more than spaces. The role is judged from the account as recorded at
  // signing.
  const bool matches =
      record.fingerprint == order.intake_fingerprint && record.ValidMethod() &&
      record.tenant == pharmacy.String() && record.order_number == order.number.String() &&
      record.shop_id == order.shop_id && record.created_at == order.created_at &&
      !clock::IsZero(record.signed_at) && !textfold::TrimSpace(record.signed_by).empty() &&
      dorders::IntakeSignerRole(ApproverOf(record.account), pharmacy);
  // A record that does not fit reads as not approved, just like a missing one, and not as an
  // error.
  if (!matches || !signature_valid) return out;
  out.approved = true;
  out.signed_by = record.signed_by;
  out.signed_at = record.signed_at;
  // ValidMethod has passed, so the method is either empty, for the internal schema, or "drawn".
  out.method = record.method.empty() ? "internal" : record.method;
  return out;
}

// A null index is not a failure: it tells Find to read the single record. Of the steps here, only
// a failed listing comes back as an error.
errs::Result<std::shared_ptr<const StoredIntakeRecords::Index>> StoredIntakeRecords::HeldIndex(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // An invalid tenant or an ended context is not reported here; the single read that follows deals
  // with it.
  if (memo_ == nullptr || !store::RequireTenant(pharmacy) || c.Err()) return nullptr;
  readcache::Cache::Ticket ticket;
  if (auto kept =
          memo_->FindMade<Index>(pharmacy, ApprovalsCollection().String(), kIndexMade, ticket)) {
    return kept;
  }
  // When the cache would not keep the result, listing every record to answer one lookup is not
  // worth it.
  if (!ticket.keep) return nullptr;
  auto index = std::make_shared<Index>();
  store::ListQuery query{.limit = kIndexPage, .after = {}, .descending = false};
  // If the store fills its pages, 2500 records take three rounds of 1000, 1000 and 500, and the
  // empty cursor ends the loop.
  while (true) {
    KV_ASSIGN_OR_RETURN(store::Page page,
                        store_.Documents().List(c, pharmacy, ApprovalsCollection(), query));
    for (const store::Record& stored : page.records) {
      IntakeRecord record;
      // Gives up the whole index and does not skip the record: a skipped one would make its order
      // look unapproved. With single reads, only the order concerned meets the error. The same
      // holds for a signature that cannot be checked.
      if (!jsonx::Decode(stored.payload, record)) return nullptr;
      // Found by id, a record answers only the order its id names.
      if (IntakeRecordID(record.order_number, record.fingerprint) != stored.id) continue;
      errs::Result<bool> valid = SignatureValid(record);
      if (!valid) return nullptr;
      // Built in a statement of its own because the next one moves the record, and the order in
      // which arguments are evaluated is not fixed.
      std::string key = Index::Key(record.order_number, record.fingerprint);
      index->records.insert_or_assign(std::move(key), Index::Held{std::move(record), *valid});
    }
    if (page.next_cursor.empty()) break;
    query.after = std::move(page.next_cursor);
  }
  // Hands back the ticket that FindMade filled in before the listing began.
  memo_->KeepMade(pharmacy, ApprovalsCollection().String(), kIndexMade,
                  std::shared_ptr<const Index>(index), ticket);
  return index;
}

// Gives out the index Find would use, as an opaque pointer; null when records are unavailable or
// no index can be held.
errs::Result<std::shared_ptr<const void>> StoredIntakeRecords::State(const ctx::Context& c,
                                                                     const tenant::ID& pharmacy) {
  if (!Available()) return std::shared_ptr<const void>();
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const Index> index, HeldIndex(c, pharmacy));
  return std::shared_ptr<const void>(std::move(index));
}

errs::Result<dorders::IntakeApproval> StoredIntakeRecords::Find(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const dorders::Order& order) {
  dorders::IntakeApproval out;
  // Without store or signer nothing counts as approved, whereas Create reports the same state as
  // an error.
  if (!Available()) return out;
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const Index> index, HeldIndex(c, pharmacy));
  if (index != nullptr) {
    const auto held =
        index->records.find(Index::Key(order.number.String(), order.intake_fingerprint));
    // The index covers all the pharmacy's records, so a miss is final and needs no read.
    if (held == index->records.end()) return out;
    return ApprovalOf(held->second.record, held->second.signature_valid, pharmacy, order);
  }
  auto got =
      store_.Documents().Get(c, pharmacy, ApprovalsCollection(),
                             IntakeRecordID(order.number.String(), order.intake_fingerprint));
  if (!got) {
    // No record simply means not approved; other read errors go to the caller, so a failing store
    // is not mistaken for a missing approval.
    if (errs::Is(got.error(), store::kErrNotFound)) return out;
    return errs::Fail(got.error());
  }
  IntakeRecord record;
  KV_TRY(jsonx::Decode(got->payload, record));
  KV_ASSIGN_OR_RETURN(const bool valid, SignatureValid(record));
  // The id is not checked again here, as ApprovalOf compares number and fingerprint with the
  // order.
  return ApprovalOf(record, valid, pharmacy, order);
}

errs::Result<void> StoredIntakeRecords::Create(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const dorders::Order& order,
                                               const dorders::IntakeFiling& filing) {
  if (!Available()) return errs::Fail(errs::New("intake records: no store or signer"));
  const dorders::IntakeApprover& account = filing.account;
  // Schema, method and drawing all follow from whether the filing has a drawing, which is the
  // agreement ValidMethod asks for later.
  IntakeRecord record{
      .fingerprint = order.intake_fingerprint,
      .schema = std::string(filing.drawing ? kIntakeSchemaDrawn : kIntakeSchemaInternal),
      .tenant = pharmacy.String(),
      .order_number = order.number.String(),
      .shop_id = order.shop_id,
      .created_at = order.created_at,
      .signed_by = filing.signer_name,
      .signed_at = filing.signed_at,
      .account = IntakeAccount{.id = account.account_id,
                               .username = account.username,
                               .role = account.role,
                               .source = account.source,
                               .tenant = account.tenant},
      .signature = {},
      .algorithm = {},
      .method = filing.drawing ? "drawn" : "",
      .drawing = std::nullopt,
  };
  if (filing.drawing) record.drawing = IntakeDrawing{.image = filing.drawing->image};
  // Every signed field, the drawing included, must be set by this point; one changed afterwards
  // would make the stored signature fail.
  KV_ASSIGN_OR_RETURN(const std::string payload, SignedPayload(record));
  record.signature = signer_->SignIntake(payload);
  record.algorithm = std::string(signer_->IntakeAlgorithm());
  // The second encoding now includes signature and algorithm, and this is the text that is stored.
  KV_ASSIGN_OR_RETURN(std::string stored, jsonx::Encode(record));

  auto put = store_.Documents().Put(
      c, pharmacy, ApprovalsCollection(),
      store::PutRequest{.id = IntakeRecordID(order.number.String(), order.intake_fingerprint),
                        .payload = std::move(stored),
                        .indexes = {},
                        .expected_version = store::kCreateOnly});
  if (!put) {
    // Both errors mean that a record with this id is already there, so the caller gets one answer
    // for them. The first approval stays as it was.
    if (errs::Is(put.error(), store::kErrAlreadyExists) ||
        errs::Is(put.error(), store::kErrVersionConflict)) {
      return errs::Fail(dorders::kErrIntakeRecorded);
    }
    return errs::Fail(put.error());
  }
  return {};
}

}  // namespace kalvento::repository::orders
