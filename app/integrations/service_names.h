#pragma once

// The components of the integrations layer under the names the composition
// root writes them with. Inside kalvento::app::integrations a bare
// "integrations" names this folder, which also hides the layer's namespace
// from every other folder of the composition root that sees this folder's
// declarations; these aliases keep "integrations::release" and its kind
// meaning the layer's components there.

namespace kalvento::integrations {
namespace carrier {}
namespace printclient {}
namespace release {}
namespace shop {}
namespace sources {}
namespace telemedicine {}
namespace updates {}
}  // namespace kalvento::integrations

namespace kalvento::app::integrations {
namespace carrier = ::kalvento::integrations::carrier;
namespace printclient = ::kalvento::integrations::printclient;
namespace release = ::kalvento::integrations::release;
namespace shop = ::kalvento::integrations::shop;
namespace sources = ::kalvento::integrations::sources;
namespace telemedicine = ::kalvento::integrations::telemedicine;
namespace updates = ::kalvento::integrations::updates;
}  // namespace kalvento::app::integrations
