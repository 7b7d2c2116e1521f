#pragma once

// A released batch run that can cover an order line, as the room queue and
// the batch coverage both answer it.

#include <cstdint>
#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

struct BatchMatchView {
  std::string batch_production_number;
  std::string storage_location;
  std::string name;
  std::int64_t packages = 0;
  std::int64_t remaining = 0;

  static const jsonx::Fields<BatchMatchView>& JsonFields() {
    using T = BatchMatchView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::batch_production_number>("batchProductionNumber"),
        jsonx::Field<&T::storage_location>("storageLocation"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::packages>("packages"),
        jsonx::Field<&T::remaining>("remaining"),
    };
    return fields;
  }
};

}  // namespace kalvento::httpapi
