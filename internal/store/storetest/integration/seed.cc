#include "internal/store/storetest/integration/seed.h"

#include <string_view>

namespace kalvento::store::storetest::integration {
namespace {

Collection Must(std::string_view name) {
  auto c = ParseCollection(name);
  if (!c) throw errs::Panic("seed collection: " + c.error().Message());
  return *c;
}

errs::Result<void> SeedScope(const ctx::Context& ctx, Store& store, const tenant::ID& scope) {
  const std::string s = scope.String();
  const Collection settings = Must("settings");   // sealed
  const Collection orders = Must("order-cache");  // sealed
  const Collection staff = Must("staff");         // sealed
  const Collection products = Must("products");   // plain
  Documents& docs = store.Documents();

  // Replaced once: version 2, creation time kept.
  KV_TRY(docs.Put(ctx, scope, settings, {.id = "general", .payload = R"({"name":")" + s + "\"}"}));
  KV_TRY(docs.Put(ctx, scope, settings,
                  {.id = "general",
                   .payload = R"({"name":")" + s + R"(","open":true})",
                   .expected_version = 1}));

  for (int i = 1; i <= 3; ++i) {
    PutRequest p{.id = "p-" + std::to_string(i),
                 .payload = R"({"sku":"p-)" + std::to_string(i) + R"(","scope":")" + s + "\"}"};
    if (i == 2) p.indexes = {{.field = "order-number", .value = "P-2"}};
    KV_TRY(docs.Put(ctx, scope, products, p));
  }

  // Orders and their protocol entries land together or not at all.
  KV_TRY(store.InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    for (int i = 1; i <= 3; ++i) {
      const std::string id = "order-" + std::to_string(i);
      KV_TRY(tx.Documents().Put(
          ctx, scope, orders,
          {.id = id,
           .payload = R"({"order":")" + id + R"(","scope":")" + s + R"(","note":"<a&b>"})",
           .indexes = {{.field = "order-number", .value = "A-10" + std::to_string(i)},
                       {.field = "customer-name", .value = i < 3 ? "Müller" : "Schmidt"}}}));
      KV_TRY(tx.Journal().Append(ctx, scope, id, R"({"event":"accepted","scope":")" + s + "\"}"));
    }
    return {};
  }));

  for (const char* name : {"anna", "ben", "carl"}) {
    KV_TRY(docs.Put(ctx, scope, staff,
                    {.id = std::string("staff-") + name,
                     .payload = std::string(R"({"user":")") + name + "\"}",
                     .indexes = {{.field = "username", .value = name}}}));
  }
  // Gone with its lookup entry.
  KV_TRY(docs.Delete(ctx, scope, staff, "staff-carl"));

  KV_TRY(store.Journal().Append(ctx, scope, "order-1", R"({"event":"shipped"})"));
  KV_TRY(store.Journal().Append(ctx, scope, "day", std::string(4096, 'x')));
  return {};
}

}  // namespace

std::vector<tenant::ID> SeedScopes() {
  return {tenant::Platform(), tenant::MustParse("nord"), tenant::MustParse("sued"),
          tenant::MustParse("leer")};
}

std::vector<Lookup> SeedLookups() {
  return {
      {.collection = Must("order-cache"),
       .field = "customer-name",
       .value = "Müller",
       .matches = 2},
      {.collection = Must("order-cache"), .field = "order-number", .value = "A-103", .matches = 1},
      {.collection = Must("products"), .field = "order-number", .value = "P-2", .matches = 1},
      {.collection = Must("staff"), .field = "username", .value = "ben", .matches = 1},
      {.collection = Must("staff"), .field = "username", .value = "carl", .matches = 0},
  };
}

std::vector<std::string> SeedRefs() { return {"order-1", "order-2", "order-3", "day"}; }

errs::Result<void> Seed(const ctx::Context& ctx, Store& store) {
  const std::vector<tenant::ID> scopes = SeedScopes();
  for (std::size_t i = 0; i + 1 < scopes.size(); ++i) KV_TRY(SeedScope(ctx, store, scopes[i]));
  return {};
}

}  // namespace kalvento::store::storetest::integration
