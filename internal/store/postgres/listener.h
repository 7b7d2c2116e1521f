#pragma once

// The announcements of platform-document writes, heard from every process
// on the database: each write of a platform document (the set-up record,
// the installation's own records) sends its collection and id on
// kPlatformChannel, committed together with the write. A process that keeps
// such documents in memory listens here and forgets what it holds whenever
// one of them is announced, or whenever it may have missed an announcement.

#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "internal/platform/ctx/ctx.h"

namespace kalvento::store::postgres {

class Store;

// The channel of the announcements; the payload is "<collection>/<id>".
inline constexpr std::string_view kPlatformChannel = "kalvento_platform";

// Whether an announcement names the document `collection`/`id`: a process
// holding one document forgets it only for that document's own writes.
bool Announces(std::string_view announcement, std::string_view collection, std::string_view id);

struct PlatformEvents {
  // Listening (again): announcements made before may have been missed.
  std::function<void()> on_listening;
  // A platform document was written; the payload of the announcement.
  std::function<void(std::string_view)> on_change;
  // The listening connection was lost: nothing is heard until the next
  // on_listening.
  std::function<void()> on_lost;
};

// One connection of its own, outside the store's pool, listening on
// kPlatformChannel from a task of its own; a lost connection is reported and
// made again after a pause. The events run on that task, one at a time.
class PlatformListener {
 public:
  // Starts listening on the store's database with the store's connection
  // settings; the store must outlive the listener.
  PlatformListener(Store& store, PlatformEvents events);
  ~PlatformListener() { Close(); }
  PlatformListener(const PlatformListener&) = delete;
  PlatformListener& operator=(const PlatformListener&) = delete;

  // Stops listening and waits for the task; no event runs afterwards.
  void Close();

 private:
  void Run(std::stop_token stop);

  Store& store_;
  PlatformEvents events_;
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;
  std::jthread task_;
};

}  // namespace kalvento::store::postgres
