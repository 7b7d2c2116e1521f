#include "app/wiring/new_handler.h"

#include "app/wiring/handler_parts.h"
#include "internal/httpapi/httpapi.h"
#include "internal/services/setup/repository.h"
#include "internal/store/postgres/listener.h"

namespace kalvento::app::wiring {

errs::Result<Built> NewHandler(Options options) {
  // The parts outlive the API and every handler built over them: the
  // runtime and each handler closure hold them.
  auto parts = std::make_shared<HandlerParts>(std::move(options));
  HandlerParts& p = *parts;
  KV_TRY(RefuseUnservedStart(p));
  KV_TRY(OpenStores(p));
  // Until the runtime owns the store, every failure closes it again.
  auto fail = [&p](errs::Error err) -> errs::Result<Built> {
    if (auto r = p.st->Close(); !r) err = errs::Join({err, r.error()});
    return errs::Fail(err);
  };
  using Step = errs::Result<void> (*)(HandlerParts&);
  for (const Step step : {
           &OpenSessions,
           &AddForeignSystems,
           &AddStaffAndSignIn,
           &AddSettings,
           &AddStationsAndOrders,
           &AddWeighingAndReleases,
           &AddPrinting,
           &AddAnalytics,
           &AddCycles,
           &AddSetupRoutes,
       }) {
    if (auto r = step(p); !r) return fail(r.error());
  }
  // From here on a failure also stops the cycles' tasks and closes the
  // activity log.
  auto fail_started = [&](errs::Error err) -> errs::Result<Built> {
    p.cycles->Stop();
    if (auto r = p.activity->Close(); !r) err = errs::Join({err, r.error()});
    return fail(err);
  };
  if (auto r = AddManagement(p); !r) return fail_started(r.error());
  auto api = httpapi::New(std::move(p.o));
  if (!api) return fail_started(api.error());
  std::shared_ptr<httpapi::API> shared_api = std::move(*api);
  Built built;
  built.printing = p.printing;
  built.routes = shared_api->Routes();
  if (p.console) {
    built.console = [console = std::move(p.console), parts](httpx::ResponseWriter& w,
                                                            httpx::Request& r) { console(w, r); };
  }
  built.network_devices = p.network_devices.get();
  built.management = p.management.get();
  built.backups = std::move(p.backups);
  built.handler = [shared_api, parts](httpx::ResponseWriter& w, httpx::Request& r) {
    shared_api->ServeHTTP(w, r);
  };
  // The chain answers static files, health and version from memory (see
  // httpapi::API::AnswersFromMemory); what it leaves to this runtime is the
  // request log and the activity log, and both only append whole records to
  // a buffer that a flusher of their own writes out (a request finding 64 KiB
  // waiting writes them to the local file itself, as it would on a worker).
  // The one write per record to the console (stderr) is shared by every
  // request alike: a console that stalled would stall the workers as well.
  built.runs_inline = [shared_api, parts](std::string_view method, std::string_view path) {
    return shared_api->AnswersFromMemory(method, path);
  };
  // The set-up record is read by nearly every request and written almost
  // never: it is held in memory while the store's announcements tell of
  // every write by any process.
  std::shared_ptr<setup::RecordMemo> memo = p.setup_repo->memo();
  p.session.policy->Refresh(ctx::Background());
  built.runtime = std::make_unique<ServerRuntime>(parts, *p.st, *p.activity, shared_api);
  if (p.network) {
    built.runtime->ServeNetwork(std::move(p.network), p.management->service->Clients());
  }
  ListenForAnnouncements(p, std::move(memo), *built.runtime);
  // The pharmacy's logo is kept current in the background.
  AddLogoCycle(p);
  built.runtime->Run(std::move(p.cycles));
  return built;
}

}  // namespace kalvento::app::wiring
