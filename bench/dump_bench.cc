// What the installation dump costs against PostgreSQL's own tools on the same
// data: dump::Write of every scope to a file against pg_dump -Fc -Z0 of the
// schema, and dump::Read into an empty schema against pg_restore into an
// empty database. The installation holds at least 100 MiB of stored payloads:
// documents of 8 to 32 KiB (half sealed, half plain JSON) with one lookup
// entry each, and a journal, in four scopes, written through the raw import.
// Each benchmark runs both sides as interleaved pairs (bench/common/compare.h,
// one run of each tool a block, at least five repetitions) and prints the
// median ratio of their times with its spread, their throughput over the
// stored payload bytes from the median times, and the growth of this
// process's peak heap during our side (peak_MiB), which must not grow with
// the installation: run it with DUMP_BENCH_MIB=25 and =200 to compare sizes
// (default 100).
//
//   KALVENTO_TEST_DATABASE_URL=postgres://... KALVENTO_TEST_SUPER_DATABASE_URL=... dump_bench
//
// pg_dump and pg_restore run as the superuser (the tables force row-level
// security on their owner). Our dump is not compressed, so pg_dump writes
// its custom format uncompressed too (-Z0; its default would compress it
// by a third and spend the time on that) and syncs the file, as ours is
// synced; both files' sizes are printed. Works in
// a schema and a database of its own and a temporary directory, removed at
// the end. Without the variables it reports that it skips and exits
// successfully.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/compare.h"
#include "bench/common/postgres_peer.h"
#include "bench/scratch_schema.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/dump/write.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/seal_purpose.h"
#include "internal/store/sealing/store_cipher.h"

extern char** environ;

namespace {

using namespace kalvento;  // NOLINT: a bench file, not a library
using Clock = std::chrono::steady_clock;

// The stored payload bytes of the installation: DUMP_BENCH_MIB MiB, 100 by
// default.
std::int64_t TargetBytes() {
  const char* mib = std::getenv("DUMP_BENCH_MIB");
  const long long n = mib != nullptr ? std::atoll(mib) : 0;
  return std::int64_t{n > 0 ? n : 100} << 20;
}

// The heap bytes in use, sampled every millisecond while it lives; Peak is
// the highest reading above the one at the start, in MiB. Freed memory that
// the allocator keeps would hide growth from the resident size, so the
// allocator's own count is read.
class HeapPeak {
 public:
  HeapPeak() : base_(InUse()), peak_(base_) {
    sampler_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const std::size_t now = InUse();
        if (now > peak_.load()) peak_.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  double Peak() {
    sampler_ = std::jthread();
    const std::size_t now = InUse();
    if (now > peak_.load()) peak_.store(now);
    return static_cast<double>(peak_.load() - base_) / (1 << 20);
  }

 private:
  static std::size_t InUse() { return mallinfo2().uordblks; }

  std::size_t base_;
  std::atomic<std::size_t> peak_;
  std::jthread sampler_;
};
constexpr std::size_t kMinPayload = 8 << 10;
constexpr std::size_t kMaxPayload = 32 << 10;
constexpr int kJournalPerScope = 200;
const char* const kPgBin = "/usr/lib/postgresql/15/bin/";

std::vector<tenant::ID> Scopes() {
  return {tenant::Platform(), tenant::MustParse("nord"), tenant::MustParse("sued"),
          tenant::MustParse("west")};
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double MiB(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

struct Env {
  std::string owner_url;
  pg::ConnConfig super;
  std::string schema;          // the seeded installation
  std::string restore_schema;  // dump::Read's target
  std::string restore_db;      // pg_restore's target
  std::string dir;             // the files
  std::shared_ptr<const store::Cipher> cipher;
  std::shared_ptr<store::postgres::Store> store;
  std::int64_t stored_bytes = 0;  // payloads as stored, documents and journal
  std::int64_t documents = 0;
  bench::Options base;  // program, cores and where the server runs
};

// A migrated store on the schema of the owner login, made from its parts as
// the server's own login checks do not matter here.
errs::Result<std::shared_ptr<store::postgres::Store>> StoreOn(const Env& env,
                                                              const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  KV_ASSIGN_OR_RETURN(pg::ConnConfig config, pg::ConnConfig::Parse(env.owner_url));
  KV_ASSIGN_OR_RETURN(auto admin, pg::Conn::Connect(ctx, config));
  KV_TRY(admin->Exec(ctx, "CREATE SCHEMA " + schema));
  config.Set("options", "-c search_path=" + schema);
  KV_ASSIGN_OR_RETURN(auto pool, pg::Pool::New(ctx, config));
  auto db = std::make_unique<store::postgres::internal::Database>(std::move(pool), env.cipher,
                                                                  store::postgres::Config{});
  auto store = store::postgres::internal::StoreAccess::NewRoot(std::move(db));
  KV_TRY(store->Migrate(ctx));
  return store;
}

errs::Result<void> OwnerExec(const Env& env, const std::string& sql) {
  KV_ASSIGN_OR_RETURN(pg::ConnConfig config, pg::ConnConfig::Parse(env.owner_url));
  KV_ASSIGN_OR_RETURN(auto conn, pg::Conn::Connect(ctx::Background(), config));
  KV_TRY(conn->Exec(ctx::Background(), sql));
  return {};
}

errs::Result<void> SuperExec(const Env& env, const std::string& sql) {
  KV_ASSIGN_OR_RETURN(auto conn, pg::Conn::Connect(ctx::Background(), env.super));
  KV_TRY(conn->Exec(ctx::Background(), sql));
  return {};
}

// Runs one of the server's client programs as the superuser, without a
// shell; the password travels in the child's environment, never on its
// command line. Settings of the caller's PG* variables are not passed on.
bool RunPgTool(const Env& env, const std::string& tool, std::vector<std::string> args) {
  std::vector<std::string> argv = {kPgBin + tool,         "-h", env.super.Get("host"), "-p",
                                   env.super.Get("port"), "-U", env.super.Get("user")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PG", 2) != 0) envs.emplace_back(*e);
  }
  envs.push_back("PGPASSWORD=" + env.super.Get("password"));
  envs.push_back("PGSSLMODE=disable");
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) {
    std::fprintf(stderr, "dump_bench: cannot start %s\n", argv[0].c_str());
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "dump_bench: %s failed\n", argv[0].c_str());
    return false;
  }
  return true;
}

// Random bytes in a JSON document of about the given length.
std::string JsonPayload(std::mt19937_64& random, std::size_t length) {
  std::string bytes(length * 3 / 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t r = random();
    std::memcpy(bytes.data() + i, &r, std::min<std::size_t>(8, bytes.size() - i));
  }
  return R"({"blob":")" + encoding::kStdBase64.Encode(bytes) + "\"}";
}

// Fills one scope through the raw import: documents up to its share of the
// target size, alternately sealed ("batches") and plain ("products"), each
// with one lookup token, then a chained journal.
errs::Result<void> SeedScope(Env& env, const tenant::ID& scope, std::int64_t share,
                             std::mt19937_64& random) {
  const store::Collection sealed = *store::ParseCollection("batches");
  const store::Collection plain = *store::ParseCollection("products");
  KV_ASSIGN_OR_RETURN(const store::SealPurpose sealed_purpose,
                      store::SealPurpose::Document(sealed));
  const store::Cipher& cipher = *env.cipher;
  // Counted afresh should the import's transaction run the filler again.
  std::int64_t bytes = 0, documents = 0;
  auto fill = [&](store::RawSink& sink) -> errs::Result<void> {
    const clock::Instant t0 = std::chrono::time_point_cast<std::chrono::microseconds>(clock::Now());
    std::vector<store::RawIndexEntry> index;
    bytes = documents = 0;
    for (int n = 0; bytes < share; ++n) {
      std::uniform_int_distribution<std::size_t> size(kMinPayload, kMaxPayload);
      const std::string id = "doc-" + std::to_string(n);
      const store::Collection& c = n % 2 == 0 ? sealed : plain;
      std::string payload = JsonPayload(random, size(random));
      if (c == sealed) {
        KV_ASSIGN_OR_RETURN(payload, cipher.Seal(scope, sealed_purpose, payload));
      }
      bytes += static_cast<std::int64_t>(payload.size());
      KV_TRY(sink.Document({.collection = c,
                            .id = id,
                            .payload = std::move(payload),
                            .version = 1 + n % 3,
                            .created_at = t0 + std::chrono::microseconds(n),
                            .updated_at = t0 + std::chrono::microseconds(n + 1)}));
      KV_ASSIGN_OR_RETURN(std::string token, cipher.BlindIndex(scope, "order-number", id));
      index.push_back({.collection = c, .id = id, .field = "order-number", .token = token});
      ++documents;
    }
    for (const store::RawIndexEntry& e : index) KV_TRY(sink.Index(e));
    std::string prev(32, '\0');
    for (int seq = 1; seq <= kJournalPerScope; ++seq) {
      KV_ASSIGN_OR_RETURN(std::string payload, cipher.Seal(scope, store::SealPurpose::Journal(),
                                                           JsonPayload(random, 512)));
      KV_ASSIGN_OR_RETURN(std::string ref,
                          cipher.BlindIndex(scope, "journal-ref", "ref-" + std::to_string(seq)));
      std::string hash(32, '\0');
      for (char& ch : hash) ch = static_cast<char>(random());
      bytes += static_cast<std::int64_t>(payload.size());
      KV_TRY(sink.JournalRow({.seq = seq,
                              .ref_token = ref,
                              .payload = std::move(payload),
                              .prev_hash = prev,
                              .hash = hash,
                              .created_at = t0 + std::chrono::milliseconds(seq)}));
      prev = hash;
    }
    return {};
  };
  KV_TRY(env.store->ImportRaw(ctx::Background(), scope, fill));
  env.stored_bytes += bytes;
  env.documents += documents;
  return {};
}

bool Setup(Env& env) {
  auto cipher = store::sealing::NewStoreCipher(std::string(32, 'd'));
  if (!cipher) return false;
  env.cipher = std::move(*cipher);
  auto store = StoreOn(env, env.schema);
  if (!store) {
    std::fprintf(stderr, "dump_bench: set up %s: %s\n", env.schema.c_str(),
                 store.error().Message().c_str());
    return false;
  }
  env.store = *store;
  std::mt19937_64 random(20250307);
  const auto scopes = Scopes();
  const auto t0 = Clock::now();
  for (const tenant::ID& scope : scopes) {
    auto seeded =
        SeedScope(env, scope, TargetBytes() / static_cast<std::int64_t>(scopes.size()) + 1, random);
    if (!seeded) {
      std::fprintf(stderr, "dump_bench: seed %s: %s\n", scope.String().c_str(),
                   seeded.error().Message().c_str());
      return false;
    }
  }
  std::fprintf(stderr, "dump_bench: seeded %.1f MiB in %lld documents in %.1f s\n",
               MiB(env.stored_bytes), static_cast<long long>(env.documents),
               Seconds(Clock::now() - t0));
  return true;
}

std::string DumpFile(const Env& env) { return env.dir + "/installation.dump"; }
std::string PgFile(const Env& env) { return env.dir + "/schema.pgdump"; }

// The figures of one comparison as counters, throughput from the medians.
void Report(benchmark::State& state, const Env& env, const bench::Figures& f, double peak_mib) {
  const double mib = MiB(env.stored_bytes);
  state.SetIterationTime(f.ours_median);
  state.counters["data_MiB"] = mib;
  state.counters["kalvento_MiBps"] = mib / f.ours_median;
  state.counters["pg_MiBps"] = mib / f.peer_median;
  // Above 1: slower than PostgreSQL's tool.
  state.counters["time_ratio"] = f.ratio_median;
  state.counters["ratio_min"] = f.ratio_min;
  state.counters["ratio_max"] = f.ratio_max;
  state.counters["kalvento_file_MiB"] = MiB(FileSize(DumpFile(env)));
  state.counters["pg_file_MiB"] = MiB(FileSize(PgFile(env)));
  state.counters["peak_MiB"] = peak_mib;
}

// Every pair runs each tool once on the whole installation.
bench::Options OptionsFor(const Env& env, const char* name) {
  bench::Options o = env.base;
  o.name = name;
  o.min_pairs = 1;
  o.seconds = 1e-3;
  o.warmup_pairs = 1;
  return o;
}

void Export(benchmark::State& state, Env* env) {
  const std::string ours = DumpFile(*env), theirs = PgFile(*env);
  double peak = 0;
  const bench::Side write{
      .name = "dump.Write", .op = [&]() -> std::string {
        const int fd = open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return "cannot create the dump file";
        HeapPeak heap;
        store::dump::FdOutput out(fd);
        auto written = store::dump::Write(ctx::Background(), &out, env->store.get(), Scopes());
        peak = std::max(peak, heap.Peak());
        const bool synced = fsync(fd) == 0;
        close(fd);
        if (!written) return written.error().Message();
        return synced ? "" : "fsync failed";
      }};
  const bench::Side dump{.name = "pg_dump", .op = [&]() -> std::string {
                           return RunPgTool(*env, "pg_dump",
                                            {"-Fc", "-Z0", "-n", env->schema, "-f", theirs, "-d",
                                             env->super.Get("dbname")})
                                      ? ""
                                      : "pg_dump failed";
                         }};
  for (auto _ : state) {
    const bench::Figures f =
        bench::Compare(OptionsFor(*env, "Export/dump.Write_vs_pg_dump"), write, dump);
    if (!f.ok) {
      state.SkipWithError(f.error.c_str());
      break;
    }
    Report(state, *env, f, peak);
  }
}

void Restore(benchmark::State& state, Env* env) {
  const std::string ours = DumpFile(*env), theirs = PgFile(*env);
  double peak = 0;
  std::shared_ptr<store::postgres::Store> target;
  // Empty targets for both sides, made and dropped outside the timing.
  const bench::Side read{
      .name = "dump.Read",
      .prepare = [&]() -> std::string {
        auto made = StoreOn(*env, env->restore_schema);
        if (!made) return made.error().Message();
        target = *made;
        return "";
      },
      .finish = [&]() -> std::string {
        errs::Discard(target->Close());
        target.reset();
        auto dropped = OwnerExec(*env, "DROP SCHEMA IF EXISTS " + env->restore_schema + " CASCADE");
        return dropped ? "" : dropped.error().Message();
      },
      .op = [&]() -> std::string {
        const int fd = open(ours.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "run the export first: no dump file";
        HeapPeak heap;
        store::dump::FdInput in(fd);
        auto restored = store::dump::Read(ctx::Background(), &in, target.get());
        peak = std::max(peak, heap.Peak());
        close(fd);
        if (!restored) return restored.error().Message();
        return restored->documents == env->documents ? "" : "the restore lost documents";
      }};
  const bench::Side restore{.name = "pg_restore",
                            .prepare = [&]() -> std::string {
                              auto made = SuperExec(*env, "CREATE DATABASE " + env->restore_db);
                              return made ? "" : made.error().Message();
                            },
                            .finish = [&]() -> std::string {
                              auto dropped = SuperExec(*env, "DROP DATABASE IF EXISTS " +
                                                                 env->restore_db + " WITH (FORCE)");
                              return dropped ? "" : dropped.error().Message();
                            },
                            .op = [&]() -> std::string {
                              return RunPgTool(*env, "pg_restore", {"-d", env->restore_db, theirs})
                                         ? ""
                                         : "pg_restore failed";
                            }};
  for (auto _ : state) {
    const bench::Figures f =
        bench::Compare(OptionsFor(*env, "Restore/dump.Read_vs_pg_restore"), read, restore);
    if (!f.ok) {
      state.SkipWithError(f.error.c_str());
      break;
    }
    Report(state, *env, f, peak);
  }
}

void Cleanup(Env& env) {
  if (env.store) errs::Discard(env.store->Close());
  errs::Discard(OwnerExec(env, "DROP SCHEMA IF EXISTS " + env.schema + " CASCADE"));
  errs::Discard(OwnerExec(env, "DROP SCHEMA IF EXISTS " + env.restore_schema + " CASCADE"));
  errs::Discard(SuperExec(env, "DROP DATABASE IF EXISTS " + env.restore_db + " WITH (FORCE)"));
  if (!env.dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(env.dir, ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* owner = std::getenv("KALVENTO_TEST_DATABASE_URL");
  const char* super = std::getenv("KALVENTO_TEST_SUPER_DATABASE_URL");
  if (owner == nullptr || *owner == '\0' || super == nullptr || *super == '\0') {
    std::fprintf(stderr,
                 "dump_bench: KALVENTO_TEST_DATABASE_URL and KALVENTO_TEST_SUPER_DATABASE_URL "
                 "must both be set; skipping\n");
    return 0;
  }
  Env env;
  env.owner_url = owner;
  auto super_config = pg::ConnConfig::Parse(super);
  if (!super_config) {
    std::fprintf(stderr, "dump_bench: superuser URL: %s\n", super_config.error().Message().c_str());
    return 1;
  }
  env.super = *super_config;
  const std::string name = bench::ScratchSchemaName("dumpbench_");
  env.schema = name;
  env.restore_schema = name + "_restored";
  env.restore_db = name;
  char dir[] = "/tmp/kalvento-dump-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::fprintf(stderr, "dump_bench: cannot make a temporary directory\n");
    return 1;
  }
  env.dir = dir;

  env.base.program = "dump_bench";
  env.base.cores = bench::SplitCores();
  if (std::string e = bench::PinThread(env.base.cores.client); !e.empty()) {
    std::fprintf(stderr, "dump_bench: %s\n", e.c_str());
  }
  const bench::PinnedPostgres server(owner, env.base.cores.peer);
  env.base.peer_place = server.place() + "; pg_dump and pg_restore on the client's cores";

  int status = 0;
  if (Setup(env)) {
    benchmark::RegisterBenchmark("Export/dump.Write_vs_pg_dump", Export, &env)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Restore/dump.Read_vs_pg_restore", Restore, &env)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "dump_bench: setting up the installation failed\n");
    status = 1;
  }
  Cleanup(env);
  benchmark::Shutdown();
  return status;
}
