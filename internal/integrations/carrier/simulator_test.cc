/*
 * Tests the simulated carrier through its public functions: tracking numbers, label fields, faults
 * and serials drawn from several threads. NewSim builds a simulator with a fixed clock and the
 * built-in counter, so serials start at 1 in each one. The PDF is checked twice: its content
 * stream is searched for exact operators and Latin-1 bytes, then qpdf and pdftotext read the whole
 * file, so both tools must be installed.
 */
#include "internal/integrations/carrier/simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "internal/integrations/carrier/carrier_test_support.h"
#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::integrations::carrier {
namespace {

using httpx::servertest::RunCommand;
using httpx::servertest::TempDir;

const tenant::ID kPharmacy = tenant::MustParse("nord");

std::shared_ptr<Simulator> NewSim(FaultFunc fault = nullptr) {
  return NewSimulator(fixtures::FixedClock(), nullptr, std::move(fault)).value();
}

// The content stream between "stream\n" and "\nendstream".
std::string ContentStream(const std::string& pdf) {
  // The first match is the opening keyword of the first stream, and 7 is the length of that
  // keyword with its newline. A missing marker yields an empty string.
  const std::size_t start = pdf.find("stream\n");
  const std::size_t end = pdf.find("\nendstream");
  if (start == std::string::npos || end == std::string::npos) return {};
  return pdf.substr(start + 7, end - start - 7);
}

TEST(CarrierSimulator, TrackingNumbersAndDocument) {
  auto sim = NewSim();
  auto first = sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("A-1"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->tracking, "SIM-000000001-A-1");
  EXPECT_EQ(first->created_at, fixtures::kNow);
  EXPECT_TRUE(first->simulated);
  EXPECT_FALSE(first->unconfirmed);
  EXPECT_TRUE(first->pdf.starts_with("%PDF-"));
  // The document travels inside the label, so no address, file name or content type is filled.
  EXPECT_TRUE(first->url.empty() && first->filename.empty() && first->content_type.empty());
  // The same simulator goes on counting, so the serial is 2 although the order is another one.
  auto second = sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("Z"));
  EXPECT_EQ(second->tracking, "SIM-000000002-Z");

  const std::string stream = ContentStream(first->pdf);
  // The stream opens with an empty text object because the watermark brings its own BT and ET,
  // then sets the colour back to black and reopens the text object.
  EXPECT_TRUE(stream.starts_with(
      "BT\nET 0.92 0.92 0.92 rg BT /F2 44 Tf 0.94 -0.34 0.34 0.94 90 40 Tm (MUSTER) Tj ET 0 0 0 "
      "rg BT\n/F1 13 Tf 1 0 0 1 18 120 Tm (SIMULIERTES VERSANDLABEL) Tj\n"))
      << stream;
  EXPECT_NE(stream.find("/F2 9 Tf 1 0 0 1 18 84 Tm (Bestellung: A-1) Tj"), std::string::npos);
  // The source text is UTF-8 but the stream is Latin-1: the middle dot is the single byte B7.
  EXPECT_NE(stream.find("Versandart: Standard \xB7 Gewicht: 1500 g"), std::string::npos);
  EXPECT_NE(stream.find("(Empf\xE4nger: J\xFCrgen Gro\xDF) Tj"), std::string::npos);
  EXPECT_NE(stream.find("(Lindenallee 4 \\(Hof\\)) Tj"), std::string::npos);
  // The sixth and last detail line sits at 84 - 5 * 13 = 19, directly followed by the closing ET.
  EXPECT_NE(stream.find("/F2 9 Tf 1 0 0 1 18 19 Tm (50667 K\xF6ln) Tj\nET"), std::string::npos);
  EXPECT_NE(first->pdf.find("/MediaBox[0 0 420 150]"), std::string::npos);

  TempDir dir;
  // Binary mode keeps the bytes as they are. The temporary stream closes at the end of this
  // statement, before qpdf opens the file.
  std::ofstream(dir.File("label.pdf"), std::ios::binary) << first->pdf;
  const auto check = RunCommand("qpdf --check " + dir.File("label.pdf"));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  // The slanted watermark runs past the label's lower edge, so the text is
  // read from an area larger than the page.
  const auto text =
      RunCommand("pdftotext -raw -x 0 -y -100 -W 600 -H 400 " + dir.File("label.pdf") + " -");
  EXPECT_EQ(text.exit_code, 0) << text.output;
  for (const char* want : {"SIMULIERTES VERSANDLABEL", "MUSTER", "Bestellung: A-1",
                           "Sendungsnummer: SIM-000000001-A-1", "Empfänger: Jürgen Groß"}) {
    EXPECT_NE(text.output.find(want), std::string::npos) << want << "\n" << text.output;
  }
}

TEST(CarrierSimulator, WithoutRecipientThreeDetailLines) {
  auto label =
      NewSim()->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("A-1", false));
  ASSERT_TRUE(label);
  const std::string stream = ContentStream(label->pdf);
  // The third and last detail line sits at 84 - 2 * 13 = 58.
  EXPECT_NE(stream.find("18 58 Tm (Versandart"), std::string::npos);
  EXPECT_EQ(stream.find("Empf"), std::string::npos);
  // A standard order may lack the recipient; for express the request check refuses it before a
  // label is built.
  auto express = fixtures::ExpressRequest();
  express.has_recipient = false;
  EXPECT_EQ(NewSim()->CreateLabel(ctx::Background(), kPharmacy, express).error().Message(),
            "carrier: an express shipment needs the recipient's address");
}

TEST(CarrierSimulator, Faults) {
  struct Case {
    Fault fault;
    bool refused;
    bool tracking;
    bool pdf;
    std::string url;
    bool unconfirmed;
  };
  // The last row is a value outside the enum: it takes the path of no fault and gets a tracking
  // number and a PDF.
  const Case cases[] = {
      {Fault::kNone, false, true, true, "", false},
      {Fault::kRefused, true, false, false, "", false},
      {Fault::kAnswerLost, false, false, false, "", true},
      {Fault::kNoDocument, false, true, false, "", false},
      {Fault::kUnprintableDocument, false, true, false, "", false},
      {Fault::kDocumentElsewhere, false, true, false,
       "https://simulated-carrier.invalid/labels/SIM-000000001-F.pdf", false},
      {static_cast<Fault>(9), false, true, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.fault));
    // A new simulator for each row restarts the counter, which is why the expected URL can name
    // serial 1.
    auto sim = NewSim([&](std::string_view) { return c.fault; });
    auto got = sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("F"));
    if (c.refused) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(),
                "carrier: the shop refused the request; nothing was created");
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(!got->tracking.empty(), c.tracking);
    EXPECT_EQ(!got->pdf.empty(), c.pdf);
    EXPECT_EQ(got->url, c.url);
    EXPECT_EQ(got->unconfirmed, c.unconfirmed);
    EXPECT_TRUE(got->simulated);
    EXPECT_EQ(got->order, "F");
  }
  // A refusal draws no serial number; a lost answer does.
  int calls = 0;
  // The first call is refused, the second loses its answer and later ones have no fault. Serial 1
  // goes to the lost answer, so the third call shows 2.
  auto sim = NewSim([&](std::string_view) {
    return ++calls == 1 ? Fault::kRefused : (calls == 2 ? Fault::kAnswerLost : Fault::kNone);
  });
  for (int i = 0; i < 2; ++i) {
    errs::Discard(sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("G")));
  }
  EXPECT_EQ(
      sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("G"))->tracking,
      "SIM-000000002-G");
  EXPECT_FALSE(NewSimulator(nullptr));
}

TEST(CarrierSimulator, ConcurrentPurchasesGetDistinctSerials) {
  auto sim = NewSim();
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates under them, so no lock is needed.
  std::vector<std::string> tracking(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tracking.size(); ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    threads.emplace_back([&, i] {
      tracking[i] =
          sim->CreateLabel(ctx::Background(), kPharmacy, fixtures::StandardRequest("X"))->tracking;
    });
  }
  for (auto& t : threads) t.join();
  // A set drops duplicates, so equal sizes mean eight different numbers. The order is X
  // throughout, which leaves the serial as the only difference.
  EXPECT_EQ(std::set<std::string>(tracking.begin(), tracking.end()).size(), tracking.size());
}

}  // namespace
}  // namespace kalvento::integrations::carrier
