#pragma once

// Short names for the integration components and the refresh pass inside
// this folder, whose code speaks of shops, dashboards and carriers throughout.

namespace kalvento::domain::refresh {}
namespace kalvento::services::partnerchecks {}
namespace kalvento::services::partnerconnections {}
namespace kalvento::services::partnerfreshness {}
namespace kalvento::integrations::carrier {}
namespace kalvento::integrations::dashboardshop {}
namespace kalvento::integrations::filling {}
namespace kalvento::partner {}
namespace kalvento::integrations::orderdetails {}
namespace kalvento::integrations::printclient {}
namespace kalvento::integrations::release {}
namespace kalvento::integrations::shop {}
namespace kalvento::integrations::shoppool {}
namespace kalvento::integrations::sources {}
namespace kalvento::integrations::telemedicine {}
namespace kalvento::integrations::updates {}

namespace kalvento::app::connections {

namespace carrier = ::kalvento::integrations::carrier;
namespace partnerchecks = ::kalvento::services::partnerchecks;
namespace partnerconnections = ::kalvento::services::partnerconnections;
namespace partnerfreshness = ::kalvento::services::partnerfreshness;
namespace dashboardshop = ::kalvento::integrations::dashboardshop;
namespace filling = ::kalvento::integrations::filling;
namespace refresh = ::kalvento::domain::refresh;
namespace partner = ::kalvento::partner;
namespace orderdetails = ::kalvento::integrations::orderdetails;
namespace printclient = ::kalvento::integrations::printclient;
namespace release = ::kalvento::integrations::release;
namespace shop = ::kalvento::integrations::shop;
namespace shoppool = ::kalvento::integrations::shoppool;
namespace sources = ::kalvento::integrations::sources;
namespace telemedicine = ::kalvento::integrations::telemedicine;
namespace updates = ::kalvento::integrations::updates;

}  // namespace kalvento::app::connections
