// The query and text readers of the API's route families: the data-changes
// cursor, the sorting of list routes, the display name and the production
// date of a batch run. Each accepts only what its rule allows and refuses
// the rest with its fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/system_routes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/utf8/utf8.h"

namespace {

using namespace kalvento;

const std::vector<httpapi::paging::Column<int>>& Columns() {
  static const std::vector<httpapi::paging::Column<int>> columns = {
      {"name", [](const int& a, const int& b) { return a < b; }, nullptr},
      {"expiry", [](const int& a, const int& b) { return a < b; },
       [](const int& v) { return v < 0; }},
  };
  return columns;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  logx::SetDefault(logx::Logger());
  fuzz::Input in(data, size);
  const std::string query(in.Text());

  httpx::Request r;
  r.url.raw_query = query;
  httpx::ResponseRecorder w;
  const std::optional<std::string> cursor = httpapi::ChangeCursor(w, r);
  if (cursor) {
    KV_FUZZ_CHECK(cursor->size() <= 256 && w.code() == 200 && w.body().empty(), query);
  } else {
    KV_FUZZ_CHECK(w.code() == 400, query);
  }

  const auto [values, fault] = urlx::ParseQuery(query);
  errs::Result<httpapi::paging::Sorting> sorting =
      httpapi::paging::ReadSorting<int>(values, Columns());
  if (sorting) {
    KV_FUZZ_CHECK(sorting->key.empty() || sorting->key == "name" || sorting->key == "expiry",
                  query);
    std::vector<int> rows;
    for (char c : std::string(in.Text(32))) rows.push_back(static_cast<signed char>(c));
    const std::vector<int> sorted = httpapi::paging::Sort<int>(rows, *sorting, Columns());
    KV_FUZZ_CHECK(sorted.size() == rows.size(), query);
  }

  const std::string name(in.Rest());
  if (!httpapi::auth::ValidateDisplayName(name)) {
    KV_FUZZ_CHECK(!name.empty() && name.size() <= 128 && utf8::Valid(name), name);
    for (char c : name) {
      const auto b = static_cast<unsigned char>(c);
      KV_FUZZ_CHECK(b >= 0x20 && b != 0x7F, name);
    }
  }

  // A production date is a calendar day of ten characters or a UTC instant.
  static const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  if (httpapi::batch::ParseProductionDate(name, berlin)) {
    KV_FUZZ_CHECK(name.size() == 10 || name.ends_with('Z'), name);
  }
  return 0;
}
