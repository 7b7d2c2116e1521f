// The analytics step: the reports' switches on a server, the staff figures
// and their password check, the clock and the pharmacy's zone.

#include "app/wiring/handler_parts.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/analytics/staff_report_source.h"
#include "internal/repository/weighing/repository.h"

namespace kalvento::app::wiring {

errs::Result<void> AddAnalytics(HandlerParts& p) {
  httpapi::Options& o = p.o;
  // On a server the console owns the reports and the data refresh.
  o.analytics.management_reports_only = o.setup_server;
  o.analytics.management_refresh_only = o.setup_server;
  o.analytics.refresh_timeout = std::chrono::seconds(360);
  o.analytics.staff_admin = p.settings_repo.get();
  o.analytics.staff_privacy = [settings_repo = p.settings_repo](const ctx::Context& rc,
                                                                const tenant::ID& t) {
    return settings_repo->StaffOperatorAnalytics(rc, t);
  };
  // The staff report reads the weighing journal and the shipping operator
  // log, naming operators only where the pharmacy switched that on.
  p.staff_report = std::make_unique<repository::analytics::StaffReportSource>(
      [journal = std::make_shared<repository::weighing::Repository>(*p.st)](
          const ctx::Context& rc, const tenant::ID& t, int limit) {
        return journal->List(rc, t, limit);
      },
      o.shipping.operators, o.analytics.staff_privacy);
  o.analytics.staff = p.staff_report.get();
  // The staff figures count wrong passwords on their own, apart from the
  // account password change.
  KV_ASSIGN_OR_RETURN(o.analytics.password, auth::NewThrottle(auth::Kind::kPassword));
  o.analytics.now = clock::Now;
  o.analytics.location = p.location;
  return {};
}

}  // namespace kalvento::app::wiring
