#include "internal/services/demoseed/adapters.h"

#include <string_view>
#include <utility>
#include <vector>

namespace kalvento::demoseed {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;
namespace wg = domain::weighing;

class ConsumablesPort final : public Consumables {
 public:
  explicit ConsumablesPort(const domain::consumables::Service& s) : s_(s) {}
  errs::Result<std::vector<domain::consumables::Consumable>> All(
      const ctx::Context& c, const tenant::ID& tenant) override {
    return s_.All(c, tenant);
  }
  errs::Result<domain::consumables::Consumable> Create(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::consumables::Input& input) override {
    return s_.Create(c, tenant, input);
  }

 private:
  const domain::consumables::Service& s_;
};

class ProductTypesPort final : public ProductTypes {
 public:
  explicit ProductTypesPort(const pd::TypeService& s) : s_(s) {}
  errs::Result<pd::ProductType> Create(const ctx::Context& c, const tenant::ID& tenant,
                                       const pd::CreateInput& input, clock::Instant at) override {
    return s_.Create(c, tenant, input, at);
  }
  errs::Result<std::vector<pd::ProductType>> List(const ctx::Context& c,
                                                  const tenant::ID& tenant) override {
    return s_.List(c, tenant);
  }
  errs::Result<pd::ProductType> Release(const ctx::Context& c, const tenant::ID& tenant,
                                        const pd::Key& key, const pd::ReleaseRequest& request,
                                        clock::Instant at) override {
    return s_.Release(c, tenant, key, request, at);
  }

 private:
  const pd::TypeService& s_;
};

class BatchesPort final : public Batches {
 public:
  explicit BatchesPort(bp::BatchRepository& r) : r_(r) {}
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& tenant, const bp::Batch& batch,
                            const domain::production::Day& day,
                            const bp::CeilingFunc& quota) override {
    return r_.Create(c, tenant, batch, day, quota);
  }
  errs::Result<std::vector<bp::Batch>> List(const ctx::Context& c,
                                            const tenant::ID& tenant) override {
    return r_.List(c, tenant);
  }
  errs::Result<std::int64_t> NextBatchSequence(const ctx::Context& c, const tenant::ID& tenant,
                                               const bp::Charge& charge) override {
    return r_.NextBatchSequence(c, tenant, charge);
  }
  errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& tenant,
                                           const domain::production::Day& day) override {
    return r_.PackagesOnDay(c, tenant, day);
  }

 private:
  bp::BatchRepository& r_;
};

class ProtocolsPort final : public Protocols {
 public:
  explicit ProtocolsPort(wg::ProtocolRepository& r) : r_(r) {}
  errs::Result<wg::Record> Append(const ctx::Context& c, const tenant::ID& tenant,
                                  const wg::Record& record, bool re_record) override {
    return r_.Append(c, tenant, re_record, record);
  }
  errs::Result<std::vector<wg::Record>> List(const ctx::Context& c, const tenant::ID& tenant,
                                             int limit) override {
    return r_.List(c, tenant, limit);
  }

 private:
  wg::ProtocolRepository& r_;
};

class GatePort final : public Gate {
 public:
  explicit GatePort(const pd::Gate& g) : g_(g) {}
  errs::Result<Citation> ProductType(const ctx::Context& c, const tenant::ID& tenant,
                                     std::string_view product_key,
                                     std::string_view product_name) override {
    pd::GateAnswer answer = g_.ProductType(c, tenant, product_key, product_name);
    if (answer.err) return errs::Fail(answer.err);
    return Citation{.ref = std::move(answer.ref), .required = answer.required};
  }

 private:
  const pd::Gate& g_;
};

}  // namespace

std::unique_ptr<Consumables> ConsumablesOf(const domain::consumables::Service& service) {
  return std::make_unique<ConsumablesPort>(service);
}
std::unique_ptr<ProductTypes> ProductTypesOf(const pd::TypeService& service) {
  return std::make_unique<ProductTypesPort>(service);
}
std::unique_ptr<Batches> BatchesOf(bp::BatchRepository& repository) {
  return std::make_unique<BatchesPort>(repository);
}
std::unique_ptr<Protocols> ProtocolsOf(wg::ProtocolRepository& repository) {
  return std::make_unique<ProtocolsPort>(repository);
}
std::unique_ptr<Gate> GateOf(const pd::Gate& gate) { return std::make_unique<GatePort>(gate); }

}  // namespace kalvento::demoseed
