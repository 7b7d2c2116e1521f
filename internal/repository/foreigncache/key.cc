#include "internal/repository/foreigncache/key.h"

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::repository::foreigncache {
namespace {

constexpr auto kNames = enumtable::Of<Key>({
    {Key::kOrders, "orders"},
    {Key::kOrderDetails, "order-details"},
    {Key::kShopCatalogue, "shop-catalogue"},
    {Key::kTelemedicineCatalogue, "telemedicine-catalogue"},
    {Key::kPrescriptions, "prescriptions"},
    {Key::kAnalyticsHistory, "analytics-history"},
    {Key::kFillingLots, "filling-lots"},
    {Key::kMailTemplates, "mail-templates"},
});

}  // namespace

bool IsValid(Key key) { return kNames.Named(key); }

std::string_view String(Key key) { return kNames.NameOr(key, "unknown"); }

}  // namespace kalvento::repository::foreigncache
