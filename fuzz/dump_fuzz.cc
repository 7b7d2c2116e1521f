// The dump reader: any file is inspected or refused, and a file that
// inspects cleanly restores into an empty store with the same manifest.
// When the mode byte asks for it, the trailer's digest is replaced by the
// true digest of the lines before it, so mutated files get past the
// integrity check and reach the checks behind it.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/dump_digest.h"
#include "fuzz/fuzz_support.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::fuzz {
namespace {

// A store whose transactions take raw rows and keep nothing.
class RawStore : public store::Store, public store::RawRows {
 public:
  errs::Result<void> Close() override { return {}; }
  store::Documents& Documents() override { return inner_.Documents(); }
  errs::Result<void> InTx(const ctx::Context&, const store::TxFunc& fn) override {
    return fn(*this);
  }
  store::Journal& Journal() override { return inner_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context&) override { return {}; }
  store::RawRows* RawRowsLayer() override { return this; }

  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID&, store::RawSink*) override {
    return {};
  }
  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID&,
                               const store::RawFillFunc& fill) override {
    return fill(sink_);
  }

 private:
  class Sink : public store::RawSink {
   public:
    errs::Result<void> Document(const store::RawDocument&) override { return {}; }
    errs::Result<void> Index(const store::RawIndexEntry&) override { return {}; }
    errs::Result<void> JournalRow(const store::RawJournalRow&) override { return {}; }
  };
  store::storetest::MemoryStore inner_;
  Sink sink_;
};

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  std::string file(in.Rest());
  if (mode & 1) file = fuzz::WithTrueDigest(std::move(file));

  std::istringstream stream(file);
  store::dump::StreamInput input(stream);
  auto inspected = store::dump::Inspect(&input);
  if (!inspected) return 0;
  inspected->String();

  std::istringstream again(file);
  store::dump::StreamInput restore_input(again);
  fuzz::RawStore target;
  auto restored = store::dump::Read(ctx::Background(), &restore_input, &target);
  KV_FUZZ_CHECK(restored.has_value(), restored.error().Message());
  KV_FUZZ_CHECK(*restored == *inspected, restored->String() + " :: " + inspected->String());
  return 0;
}
