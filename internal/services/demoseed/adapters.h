#pragma once

// The seeding ports over the domain services the application builds: the
// consumables service, the product-type service and its gate, the batch-run
// repository and the weighing-protocol journal. Each adapter only forwards
// and must not outlive the service it was given.

#include <memory>

#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/products/service.h"
#include "internal/domain/weighing/record.h"
#include "internal/services/demoseed/demoseed.h"

namespace kalvento::demoseed {

std::unique_ptr<Consumables> ConsumablesOf(const domain::consumables::Service& service);
std::unique_ptr<ProductTypes> ProductTypesOf(const domain::products::TypeService& service);
std::unique_ptr<Batches> BatchesOf(domain::batchproduction::BatchRepository& repository);
std::unique_ptr<Protocols> ProtocolsOf(domain::weighing::ProtocolRepository& repository);
// A failing gate answer is a failure of the port.
std::unique_ptr<Gate> GateOf(const domain::products::Gate& gate);

}  // namespace kalvento::demoseed
