#include "cmd/kalvento-server-native/command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "internal/version/version.h"

namespace kalvento::servernative {
namespace {

struct Calls {
  std::vector<std::string> log;
  InstallFunc Install(std::string name) {
    return [this, name](std::string_view deployment) -> errs::Result<std::string> {
      log.push_back(name + ":" + std::string(deployment));
      return "/path/" + name;
    };
  }
  StartFunc Start() {
    return [this]() -> errs::Result<void> {
      log.push_back("start");
      return {};
    };
  }
};

TEST(RunCommand, DispatchesEachWord) {
  const version::Info info = version::Current();
  const std::string version_line =
      "Kalvento " + info.version + " (gebaut " + info.build_date + ")\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no word", {}, "", {"start"}},
      {"empty word", {""}, "", {"start"}},
      {"process serial number", {"-psn_0_12345"}, "", {"start"}},
      {"version with blanks", {"  version  "}, version_line, {}},
      {"-v", {"-v"}, version_line, {}},
      {"--version", {"--version"}, version_line, {}},
      {"-version", {"-version", "more"}, version_line, {}},
      {"data dir with extra", {"install-datadir", "extra"}, "/path/dir\n", {"dir:server"}},
      {"config", {" install-config "}, "/path/config\n", {"config:server"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    std::ostringstream out;
    auto r = RunCommand(c.args, out, calls.Install("config"), calls.Install("dir"), calls.Start());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(calls.log, c.calls);
  }
}

TEST(RunCommand, RefusesUnknownWordNamingInstallWords) {
  Calls calls;
  std::ostringstream out;
  auto r =
      RunCommand({{" serve "}}, out, calls.Install("config"), calls.Install("dir"), calls.Start());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().Message(),
      "kalvento: unbekannter Befehl \"serve\" — bekannt sind install-config, install-datadir");
  EXPECT_TRUE(calls.log.empty());
  EXPECT_EQ(out.str(), "");
}

TEST(RunCommand, PassesInstallAndStartFailures) {
  std::ostringstream out;
  const InstallFunc failing = [](std::string_view) -> errs::Result<std::string> {
    return errs::Fail(errs::New("install failed"));
  };
  const StartFunc start = []() -> errs::Result<void> { return errs::Fail(errs::New("no db")); };
  const std::vector<std::string> install{"install-config"};
  auto r = RunCommand(install, out, failing, failing, start);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "install failed");
  auto s = RunCommand({}, out, failing, failing, start);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "no db");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kalvento::servernative
