// Developer tool: brings a database into the runtime contract for a runtime
// role, logged in as the schema's owner.
//
//   prepare-database OWNER_DSN RUNTIME_ROLE
//
// Prints the prepared schema's name; a prepared schema is left as it is.

#include <iostream>
#include <string>

#include "internal/platform/ossl/random.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/postgres/store.h"
#include "internal/store/sealing/store_cipher.h"

int main(int argc, char** argv) {
  using namespace kalvento;
  if (argc != 3) {
    std::cerr << "usage: prepare-database OWNER_DSN RUNTIME_ROLE\n";
    return 2;
  }
  auto fail = [](const errs::Error& err) {
    std::cerr << "prepare-database: " << err.Message() << "\n";
    return 1;
  };
  // Preparation seals nothing; the store needs a cipher all the same, so a
  // key of this run alone serves.
  auto key = ossl::RandomBytes(32);
  if (!key) return fail(key.error());
  auto cipher = store::sealing::NewStoreCipher(*key);
  if (!cipher) return fail(cipher.error());
  const ctx::Context c = ctx::Background();
  auto opened =
      store::postgres::Open(c, argv[1], std::move(*cipher), {store::postgres::WithOwnerRuntime()});
  if (!opened) return fail(opened.error());
  std::shared_ptr<store::postgres::Store> st = std::move(*opened);
  auto schema = store::postgres::Preparation(*st).PrepareRuntime(c, argv[2]);
  auto closed = st->Close();
  if (!schema) return fail(schema.error());
  if (!closed) return fail(closed.error());
  std::cout << *schema << "\n";
  return 0;
}
