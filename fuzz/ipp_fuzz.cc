// IPP answers from printers and the local print service: decoding never
// reads past the message, keeps every value inside it, gives each attribute
// at least one value, and fails only with the malformed-response failure;
// the readers and the queue listing's reading of printer groups take
// whatever a decoded answer holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/printer/cups.h"
#include "devices/printer/ipp_codec.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace printer = devices::printer;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view all = bytes;
  auto message = printer::DecodeIPP(all);
  if (!message) {
    KV_FUZZ_CHECK(errs::Is(message.error(), printer::kErrMalformedResponse),
                  message.error().Message());
    return 0;
  }
  auto inside = [&](std::string_view v) {
    return v.empty() || (v.data() >= all.data() && v.data() + v.size() <= all.data() + all.size());
  };
  KV_FUZZ_CHECK(inside(message->data), "data outside the message");
  for (const printer::IPPGroup& group : message->groups) {
    KV_FUZZ_CHECK(group.tag < 0x10 && group.tag != printer::kIPPTagEnd, "group tag");
    for (const printer::IPPAttribute& attribute : group.attributes) {
      KV_FUZZ_CHECK(!attribute.values.empty(), attribute.name);
      for (const printer::IPPValue& value : attribute.values) {
        KV_FUZZ_CHECK(value.tag >= 0x10 && inside(value.data), attribute.name);
      }
      (void)message->Texts(attribute.name);
      (void)message->Integer(attribute.name);
      (void)message->Boolean(attribute.name);
    }
    if (auto queue = printer::ReadQueueGroup(group, "127.0.0.1:631")) {
      KV_FUZZ_CHECK(!queue->name.empty() && !queue->resource_path.empty(), queue->name);
      const devices::Descriptor d = queue->Descriptor();
      KV_FUZZ_CHECK(d.id.size() == 20 && d.Validate().has_value(), d.id);
    }
  }
  (void)printer::IPPStatusError(message->status, message->StatusMessage());
  return 0;
}
