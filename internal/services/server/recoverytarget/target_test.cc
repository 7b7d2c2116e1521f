#include "internal/services/server/recoverytarget/target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::recoverytarget {
namespace {

const clock::Instant kNow = *clock::ParseRFC3339("2026-03-02T09:15:42.5Z");

class FakeDatabases final : public Databases {
 public:
  errs::Result<std::vector<Found>> List(const ctx::Context& c,
                                        const TargetDSN& maintenance) override {
    asked.push_back("list " + maintenance.text);
    deadlines.push_back(c.Deadline());
    return names;
  }
  errs::Result<void> Check(const ctx::Context& c, const TargetDSN& target,
                           const std::vector<tenant::ID>& scopes) override {
    std::string line = "check " + target.text;
    for (const tenant::ID& scope : scopes) line += " " + scope.String();
    asked.push_back(line);
    deadlines.push_back(c.Deadline());
    if (hold) hold(c);
    if (refusal) return errs::Fail(refusal);
    return {};
  }
  std::vector<Found> names;
  std::vector<std::string> asked;
  // The deadline of each call's context.
  std::vector<std::optional<ctx::SteadyTime>> deadlines;
  errs::Error refusal;
  std::function<void(const ctx::Context&)> hold;
};

class RecoveryTargetTest : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(dir_.c_str(), 0700); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Target Make(std::shared_ptr<const ossl::SecretBytes> key = nullptr) {
    Options o;
    o.databases = databases_;
    o.master_key = key ? key : key_;
    o.folder = folder_;
    o.bound = [this](const ctx::Context&) -> errs::Result<tenant::ID> {
      if (!bound_) return errs::Fail(apperr::New("setup.incomplete"));
      return *tenant::Parse("nord");
    };
    o.now = [] { return kNow; };
    return Target(std::move(o));
  }
  static std::string CodeOf(const errs::Error& err) {
    auto fault = apperr::From(err);
    return fault ? std::string(fault->code().String()) : err.Message();
  }

  const std::string dir_ = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-target-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  const std::string folder_ = dir_ + "/recovery";
  std::shared_ptr<FakeDatabases> databases_ = std::make_shared<FakeDatabases>();
  std::shared_ptr<const ossl::SecretBytes> key_ =
      std::make_shared<const ossl::SecretBytes>(std::string(32, 'k'));
  bool bound_ = true;
  const Database spare_{{"db.example", "kv", "secret-pw"}, "spare"};
  const ctx::Context ctx_ = ctx::Background();
};

TEST_F(RecoveryTargetTest, DiscoveryAsksTheMaintenanceDatabase) {
  databases_->names = {{"kalvento", "live"}, {"spare", ""}};
  Target target = Make();
  auto found = target.Discover(ctx_, spare_.connection);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, (std::vector<Found>{{"kalvento", "live"}, {"spare", ""}}));
  ASSERT_EQ(databases_->asked.size(), 1u);
  EXPECT_TRUE(databases_->asked[0].starts_with("list postgres://kv:secret-pw@db.example"))
      << databases_->asked[0];
  EXPECT_NE(databases_->asked[0].find("/postgres"), std::string::npos);
  // The connection string's text forms never show it.
  std::ostringstream printed;
  printed << TargetDSN("postgres://kv:secret-pw@db.example/postgres");
  EXPECT_EQ(printed.str(), "recovery target connection (redacted)");
}

TEST_F(RecoveryTargetTest, EveryCallOfTheDatabaseServerEndsWithinTheLimit) {
  Target target = Make();
  const ctx::SteadyTime before = std::chrono::steady_clock::now();
  ASSERT_TRUE(target.Discover(ctx_, spare_.connection));
  ASSERT_TRUE(target.Probe(ctx_, spare_, true));
  ASSERT_TRUE(target.Save(ctx_, spare_, true));
  const ctx::SteadyTime after = std::chrono::steady_clock::now();
  ASSERT_EQ(databases_->deadlines.size(), 3u);
  for (const std::optional<ctx::SteadyTime>& deadline : databases_->deadlines) {
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GE(*deadline, before + kOperationLimit);
    EXPECT_LE(*deadline, after + kOperationLimit);
  }
  // A caller's nearer deadline stays.
  auto [soon, cancel] = ctx::WithTimeout(ctx_, std::chrono::seconds(2));
  ASSERT_TRUE(target.Probe(soon, spare_, true));
  cancel();
  EXPECT_LE(*databases_->deadlines.back(),
            std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

TEST_F(RecoveryTargetTest, RefusalsBeforeAnyDatabaseServerIsAsked) {
  // The failure of a call, or none.
  const auto failure = [](const auto& result) { return result ? errs::Error() : result.error(); };
  struct Case {
    std::string name;
    std::function<errs::Error(Target&)> call;
    std::string code;
  };
  const Case cases[] = {
      {"probing a shared one", [&](Target& t) { return failure(t.Probe(ctx_, spare_, false)); },
       "request.invalid_parameter"},
      {"saving a shared one", [&](Target& t) { return failure(t.Save(ctx_, spare_, false)); },
       "request.invalid_parameter"},
      {"missing values",
       [&](Target& t) {
         return failure(t.Probe(ctx_, Database{{"", "kv", ""}, " "}, true));
       },
       "validation.failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target target = Make();
    const errs::Error refused = c.call(target);
    ASSERT_TRUE(refused);
    EXPECT_EQ(CodeOf(refused), c.code);
  }
  bound_ = false;
  Target unbound = Make();
  EXPECT_EQ(CodeOf(unbound.Discover(ctx_, spare_.connection).error()), "setup.incomplete");
  bound_ = true;
  Target keyless = Make(std::make_shared<const ossl::SecretBytes>(std::string(16, 'k')));
  EXPECT_EQ(CodeOf(keyless.Current(ctx_).error()), "internal.unavailable");
  EXPECT_TRUE(databases_->asked.empty());
}

TEST_F(RecoveryTargetTest, TheSavedTargetIsASealedRecord) {
  Target target = Make();
  auto before = target.Current(ctx_);
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_FALSE(before->configured);

  auto saved = target.Save(ctx_, spare_, true);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_TRUE(saved->configured);
  EXPECT_EQ(saved->database_name, "spare");
  EXPECT_EQ(saved->verified_at, *clock::ParseRFC3339("2026-03-02T09:15:42Z"));
  ASSERT_EQ(databases_->asked.size(), 1u);
  EXPECT_TRUE(databases_->asked[0].ends_with(" __platform__ nord")) << databases_->asked[0];

  const std::string file = folder_ + "/" + std::string(kRecordFile);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sealed.find("secret-pw"), std::string::npos);
  EXPECT_EQ(sealed.find("spare"), std::string::npos);

  auto current = Make().Current(ctx_);
  ASSERT_TRUE(current) << current.error().Message();
  EXPECT_TRUE(current->configured);
  EXPECT_EQ(current->database_name, "spare");
  EXPECT_EQ(current->verified_at, saved->verified_at);

  // Replaced by the next save; a record another key sealed is unreadable.
  ASSERT_TRUE(target.Save(ctx_, Database{spare_.connection, "spare-2"}, true));
  EXPECT_EQ(Make().Current(ctx_)->database_name, "spare-2");
  EXPECT_EQ(CodeOf(Make(std::make_shared<const ossl::SecretBytes>(std::string(32, 'x')))
                       .Current(ctx_)
                       .error()),
            "internal.unavailable");
}

TEST_F(RecoveryTargetTest, ARefusedTargetIsNotRecorded) {
  databases_->refusal = apperr::New("resource.conflict");
  Target target = Make();
  EXPECT_EQ(CodeOf(target.Save(ctx_, spare_, true).error()), "resource.conflict");
  EXPECT_FALSE(target.Current(ctx_)->configured);
}

TEST_F(RecoveryTargetTest, OneSaveAtATime) {
  std::latch inside(1);
  std::latch go_on(1);
  databases_->hold = [&](const ctx::Context&) {
    inside.count_down();
    go_on.wait();
  };
  Target target = Make();
  errs::Result<Status> first = errs::Fail(errs::New("not run"));
  std::jthread saving([&] { first = target.Save(ctx_, spare_, true); });
  inside.wait();
  EXPECT_EQ(CodeOf(target.Save(ctx_, spare_, true).error()), "resource.conflict");
  go_on.count_down();
  saving.join();
  EXPECT_TRUE(first) << first.error().Message();

  // Another process holding the folder's lock is a save in progress too.
  databases_->hold = nullptr;
  const std::string lock = folder_ + "/" + std::string(kLockFile);
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(CodeOf(Make().Save(ctx_, spare_, true).error()), "resource.conflict");
  ::close(fd);
  EXPECT_TRUE(Make().Save(ctx_, spare_, true));
}

}  // namespace
}  // namespace kalvento::recoverytarget
