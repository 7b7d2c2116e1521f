#pragma once

// A store layer for tests that calls a hook before every Get, List and Put
// reaching the store beneath, in or outside a transaction: the hook may fail
// the call (a store failure the code under test must map) or act between two
// steps of it (another process's write). Safe for any number of threads as
// long as the hook is.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest {

// The operation ("get", "list" or "put"), the scope, collection and id (empty
// for "list"); a returned error fails the call instead of forwarding it.
using Hook =
    std::function<std::optional<errs::Error>(std::string_view op, const tenant::ID& tenant,
                                             std::string_view collection, std::string_view id)>;

class Hooked final : public ForwardingStore {
 public:
  // The layer owning inner.
  static std::shared_ptr<Hooked> Over(std::shared_ptr<Store> inner, Hook hook) {
    Store& ref = *inner;
    return std::shared_ptr<Hooked>(
        new Hooked(std::move(inner), ref, std::make_shared<Hook>(std::move(hook))));
  }

  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }

 private:
  using SharedHook = std::shared_ptr<Hook>;

  class HookedDocuments final : public ForwardingDocuments {
   public:
    HookedDocuments(store::Documents& inner, SharedHook hook)
        : ForwardingDocuments(inner), hook_(std::move(hook)) {}
    errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Collection& collection, std::string_view id) override {
      if (auto err = Call("get", tenant, collection, id)) return errs::Fail(*err);
      return ForwardingDocuments::Get(ctx, tenant, collection, id);
    }
    errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, const ListQuery& query) override {
      if (auto err = Call("list", tenant, collection, "")) return errs::Fail(*err);
      return ForwardingDocuments::List(ctx, tenant, collection, query);
    }
    errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Collection& collection, const PutRequest& request) override {
      if (auto err = Call("put", tenant, collection, request.id)) return errs::Fail(*err);
      return ForwardingDocuments::Put(ctx, tenant, collection, request);
    }

   private:
    std::optional<errs::Error> Call(std::string_view op, const tenant::ID& tenant,
                                    const Collection& collection, std::string_view id) const {
      if (*hook_ == nullptr) return std::nullopt;
      return (*hook_)(op, tenant, collection.String(), id);
    }
    SharedHook hook_;
  };

  Hooked(std::shared_ptr<Store> owned, Store& inner, SharedHook hook)
      : ForwardingStore(std::move(owned), inner),
        hook_(hook),
        documents_(inner.Documents(), std::move(hook)) {}
  std::unique_ptr<Store> WrapTx(Store& tx) override {
    return std::unique_ptr<Store>(new Hooked(nullptr, tx, hook_));
  }

  SharedHook hook_;
  HookedDocuments documents_;
};

}  // namespace kalvento::store::storetest
