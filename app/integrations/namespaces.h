#pragma once

// Inside kalvento::app a bare "integrations" names this component's
// namespace once it is declared, so the services' integration components
// are reachable under the same names from here too: code of any app folder
// that writes integrations::shop::Order means the same type whether or not
// this component's headers came first.

namespace kalvento::integrations::carrier {}
namespace kalvento::integrations::printclient {}
namespace kalvento::integrations::release {}
namespace kalvento::integrations::shop {}
namespace kalvento::integrations::sources {}
namespace kalvento::integrations::telemedicine {}
namespace kalvento::integrations::updates {}

namespace kalvento::app::integrations {

namespace carrier = ::kalvento::integrations::carrier;
namespace printclient = ::kalvento::integrations::printclient;
namespace release = ::kalvento::integrations::release;
namespace shop = ::kalvento::integrations::shop;
namespace sources = ::kalvento::integrations::sources;
namespace telemedicine = ::kalvento::integrations::telemedicine;
namespace updates = ::kalvento::integrations::updates;

}  // namespace kalvento::app::integrations
