#pragma once

// Where the store tests find the test cluster's logins.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace kalvento::store::postgres {

// The URL of a login of the test cluster ("owner", "runtime", "super",
// "bypass"): from its environment variable where there is one (scripts/test
// sets them), else from the cluster script of this checkout; empty when
// neither answers.
inline std::string TestClusterURL(const std::string& role) {
  const char* variable = role == "super"     ? "KALVENTO_TEST_SUPER_DATABASE_URL"
                         : role == "runtime" ? "KALVENTO_TEST_RUNTIME_DATABASE_URL"
                         : role == "owner"   ? "KALVENTO_TEST_DATABASE_URL"
                                             : nullptr;
  if (const char* url = variable != nullptr ? std::getenv(variable) : nullptr; url && *url) {
    return url;
  }
  // Sources are named relative to the checkout: look upwards from the
  // working folder (a test runs inside the build folder) for this header.
  std::filesystem::path here = __FILE__;
  for (auto dir = std::filesystem::current_path(); here.is_relative(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / here)) here = dir / here;
    if (dir == dir.parent_path()) break;
  }
  const auto script =
      here.parent_path().parent_path().parent_path().parent_path() / "scripts" / "postgres";
  const std::string command = "bash '" + script.string() + "' url " + role + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 256> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe.get()) != nullptr) out += buf.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace kalvento::store::postgres
