/*
 * Turns the queues a local print service lists into printer descriptors. A device URI is split
 * into scheme, host and query, and a uuid in its query becomes a capability word beside the
 * transport, path and default media. The id is hashed from the device URI and the name alone, so
 * it holds while state, description or media change. Find asks the source once and builds from
 * that answer both the sorted printers and the map from id to queue; Discover passes on just the
 * printers.
 */
#include "devices/printer/local_queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "devices/printer/cups.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The result is a view into text. "/printers/Label/" gives "printers/Label"; "/" gives an empty
// view, on which QueuePath falls back to the name.
std::string_view TrimSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The queue's resource path as its capability names it.
std::string QueuePath(const LocalQueue& q) {
  const std::string_view path = TrimSlashes(textfold::TrimSpace(q.resource_path));
  return path.empty() ? "printers/" + q.name : std::string(path);
}

// The device URI and the name, trimmed and in lower case.
std::string Identity(const LocalQueue& q) {
  const std::string uri = textfold::Lower(textfold::TrimSpace(q.device_uri));
  const std::string name = textfold::Lower(textfold::TrimSpace(q.name));
  // The name takes part so that two queues sending to one device get different ids; the line feed
  // keeps the two parts apart.
  return uri.empty() ? name : uri + "\n" + name;
}

std::vector<std::string> CapabilityWords(const LocalQueue& q) {
  std::vector<std::string> words = {String(q.transport)};
  if (q.transport == LocalTransport::kIPP) words.push_back("rp=" + QueuePath(q));
  if (!q.media.empty()) words.push_back("media-default=" + q.media);
  if (const auto uri = ParseBackendURI(q.device_uri)) {
    if (const auto uuid = uri->UUID()) words.push_back("uuid=" + *uuid);
  }
  // Sorted, so the order of the words does not depend on the order of the tests above.
  std::sort(words.begin(), words.end());
  return words;
}

}  // namespace

std::string String(LocalTransport transport) {
  switch (transport) {
    case LocalTransport::kIPP:
      return "ipp";
    case LocalTransport::kSpooler:
      return "spooler";
  }
  return "unknown";
}

printer::Status LocalQueue::Status() const {
  return printer::Status{
      .state = state, .reasons = reasons, .accepting_jobs = accepting, .model = model};
}

devices::Descriptor LocalQueue::Descriptor() const {
  std::string id = "printer-" + ShortHash("local:" + Identity(*this));
  const std::string_view described = textfold::TrimSpace(description);
  return devices::Descriptor{
      .id = std::move(id),
      .kind = devices::Kind::kPrinter,
      .mode = devices::Mode::kHardware,
      .name = described.empty() ? name : std::string(described),
      .address = address,
      .model = model,
      .capabilities = CapabilityWords(*this),
      .media = media.empty() ? devices::Media{} : ParseMedia(media),
  };
}

std::string PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      // One pass: "%2541" becomes "%41" and is not decoded again. Together with the loop's own
      // step, i moves past all three characters.
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<BackendURI> ParseBackendURI(std::string_view uri) {
  uri = textfold::TrimSpace(uri);
  const std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  BackendURI out;
  out.scheme = textfold::Lower(uri.substr(0, sep));
  std::string_view rest = uri.substr(sep + 3);
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  out.host = PercentDecode(rest.substr(0, rest.find('/')));
  return out;
}

std::optional<std::string> BackendURI::UUID() const {
  std::string_view rest = query;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // The key matches in any case, and the first match decides, even with an empty value.
    if (textfold::Lower(item).starts_with("uuid=")) {
      return textfold::Lower(textfold::TrimSpace(PercentDecode(item.substr(5))));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::vector<devices::Descriptor> DescriptorsOf(const std::vector<LocalQueue>& queues) {
  std::vector<devices::Descriptor> out;
  for (const LocalQueue& q : queues) {
    if (textfold::TrimSpace(q.name).empty()) continue;
    out.push_back(q.Descriptor());
  }
  // The id breaks ties because std::sort does not keep equal elements in their order.
  std::sort(out.begin(), out.end(), [](const devices::Descriptor& a, const devices::Descriptor& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return out;
}

FoundResult LocalQueueDiscoverer::Find(const ctx::Context& c) {
  FoundResult out;
  if (!source_) {
    out.error = kErrNoLocalPrintService;
    return out;
  }
  auto queues = source_->Queues(c);
  if (!queues) {
    out.error = errs::Errorf("printer: local queues: %w", queues.error());
    return out;
  }
  out.found.printers = DescriptorsOf(*queues);
  // Queues with the same id share one entry, which the last of them fills, while printers keeps a
  // descriptor for each named one.
  for (const LocalQueue& q : *queues) out.found.queues[q.Descriptor().id] = q;
  return out;
}

errs::Result<std::vector<devices::Descriptor>> LocalQueueDiscoverer::Discover(
    const ctx::Context& c) {
  FoundResult r = Find(c);
  if (r.error) return errs::Fail(r.error);
  return std::move(r.found.printers);
}

}  // namespace kalvento::devices::printer
