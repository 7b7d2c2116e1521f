#pragma once

// The announcements of platform-document writes, heard from every process
// on the database: each write of a platform document (the set-up record,
// the installation's own records) sends its collection and id on
// kPlatformChannel, committed together with the write. A process that keeps
// such documents in memory listens here and forgets what it holds whenever
// one of them is announced, or whenever it may have missed an announcement.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"

namespace kalvento::store::postgres {

class Store;

// The channel of the announcements; the payload is "<collection>/<id>".
inline constexpr std::string_view kPlatformChannel = "kalvento_platform";
// The channel of the writes of pharmacy documents in the announced
// collections (WithAnnouncedCollections); the payload is
// "<tenant>/<collection>/<id>".
inline constexpr std::string_view kDocumentChannel = "kalvento_documents";

std::string DocumentAnnouncement(const tenant::ID& tenant, std::string_view collection,
                                 std::string_view id);
struct AnnouncedDocument {
  tenant::ID tenant;
  std::string_view collection;
  std::string_view id;
};
// The parts of a payload of kDocumentChannel; nullopt for anything else.
std::optional<AnnouncedDocument> ParseDocumentAnnouncement(std::string_view payload);

// Whether an announcement names the document `collection`/`id`: a process
// holding one document forgets it only for that document's own writes.
bool Announces(std::string_view announcement, std::string_view collection, std::string_view id);

struct PlatformEvents {
  // Listening (again): announcements made before may have been missed.
  std::function<void()> on_listening;
  // A platform document was written; the payload of the announcement.
  std::function<void(std::string_view)> on_change;
  // A pharmacy document of an announced collection was written.
  std::function<void(const AnnouncedDocument&)> on_document;
  // The listening connection was lost: nothing is heard until the next
  // on_listening.
  std::function<void()> on_lost;
};

// One connection of its own, outside the store's pool, listening on
// kPlatformChannel and kDocumentChannel from a task of its own; a lost connection is reported and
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
