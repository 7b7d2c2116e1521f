#pragma once

// What the runtime's tests share: a timer factory the test fires by
// hand (no sleeps), a temporary directory, and file contents and modes.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/cycles/cycles.h"

namespace kalvento::app::apptest {

// Every wait a cycle asks for, in order; the test fires the pending one.
class ManualTimers {
 public:
  cycles::TimerFactory Factory() {
    return [this](std::chrono::nanoseconds d) -> std::unique_ptr<cycles::Timer> {
      sync::MutexLock lock(mu_);
      requested_.push_back(d);
      cv_.NotifyAll();
      return std::make_unique<Manual>(this, requested_.size());
    };
  }

  // Blocks until the cycle has asked for n waits; their durations.
  std::vector<std::chrono::nanoseconds> AwaitRequests(std::size_t n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return requested_.size() >= n; });
    return requested_;
  }
  // Fires the wait with the given number (1 = the first asked for).
  void Fire(std::size_t n) {
    sync::MutexLock lock(mu_);
    fired_ = std::max(fired_, n);
    cv_.NotifyAll();
  }
  std::size_t Stopped() {
    sync::MutexLock lock(mu_);
    return stopped_;
  }

 private:
  class Manual final : public cycles::Timer {
   public:
    Manual(ManualTimers* owner, std::size_t number) : owner_(owner), number_(number) {}
    bool Wait(const ctx::Context& c) override {
      sync::MutexLock lock(owner_->mu_);
      return !ctx::Wait(c, lock, owner_->cv_,
                        [&]() KV_REQUIRES(owner_->mu_) { return owner_->fired_ >= number_; });
    }
    bool Stop() override {
      sync::MutexLock lock(owner_->mu_);
      ++owner_->stopped_;
      return owner_->fired_ < number_;
    }

   private:
    ManualTimers* owner_;
    std::size_t number_;
  };

  sync::Mutex mu_;
  sync::CondVar cv_;
  std::vector<std::chrono::nanoseconds> requested_ KV_GUARDED_BY(mu_);
  std::size_t fired_ KV_GUARDED_BY(mu_) = 0;
  std::size_t stopped_ KV_GUARDED_BY(mu_) = 0;
};

// The pharmacies a cycle's pass visits: always these, or always a failure
// with that text.
using PharmacyListFunc = std::function<errs::Result<std::vector<tenant::ID>>(const ctx::Context&)>;
inline PharmacyListFunc FixedPharmacies(std::vector<tenant::ID> pharmacies) {
  return [pharmacies = std::move(pharmacies)](const ctx::Context&) {
    return errs::Result<std::vector<tenant::ID>>(pharmacies);
  };
}
inline PharmacyListFunc UnreadablePharmacies(std::string text) {
  return [text = std::move(text)](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
    return errs::Fail(errs::New(text));
  };
}

// A fresh directory under the system's temporary directory, removed after.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-app-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The names of a directory's entries, sorted.
inline std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kalvento::app::apptest
