// Outside input of the release seam: signature agent answers and subject
// names, approver account files, handshake tickets and qualified signature
// values with their certificates are read or refused without crashing, and
// what is accepted keeps its promises (a named signer is never blank, an
// approver account always carries an argon2id hash, a ticket nobody issued
// never verifies, an empty card value never matches).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/domain/qes/qes.h"
#include "internal/integrations/release/agent.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/release/simulated_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace rel = integrations::release;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto answer = rel::ParseAgentAnswer(text)) {
    KV_FUZZ_CHECK(text.size() <= rel::kMaxAgentAnswerBytes, text);
  }
  if (auto name = rel::CommonNameOf(text)) KV_FUZZ_CHECK(!name->empty(), text);
  KV_FUZZ_CHECK(static_cast<bool>(rel::AgentCodeError(text)), text);

  if (auto accounts = rel::ParseSimulatedAccounts(text)) {
    if (auto registry = rel::NewSimulatedRegistry(*accounts)) {
      for (const auto& a : *accounts)
        KV_FUZZ_CHECK(a.password_hash.starts_with("$argon2id$"), text);
    }
  }

  static const auto signer = rel::NewSigner(std::string(32, 'z')).value();
  static const auto handshake = domain::qes::NewHandshake(signer).value();
  const domain::qes::Claims claims{"defektur-release:A-D01", "Erika Muster",
                                   std::chrono::system_clock::now()};
  KV_FUZZ_CHECK(!handshake->Verify(text, claims), text);

  fuzz::Input in(data, size);
  const std::string algorithm(in.Text(32));
  const std::string chain0(in.Text());
  const std::string value(in.Text());
  const std::vector<std::string> chain{chain0};
  if (auto judged = rel::CheckCardValue("payload", algorithm, chain, value)) {
    KV_FUZZ_CHECK(!*judged || !value.empty(), chain0);
  }
  KV_FUZZ_CHECK(!rel::CardSimulatorMatches("payload", value) || rel::LooksSimulated(value), value);
  return 0;
}
