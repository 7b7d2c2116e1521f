/*
 * Builds one key from tenant, collection and id and holds the store's serializer across the whole
 * InTx, retries included; a store without one runs the transaction directly.
 */
#include <string>

#include "internal/store/store.h"

namespace kalvento::store {

errs::Result<void> InSerialTx(const ctx::Context& ctx, Store& st, const tenant::ID& tenant,
                              const Collection& collection, std::string_view id, const TxFunc& fn) {
  auto* serializer = st.SerializerLayer();
  if (serializer == nullptr) return st.InTx(ctx, fn);
  std::string key = tenant.String();
  key += '\n';
  key += collection.String();
  key += '\n';
  key += id;
  return serializer->Serialize(ctx, key, [&] { return st.InTx(ctx, fn); });
}

}  // namespace kalvento::store
