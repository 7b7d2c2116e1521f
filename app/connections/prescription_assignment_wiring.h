#pragma once

// The prescription assignment of the opened connections.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/integrations/dashboardshop/prescription_assignment.h"

namespace kalvento::app::connections {

// The assignment of the opened connections: none in a demonstration, nor
// without the assignments named beside the prescription source, the persistent office cache,
// the dashboard interim and a shop pool. The interim's dry run and order
// read, the pool's parts and the office cache's refresh of the assigned
// order.
std::shared_ptr<integrations::dashboardshop::PrescriptionAssignment> PrescriptionAssignmentOf(
    const Integrations& record);

}  // namespace kalvento::app::connections
