#pragma once

// What the composition root is started with besides the configuration.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agentkit/diagnostics/runtime.h"
#include "internal/domain/weighing/record.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/standins/stand_ins.h"
#include "internal/services/startup/config.h"
#include "internal/store/postgres/listener.h"
#include "internal/store/store.h"

namespace kalvento::networkpairing {
struct Device;
}  // namespace kalvento::networkpairing
namespace kalvento::networkhardware {
class Bound;
}

namespace kalvento::app::wiring {

struct Options {
  startup::Config config{};
  std::optional<logx::Logger> logger{};  // the process default when absent
  // The window talks to the handler in-process, without a socket.
  bool socketless_native = false;
  // Hold the runtime-owner lock of the database (a native server always
  // does): a server that serves clients and runs the cycles must be the
  // only one on its database.
  bool own_runtime = false;
  // The weighing orders behind patient labels and drawn prescriptions in
  // place of the shop's; tests only.
  std::shared_ptr<const domain::weighing::OrderSource> label_orders{};
  // The system's installation identity behind the workstation's station
  // (desktop only); the machine id of this computer when empty.
  std::function<errs::Result<std::string>()> workstation_machine_id{};
  // Tests only: wraps the opened store before anything uses it.
  std::function<std::shared_ptr<store::Store>(std::shared_ptr<store::Store>)> wrap_store{};
  // The outside services' stand-ins on this machine; absent: the ones the
  // environment names (standins::StandInsFromEnvironment), usually none.
  std::optional<standins::StandIns> stand_ins{};
  // The process's crash-report runtime, which the native server's
  // workstation listener reports to; the absent runtime when none.
  agentkit::diagnostics::Runtime diagnostics{};
  // Builds the account-service clients of the network runtime (pairing and
  // the workstations' sign-ins); accounts::Client::New when absent.
  servermanagement::PairingClientBuilder network_account_client{};
  // Tests only: the relay binding of an admitted workstation. The server
  // puts no device broker into service and leaves this empty.
  std::function<std::shared_ptr<networkhardware::Bound>(const tenant::ID&,
                                                        const networkpairing::Device&)>
      network_relay{};
  // Tests only: the sessions' clock (their tokens' times, their idle
  // windows and the first second this process keeps sessions from); the
  // system clock when empty.
  clock::NowFunc session_clock{};
  // Tests only: told of the database's announcements after the runtime has
  // acted on each (its copies trusted, forgotten or untrusted), on the
  // listener's task; a member left empty is not told.
  store::postgres::PlatformEvents heard{};
};

}  // namespace kalvento::app::wiring
