// The stores step: the one store of the runtime with its in-memory reads,
// and what keeps those reads current once the runtime runs.

#include "app/runtime/demonstration.h"
#include "app/runtime/open_store.h"
#include "app/wiring/handler_parts.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/setup/repository.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/postgres/listener.h"
#include "internal/webui/embed.h"

namespace kalvento::app::wiring {

// Both configuration checks run before anything is written to p, and p.web stays null when the
// bundle is missing.
errs::Result<void> RefuseUnservedStart(HandlerParts& p) {
  if (p.config.Recovery().has_value()) return errs::Fail(bootstrap::kErrRecoveryMaintenance);
  if (p.config.Network().has_value()) return errs::Fail(runtime::kErrNetworkRuntime);
  p.web = webui::Bundle();
  if (p.web == nullptr) {
    return errs::Fail(errs::New("app: the embedded web application is missing"));
  }
  return {};
}

// Builds the store from the inside out: the guarded store, the optional wrapper from the options,
// then the read cache. p.st is replaced at each layer, so a step sees only the layers already in
// place. A failed open returns before p is changed.
errs::Result<void> OpenStores(HandlerParts& p) {
  KV_ASSIGN_OR_RETURN(runtime::StoreLayers layers,
                      runtime::OpenStoreLayers(p.log, p.config, p.options.own_runtime));
  std::shared_ptr<store::blob::Guarded> guarded = std::move(layers.guarded);
  p.backend = layers.backend;
  // The latch and the housekeeping view are taken before the move into p.st, which leaves the
  // local pointer null. p.housekeeping is a plain pointer and owns nothing.
  p.latch = guarded->latch();
  p.housekeeping = &guarded->Housekeeping();
  p.st = std::move(guarded);
  if (p.options.wrap_store) p.st = p.options.wrap_store(std::move(p.st));
  // What every screen reads and hardly anyone writes answers from memory,
  // forgotten on every write this process commits (the change feed) and on
  // the database's announcements of other processes' writes (heard once
  // the runtime runs).
  p.read_cache =
      std::make_shared<repository::readcache::Cache>(repository::readcache::CachedCollections());
  // The tracker is looked up on the store below the cache, so this has to come before p.st is
  // replaced by the cached store.
  if (auto tracker = store::changefeed::FromStore(*p.st)) {
    repository::readcache::Cache::Listen(p.read_cache, *tracker);
  }
  p.st = repository::readcache::CachedStore::Over(std::move(p.st), p.read_cache);
  return {};
}

// The callbacks run after this call has returned, so they hold copies of the shared pointers and
// hooks, not a reference to p. The runtime takes ownership of the listener.
void ListenForAnnouncements(HandlerParts& p, std::shared_ptr<setup::RecordMemo> memo,
                            ServerRuntime& runtime) {
  std::shared_ptr<sessionpolicy::HeldPolicy> policy = p.session.policy;
  const store::postgres::PlatformEvents& heard = p.options.heard;
  store::postgres::Store* backend = p.backend;
  if (backend == nullptr) {
    // Nothing would announce another process's write.
    policy->Untrust();
    return;
  }
  runtime.Listen(std::make_unique<store::postgres::PlatformListener>(
      *backend, store::postgres::PlatformEvents{
                    .on_listening =
                        [memo, policy, read_cache = p.read_cache, heard = heard.on_listening] {
                          // PostgreSQL does not deliver notifications sent while nobody was
                          // listening, so the policy is refreshed here as well. The caller's own
                          // hook runs last, after the process's memory is up to date.
                          memo->Trust(true);
                          read_cache->Trust(true);
                          policy->Refresh(ctx::Background());
                          if (heard) heard();
                        },
                    .on_change =
                        [memo, policy, heard = heard.on_change](std::string_view announced) {
                          using store::postgres::Announces;
                          // The two tests are independent: a written set-up record drops the memo,
                          // a written session policy record drops the policy, and other
                          // announcements only reach the hook.
                          if (Announces(announced, setup::kCollection, setup::kRecordID)) {
                            memo->Forget();
                          }
                          if (Announces(announced, sessionpolicy::kSettingsCollection,
                                        sessionpolicy::kRecordID)) {
                            policy->Forget();
                          }
                          if (heard) heard(announced);
                        },
                    .on_document =
                        [read_cache = p.read_cache, heard = heard.on_document](
                            const store::postgres::AnnouncedDocument& written) {
                          // Only the tenant and the collection are passed on, so the cache is not
                          // told which document changed.
                          read_cache->Announced(written.tenant, written.collection);
                          if (heard) heard(written);
                        },
                    .on_lost =
                        [memo, policy, read_cache = p.read_cache, heard = heard.on_lost] {
                          // Undoes on_listening: without a connection, other processes' writes go
                          // unheard.
                          memo->Trust(false);
                          read_cache->Trust(false);
                          policy->Untrust();
                          if (heard) heard();
                        },
                }));
}

}  // namespace kalvento::app::wiring
