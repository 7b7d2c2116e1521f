/*
 * Runs Service against an in-memory Store and checks what it saves, refuses and returns. The
 * fixture hands the store to the service but keeps a raw pointer to it, so a test can plant a
 * fault, read the call log or compare the saved items directly. Store operations pass through
 * Check, which logs the name before it may answer the fault; Modify has no entry of its own and
 * shows up as Get followed by Save. The call log is what proves how far a refused or failed
 * request got.
 */
#include "internal/domain/consumables/service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/domain/consumables/error.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::consumables {
namespace {

// A pharmacy's items in memory, numbered from a counter, with a fault that
// every operation answers while it is set.
class MemoryItems final : public Store {
 public:
  errs::Result<bool> Delete(const ctx::Context&, const tenant::ID&, std::string_view id) override {
    KV_TRY(Check("Delete"));
    // erase gives the number of entries removed, 0 or 1 in a map, so the answer is whether the
    // item existed.
    return items_.erase(std::string(id)) > 0;
  }
  errs::Result<std::optional<Consumable>> Get(const ctx::Context&, const tenant::ID&,
                                              std::string_view id) override {
    KV_TRY(Check("Get"));
    auto it = items_.find(std::string(id));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  errs::Result<std::vector<Consumable>> List(const ctx::Context&, const tenant::ID&) override {
    KV_TRY(Check("List"));
    std::vector<Consumable> out;
    // The map yields ids in text order, where "vm-10" comes before "vm-2"; this is not the order
    // of creation.
    for (const auto& [id, item] : items_) out.push_back(item);
    return out;
  }
  errs::Result<std::int64_t> NextSequence(const ctx::Context&, const tenant::ID&) override {
    KV_TRY(Check("NextSequence"));
    // Counts up before returning, so the first number is 1. A fault from Check returns earlier and
    // uses up no number.
    return ++reserved_;
  }
  errs::Result<void> Save(const ctx::Context&, const tenant::ID&, const Consumable& item) override {
    KV_TRY(Check("Save"));
    // Adds a new item or replaces the one stored under the same id.
    items_[item.id] = item;
    return {};
  }
  // Built from Get and Save, so a fault planted for either one also stops a Modify.
  errs::Result<std::optional<Consumable>> Modify(const ctx::Context& c, const tenant::ID& t,
                                                 std::string_view id,
                                                 const Change& change) override {
    KV_ASSIGN_OR_RETURN(std::optional<Consumable> item, Get(c, t, id));
    if (!item) return std::nullopt;
    // Get handed out a copy, so change may consume it freely. If change refuses, its fault returns
    // here, before Save, and the stored item stays as it was.
    KV_ASSIGN_OR_RETURN(Consumable changed, change(std::move(*item)));
    KV_TRY(Save(c, t, changed));
    return changed;
  }

  std::map<std::string, Consumable> items_;
  std::int64_t reserved_ = 0;
  // Operation names in call order, failed calls included.
  std::vector<std::string> calls_;
  // An empty error means no fault is planted.
  errs::Error fail_;
  // The one operation that fails; empty: every operation.
  std::string fail_only_;

 private:
  errs::Result<void> Check(const char* op) {
    calls_.emplace_back(op);
    // With fail_only_ set to "Save", NextSequence still succeeds and only Save answers the fault.
    if (fail_ && (fail_only_.empty() || fail_only_ == op)) return errs::Fail(fail_);
    return {};
  }
};

// GoogleTest builds a new fixture for each test, so the numbering starts again at "vm-1" in each.
class ServiceTest : public ::testing::Test {
 protected:
  // A failed Create marks the test as failed but does not stop it; the caller goes on with a
  // default item.
  Consumable MustCreate(Input input) {
    auto made = service_.Create(ctx_, tenant_, input);
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : Consumable{};
  }

  // ASSERT_TRUE leaves only this helper, which must therefore return void; the calling test
  // carries on.
  void ExpectFault(const errs::Error& err, apperr::Code code, const char* field) {
    auto own = errs::As<Error>(err);
    ASSERT_TRUE(own) << err.Message();
    EXPECT_EQ(own->code(), code);
    EXPECT_EQ(own->field().String(), field);
  }

  const ctx::Context ctx_ = ctx::Background();
  const tenant::ID tenant_ = tenant::MustParse("nord");
  // Members are initialized in declaration order: store_ has to copy the pointer before service_
  // takes ownership and leaves owned_store_ null. Moving service_ above store_ would break this.
  std::unique_ptr<MemoryItems> owned_store_ = std::make_unique<MemoryItems>();
  MemoryItems* store_ = owned_store_.get();  // owned by service_
  Service service_{std::move(owned_store_)};
};

TEST_F(ServiceTest, CreateReadsTheClientsValues) {
  struct Case {
    const char* name;
    const char* price;
    const char* per_order;
    std::optional<double> want_price;
    double want_per_order;
  };
  // Prices and amounts arrive as raw JSON text, either a number or a quoted string. Unreadable
  // text counts as absent: no price, and 1 per order. Prices round to two places, with 0.125,
  // halfway between 0.12 and 0.13, going up to 0.13; per_order keeps 2.5 as it is. Blank text and
  // empty text differ for prices: the first is 0, the second is no price.
  const Case cases[] = {
      {"absent", "", "", std::nullopt, 1},
      {"text with comma, word", R"("4,5")", R"("abc")", std::nullopt, 1},
      {"text rounded, text not rounded", R"("4.555")", R"("2.5")", 4.56, 2.5},
      {"number rounded", "0.125", "3", 0.13, 3},
      {"blank text is a price of 0", R"("  ")", "null", 0, 1},
      {"empty text", R"("")", R"("")", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Consumable item =
        MustCreate(Input{.name = "Beutel", .price_per_unit = c.price, .per_order = c.per_order});
    EXPECT_EQ(item.price_per_unit, c.want_price);
    EXPECT_EQ(item.per_order, c.want_per_order);
    EXPECT_EQ(store_->items_.at(item.id), item);
  }
}

TEST_F(ServiceTest, CreateTrimsAndNumbers) {
  const Consumable first = MustCreate(Input{
      .name = "  Versandtasche  ",
      .supplier = {.name = " Pack AG ", .phone = " 030 1 ", .email = " a@b.de ", .website = " x "},
      .notes = "  fragile  "});
  // Comparing the whole item also pins the defaults, no price and 1 per order, and the trimming of
  // each supplier text.
  EXPECT_EQ(
      first,
      (Consumable{
          .id = "vm-1",
          .name = "Versandtasche",
          .supplier = {.name = "Pack AG", .phone = "030 1", .email = "a@b.de", .website = "x"},
          .price_per_unit = std::nullopt,
          .per_order = 1,
          .notes = "fragile"}));
  EXPECT_EQ(MustCreate(Input{.name = "Karton"}).id, "vm-2");
}

TEST_F(ServiceTest, CreateRefusesBeforeReservingANumber) {
  struct Case {
    const char* name;
    Input input;
    apperr::Code code;
    const char* field;
  };
  // Infinity is read as a number and then refused, unlike "abc", which falls back to the default.
  // A tab counts as blank in a name.
  const Case cases[] = {
      {"blank name", Input{.name = " \t "}, "validation.required", "name"},
      {"infinite price", Input{.name = "a", .price_per_unit = R"("Infinity")"},
       "validation.out_of_range", "pricePerUnit"},
      {"negative price", Input{.name = "a", .price_per_unit = "-0.01"}, "validation.out_of_range",
       "pricePerUnit"},
      {"negative per order", Input{.name = "a", .per_order = "-1"}, "validation.out_of_range",
       "perOrder"},
      {"infinite per order", Input{.name = "a", .per_order = R"("-Infinity")"},
       "validation.out_of_range", "perOrder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = service_.Create(ctx_, tenant_, c.input);
    ASSERT_FALSE(made);
    ExpectFault(made.error(), c.code, c.field);
  }
  // An empty log shows that validation runs before any store call. The refused inputs therefore
  // used no number, and the next item still gets "vm-1".
  EXPECT_TRUE(store_->calls_.empty());
  // Zero is within range.
  EXPECT_EQ(MustCreate(Input{.name = "a", .price_per_unit = "-0", .per_order = "0"}).id, "vm-1");
}

TEST_F(ServiceTest, FailedWriteKeepsTheNumberUsed) {
  store_->fail_ = errs::New("disk full");
  store_->fail_only_ = "Save";
  auto made = service_.Create(ctx_, tenant_, Input{.name = "a"});
  ASSERT_FALSE(made);
  // Store faults come back unchanged.
  EXPECT_EQ(made.error(), store_->fail_);
  // The number is reserved before the write, so the failed Save has already used 1 and the next
  // item becomes "vm-2".
  EXPECT_EQ(store_->calls_, (std::vector<std::string>{"NextSequence", "Save"}));
  // Clearing fail_ is enough: Check looks at it first, so the leftover "Save" in fail_only_ has no
  // effect.
  store_->fail_ = {};
  EXPECT_EQ(MustCreate(Input{.name = "a"}).id, "vm-2");
}

TEST_F(ServiceTest, UpdateChangesWhatThePatchNames) {
  const Consumable item = MustCreate(Input{.name = "Beutel",
                                           .price_per_unit = "0.35",
                                           .per_order = "3",
                                           .supplier = {.name = "Pack AG"},
                                           .notes = "n"});

  // Nothing named: nothing changes.
  auto same = service_.Update(ctx_, tenant_, item.id, Patch{});
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same, item);

  // A named supplier replaces the old one whole, so "Pack AG" is gone although the patch gives
  // only an email. Unreadable per_order text turns 3 back into the default 1, and empty notes
  // clear the old ones. The price is not named and stays 0.35.
  auto changed = service_.Update(ctx_, tenant_, item.id,
                                 Patch{.name = " Tüte ",
                                       .per_order = R"("abc")",
                                       .supplier = Supplier{.email = " e@f.de "},
                                       .notes = ""});
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(changed->name, "Tüte");
  EXPECT_EQ(changed->price_per_unit, 0.35);
  EXPECT_EQ(changed->per_order, 1);
  EXPECT_EQ(changed->supplier, (Supplier{.email = "e@f.de"}));
  EXPECT_EQ(changed->notes, "");
  EXPECT_EQ(store_->items_.at(item.id), *changed);

  // "null" names the price and removes it, while leaving the field out keeps it.
  auto unpriced = service_.Update(ctx_, tenant_, item.id, Patch{.price_per_unit = "null"});
  ASSERT_TRUE(unpriced);
  EXPECT_EQ(unpriced->price_per_unit, std::nullopt);
  auto repriced = service_.Update(ctx_, tenant_, item.id, Patch{.price_per_unit = R"("1.999")"});
  ASSERT_TRUE(repriced);
  EXPECT_EQ(repriced->price_per_unit, 2.0);
}

TEST_F(ServiceTest, RefusedUpdatesWriteNothing) {
  const Consumable item = MustCreate(Input{.name = "Beutel", .price_per_unit = "1"});
  struct Case {
    const char* name;
    Patch patch;
    apperr::Code code;
    const char* field;
  };
  // The first and last cases also carry a valid change, which must not be applied on its own.
  const Case cases[] = {
      {"blank name", Patch{.name = "  ", .notes = "x"}, "validation.required", "name"},
      {"infinite price", Patch{.price_per_unit = R"("+Infinity")"}, "validation.out_of_range",
       "pricePerUnit"},
      {"negative per order", Patch{.name = "b", .per_order = "-2"}, "validation.out_of_range",
       "perOrder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the calls made by MustCreate and by the previous case.
    store_->calls_.clear();
    auto changed = service_.Update(ctx_, tenant_, item.id, c.patch);
    ASSERT_FALSE(changed);
    ExpectFault(changed.error(), c.code, c.field);
    // A lone Get means the item was read and the refusal came before any Save.
    EXPECT_EQ(store_->calls_, std::vector<std::string>{"Get"});
    EXPECT_EQ(store_->items_.at(item.id), item);
  }
}

TEST_F(ServiceTest, UnknownIdsAreNotFound) {
  auto got = service_.Get(ctx_, tenant_, "vm-7");
  auto changed = service_.Update(ctx_, tenant_, "vm-7", Patch{.name = "x"});
  auto removed = service_.Remove(ctx_, tenant_, "vm-7");
  // Reading, changing and removing must all report the same code, id and text.
  for (const errs::Error& err : {got.error(), changed.error(), removed.error()}) {
    auto own = errs::As<Error>(err);
    ASSERT_TRUE(own) << err.Message();
    EXPECT_EQ(own->code(), apperr::Code("resource.not_found"));
    EXPECT_EQ(own->id(), "vm-7");
    EXPECT_EQ(err.Message(), R"(consumables: no item "vm-7")");
  }
  EXPECT_TRUE(store_->items_.empty());

  const Consumable item = MustCreate(Input{.name = "a"});
  ASSERT_TRUE(service_.Remove(ctx_, tenant_, item.id));
  EXPECT_FALSE(service_.Get(ctx_, tenant_, item.id));
}

TEST_F(ServiceTest, AllInNameOrderAndSummary) {
  // Created in the reverse of the expected order, so the store's own order cannot pass. Plain byte
  // order would fail too, since it puts "Oase Box" before "beutel".
  MustCreate(Input{.name = "Öko-Beutel", .price_per_unit = "0.35", .per_order = "3"});
  MustCreate(Input{.name = "Oase Box", .price_per_unit = "0.2"});
  MustCreate(Input{.name = "beutel"});

  auto all = service_.All(ctx_, tenant_);
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> names;
  for (const Consumable& item : *all) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"beutel", "Oase Box", "Öko-Beutel"}));

  auto summary = service_.Summary(ctx_, tenant_);
  ASSERT_TRUE(summary) << summary.error().Message();
  // 0.35 * 3 + 0.2 * 1 = 1.25. The item without a price is counted but adds no cost.
  EXPECT_EQ(*summary, (Summary{.count = 3, .priced = 2, .cost_per_customer = 1.25}));

  store_->fail_ = errs::New("offline");
  EXPECT_EQ(service_.All(ctx_, tenant_).error(), store_->fail_);
  EXPECT_EQ(service_.Summary(ctx_, tenant_).error(), store_->fail_);
}

TEST_F(ServiceTest, EqualKeysListByTheNamesAndEqualNamesAsStored) {
  for (const char* name : {"strasse", "Box", "Straße", "STRASSE", "Box", "Strasse"}) {
    MustCreate(Input{.name = name});
  }
  auto all = service_.All(ctx_, tenant_);
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> listed;
  for (const Consumable& item : *all) listed.push_back(item.name + " " + item.id);
  // The spellings of "strasse" share one sort key, so the names' bytes decide: "T" before "t",
  // then "s" before "ß", with the lowercase initial last. The two "Box" items tie completely and
  // keep their stored order, vm-2 before vm-5.
  EXPECT_EQ(listed, (std::vector<std::string>{"Box vm-2", "Box vm-5", "STRASSE vm-4",
                                              "Strasse vm-6", "Straße vm-3", "strasse vm-1"}));
}

}  // namespace
}  // namespace kalvento::domain::consumables
