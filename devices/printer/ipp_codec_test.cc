/*
 * Checks the IPP codec in both directions, with no network involved. Requests are compared with
 * fixed hex dumps and then read back by the package's own decoder, which works because a request
 * has the same layout as a response, with the operation where the status would be. Hand-built
 * responses exercise the decoder's failures, its value limit and the typed readers, and a table
 * fixes how status codes become errors. A decoded message holds views, so the bytes behind it must
 * stay alive while it is read.
 */
#include "devices/printer/ipp_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/printer/ipp_test_support.h"

namespace kalvento::devices::printer {
namespace ipp_codec_test {

using ipptest::Hex;
using ipptest::Response;

// Both the text and its length of 34 bytes are part of the expected dumps, so changing it means
// redoing the three requests that take a printer URI.
constexpr std::string_view kURI = "ipp://127.0.0.1:631/printers/Label";

// Request bytes written out by hand from the wire format.
TEST(IppCodec, FourRequestsByteForByte) {
  EXPECT_EQ(Hex(EncodeGetPrinterAttributes(kURI, 1)),
            "0200000b0000000101470012617474726962757465732d6368617273657400057574662d3848001b6174"
            "747269627574"
            "65732d6e61747572616c2d6c616e67756167650002656e45000b7072696e7465722d7572690022697070"
            "3a2f2f313237"
            "2e302e302e313a3633312f7072696e746572732f4c6162656c4400147265717565737465642d61747472"
            "696275746573"
            "000d7072696e7465722d737461746544000000157072696e7465722d73746174652d726561736f6e7344"
            "000000157072"
            "696e7465722d73746174652d6d65737361676544000000197072696e7465722d69732d61636365707469"
            "6e672d6a6f62"
            "7344000000167072696e7465722d6d616b652d616e642d6d6f64656c440000000c7072696e7465722d6e"
            "616d65440000"
            "000f6d656469612d737570706f72746564440000000d6d656469612d64656661756c74440000000b6d65"
            "6469612d7265"
            "61647944000000177072696e742d7363616c696e672d737570706f7274656403");

  // Fills the optional fields so that the dump covers them. The fit policy is set although the
  // encoder does not send it: if it ever reached the request, the bytes would differ.
  const Job job{.name = "Etikett",
                .document = "%PDF-1.7 doc",
                .format = "application/pdf",
                .copies = 2,
                .media = "iso_a4_210x297mm",
                .duplex = true,
                .orientation = Orientation::kLandscape,
                .scaling = Scaling::kFit,
                .fit = {.enabled = true, .min_scale = 0.5}};
  // Fit scaling for the local print service is a pair the table in the next test leaves out, so
  // these bytes are what covers it.
  EXPECT_EQ(Hex(EncodePrintJobForTransport(kURI, 2, true, job)),
            "020000020000000201470012617474726962757465732d6368617273657400057574662d3848001b6174"
            "747269627574"
            "65732d6e61747572616c2d6c616e67756167650002656e45000b7072696e7465722d7572690022697070"
            "3a2f2f313237"
            "2e302e302e313a3633312f7072696e746572732f4c6162656c4200086a6f622d6e616d6500074574696b"
            "65747449000f"
            "646f63756d656e742d666f726d6174000f6170706c69636174696f6e2f70646602210006636f70696573"
            "000400000002"
            "4400057369646573001374776f2d73696465642d6c6f6e672d656467654400056d65646961001069736f"
            "5f61345f3231"
            "30783239376d6d2300156f7269656e746174696f6e2d72657175657374656400040000000444000d7072"
            "696e742d7363"
            "616c696e67000366697422000b6669742d746f2d7061676500010103255044462d312e3720646f63");

  EXPECT_EQ(Hex(EncodeGetJobAttributes(kURI, 3, 42)),
            "020000090000000301470012617474726962757465732d6368617273657400057574662d3848001b6174"
            "747269627574"
            "65732d6e61747572616c2d6c616e67756167650002656e45000b7072696e7465722d7572690022697070"
            "3a2f2f313237"
            "2e302e302e313a3633312f7072696e746572732f4c6162656c2100066a6f622d696400040000002a4400"
            "147265717565"
            "737465642d6174747269627574657300096a6f622d737461746544000000116a6f622d73746174652d72"
            "6561736f6e73"
            "44000000116a6f622d73746174652d6d65737361676544000000066a6f622d696403");

  EXPECT_EQ(Hex(EncodeCUPSGetPrinters(4)),
            "020040020000000401470012617474726962757465732d6368617273657400057574662d3848001b6174"
            "747269627574"
            "65732d6e61747572616c2d6c616e67756167650002656e4400147265717565737465642d617474726962"
            "75746573000c"
            "7072696e7465722d6e616d65440000000c7072696e7465722d696e666f44000000107072696e7465722d"
            "6c6f63617469"
            "6f6e44000000167072696e7465722d6d616b652d616e642d6d6f64656c440000000d7072696e7465722d"
            "737461746544"
            "000000157072696e7465722d73746174652d726561736f6e7344000000197072696e7465722d69732d61"
            "636365707469"
            "6e672d6a6f627344000000157072696e7465722d7572692d737570706f72746564440000000a64657669"
            "63652d757269"
            "440000000d6d656469612d64656661756c7403");
}

// The attribute names of a Print-Job request's job group, read back through
// the decoder.
std::vector<std::string> JobGroupNames(const std::string& request) {
  auto decoded = DecodeIPP(request);
  // ASSERT cannot be used in a function that returns a value. After a failed decode the empty list
  // makes the caller's comparison fail too.
  EXPECT_TRUE(decoded) << decoded.error().Message();
  std::vector<std::string> names;
  if (!decoded) return names;
  // All groups are walked, the operation group included, so the result begins with charset,
  // language and printer-uri, and the callers' expected lists must carry those three names.
  for (const IPPGroup& g : decoded->groups) {
    for (const IPPAttribute& a : g.attributes) names.push_back(a.name);
  }
  return names;
}

TEST(IppCodec, PrintJobLeavesOutWhatTheJobDoesNotSet) {
  // Media, duplex, orientation and scaling are left at their defaults. Copies and sides are still
  // sent, as 1 and one-sided, while the other attributes stay out of the request.
  const Job plain{.name = "Kalvento", .document = "doc", .format = "application/pdf", .copies = 1};
  const std::vector<std::string> head = {"attributes-charset", "attributes-natural-language",
                                         "printer-uri"};
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_EQ(JobGroupNames(EncodePrintJobForTransport(kURI, 1, true, plain)),
            with({"job-name", "document-format", "copies", "sides"}));

  struct Case {
    Scaling scaling;
    bool local;
    std::vector<std::string> tail;
  };
  // Scaling and the local flag together decide the tail: kNone gives print-scaling plus
  // fit-to-page for the local service, but print-scaling alone elsewhere. kAutoFit gets no
  // fit-to-page even locally.
  const Case cases[] = {
      {Scaling::kAutoFit, true, {"print-scaling"}},
      {Scaling::kFit, false, {"print-scaling"}},
      {Scaling::kNone, true, {"print-scaling", "fit-to-page"}},
      {Scaling::kNone, false, {"print-scaling"}},
  };
  for (const Case& c : cases) {
    Job job = plain;
    job.scaling = c.scaling;
    std::vector<std::string> want = {"job-name", "document-format", "copies", "sides"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(JobGroupNames(EncodePrintJobForTransport(kURI, 1, c.local, job)), with(want))
        << static_cast<int>(c.scaling) << " local " << c.local;
  }
  Job none = plain;
  none.scaling = Scaling::kNone;
  // Held in a variable because decoded views into it; handing the temporary to DecodeIPP would not
  // compile, as that overload is deleted.
  const std::string encoded = EncodePrintJobForTransport(kURI, 1, true, none);
  auto decoded = DecodeIPP(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(Hex(decoded->Lookup("fit-to-page")->values.at(0).data), "00");
  EXPECT_EQ(decoded->data, "doc");
  EXPECT_EQ(decoded->Integer("copies"), 1);
  EXPECT_EQ(decoded->Text("sides"), "one-sided");
}

TEST(IppCodec, DecodeFailures) {
  // The header alone is 8 bytes: version, status and request id. bytes() returns what was written
  // without an end tag and End() adds one, so this is also a message whose end tag is missing.
  const std::string header = Response(0, 7).bytes();
  struct Case {
    std::string name;
    std::string message;
    std::string text;
  };
  // In the name row all five name bytes are present, but one byte is left where the two-byte value
  // length belongs, and that counts as a name running past the message. In the last row the name
  // fits, but 9 value bytes are claimed and 3 remain. The explicit size 9 keeps zero bytes in the
  // string, and the split literals stop letters such as a and b from joining the hex escape before
  // them.
  const std::vector<Case> cases = {
      {"seven bytes", header.substr(0, 7),
       "printer: malformed response: 7 bytes is shorter than an IPP header"},
      {"no end tag", header,
       "printer: malformed response: attributes end without an end-of-attributes tag"},
      {"end tag missing after a group", Response().Tag(1).Text("a", "b").bytes(),
       "printer: malformed response: attributes end without an end-of-attributes tag"},
      {"value before group", Response().Text("a", "b").End(),
       "printer: malformed response: attribute with tag 0x41 before any group"},
      {"truncated name length", Response().Tag(1).Raw("\x41\x00").bytes(),
       "printer: malformed response: truncated attribute name length"},
      {"name past the end",
       Response()
           .Tag(1)
           .Raw(std::string("\x41\x00\x05"
                            "abcde\x00",
                            9))
           .bytes(),
       "printer: malformed response: attribute name of 5 bytes runs past the message"},
      {"value past the end",
       Response()
           .Tag(1)
           .Raw(std::string("\x41\x00\x01"
                            "a\x00\x09"
                            "abc",
                            9))
           .bytes(),
       "printer: malformed response: attribute \"a\" claims 9 value bytes, 3 remain"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeIPP(c.message);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_TRUE(errs::Is(decoded.error(), kErrMalformedResponse)) << c.name;
    EXPECT_EQ(decoded.error().Message(), c.text) << c.name;
  }
}

TEST(IppCodec, DecodesGroupsAttributesAndValues) {
  // A response without groups is valid. The request id 0xfffffffe is read as signed, giving -2,
  // and the bytes after the end tag come back as data.
  const std::string empty_bytes = Response(0x0507, 0xfffffffe).End() + "rest";
  auto empty = DecodeIPP(empty_bytes);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->groups.empty());
  EXPECT_EQ(empty->status, 0x0507);
  EXPECT_EQ(empty->request_id, -2);
  EXPECT_EQ(empty->data, "rest");

  // An empty name adds a value to the attribute before it, so both media names land in one
  // attribute. This does not reach across groups: after tag 0x04 there is nothing to extend yet,
  // so orphan becomes an attribute with an empty name instead of a third media value.
  const std::string bytes = Response()
                                .Tag(0x05)
                                .Value(0x44, "media-supported", "iso_a4_210x297mm")
                                .Value(0x44, "", "oe_label_62x100mm")
                                .Tag(0x04)
                                .Text("", "orphan")
                                .Text("printer-name", "Label")
                                .End();
  auto m = DecodeIPP(bytes);
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->groups.size(), 2u);
  EXPECT_EQ(m->groups[0].tag, 0x05);
  ASSERT_EQ(m->groups[0].attributes.size(), 1u);
  EXPECT_EQ(m->Texts("media-supported"),
            (std::vector<std::string>{"iso_a4_210x297mm", "oe_label_62x100mm"}));
  ASSERT_EQ(m->groups[1].attributes.size(), 2u);
  EXPECT_EQ(m->groups[1].attributes[0].name, "");
  EXPECT_EQ(m->groups[1].attributes[0].values.at(0).data, "orphan");
  EXPECT_EQ(m->groups[1].attributes[0].values.at(0).tag, 0x41);
}

TEST(IppCodec, AtMost4096Values) {
  Response r;
  // One named value and 4095 nameless ones from the loop make exactly 4096, the most allowed. The
  // limit counts values: as attributes, this message has just one.
  r.Tag(1).Text("many", "v");
  for (int i = 1; i < kIPPMaxValues; ++i) r.Text("", "v");
  const std::string full = r.End();
  auto ok = DecodeIPP(full);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Texts("many").size(), 4096u);
  // Value 4097 exceeds the limit. This relies on End leaving r open: with an end tag already in
  // the buffer, the new attribute would be trailing data and the message would decode.
  r.Text("other", "v");
  const std::string too_many = r.End();
  auto over = DecodeIPP(too_many);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "printer: malformed response: more than 4096 attributes");
}

TEST(IppCodec, ReadersLookOnlyAtLengths) {
  // Tags and lengths disagree here to show that length decides. The two-byte printer-state reads
  // as 0, not 3, and the four-byte job-id reads as -2 despite its text tag. For booleans, 02 is
  // true because it is one nonzero byte, while 01 01 is false because it is two bytes.
  const std::string bytes = Response()
                                .Tag(1)
                                .Text("status-message", "fine")
                                .Tag(4)
                                .Value(0x23, "printer-state", std::string("\x00\x03", 2))
                                .Value(0x22, "printer-is-accepting-jobs", "\x02")
                                .Value(0x41, "job-id", std::string("\xff\xff\xff\xfe", 4))
                                .Value(0x22, "flag", std::string("\x00", 1))
                                .Value(0x22, "wide", std::string("\x01\x01", 2))
                                .Int("job-id", 9)  // the first of a name wins
                                .End();
  auto m = DecodeIPP(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Integer("printer-state"), 0);
  EXPECT_TRUE(m->Boolean("printer-is-accepting-jobs"));
  EXPECT_EQ(m->Integer("job-id"), -2);
  EXPECT_FALSE(m->Boolean("flag"));
  EXPECT_FALSE(m->Boolean("wide"));
  EXPECT_FALSE(m->Boolean("missing"));
  EXPECT_EQ(m->Integer("missing"), 0);
  EXPECT_EQ(m->Text("missing"), "");
  EXPECT_TRUE(m->Texts("missing").empty());
  EXPECT_EQ(m->StatusMessage(), "fine");
}

TEST(IppCodec, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::string message;
    errs::Error sentinel;  // absent: success
    std::string text;
  };
  // The rows sit at the edges: 0x00ff is still success, 0x0100 is not, and 0x0400 and 0x04ff are
  // both rejections. Among the 0x05 codes, 0x0502, 0x0506 and 0x0507 mean offline, 0x0504 and
  // 0x0505 stopped, and 0x0500 and 0x0508 malformed. The message is trimmed first, so a single
  // space reads like no message and gives the "IPP status" form.
  const std::vector<Case> cases = {
      {0x0000, "", {}, ""},
      {0x0001, "ok", {}, ""},
      {0x00ff, "", {}, ""},
      {0x0100, "", kErrMalformedResponse, "printer: malformed response: IPP status 0x0100"},
      {0x0300, "moved", kErrMalformedResponse, "printer: malformed response: moved (IPP 0x0300)"},
      {0x0400, "  Not Found  ", kErrJobRejected, "printer: job rejected: Not Found (IPP 0x0400)"},
      {0x04ff, "", kErrJobRejected, "printer: job rejected: IPP status 0x04ff"},
      {0x0500, "", kErrMalformedResponse, "printer: malformed response: IPP status 0x0500"},
      {0x0502, "", kErrOffline, "printer: offline: IPP status 0x0502"},
      {0x0506, "not accepting", kErrOffline, "printer: offline: not accepting (IPP 0x0506)"},
      {0x0507, " ", kErrOffline, "printer: offline: IPP status 0x0507"},
      {0x0504, "", kErrStopped, "printer: stopped: IPP status 0x0504"},
      {0x0505, "", kErrStopped, "printer: stopped: IPP status 0x0505"},
      {0x0508, "", kErrMalformedResponse, "printer: malformed response: IPP status 0x0508"},
  };
  for (const Case& c : cases) {
    const errs::Error err = IPPStatusError(c.status, c.message);
    // A row without a sentinel is a success, where even a message such as "ok" must not produce an
    // error.
    if (!c.sentinel) {
      EXPECT_FALSE(err) << c.status;
      continue;
    }
    ASSERT_TRUE(err) << c.status;
    EXPECT_TRUE(errs::Is(err, c.sentinel)) << c.status;
    EXPECT_EQ(err.Message(), c.text);
  }
}

}  // namespace ipp_codec_test
}  // namespace kalvento::devices::printer
