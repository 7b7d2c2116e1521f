#pragma once

// The printers of the pharmacy's workstations, as a print service of their
// own: Debian's cupsd on a loopback port with two queues, "Etiketten" for
// the labels and "Dokumente-A4" for every A4 paper, each keeping every job
// it receives as a PDF file of its own, <folder>/<queue>/<job>-<title>.pdf.
// The service's configuration and spool live in a temporary folder that goes
// with it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/port_test_support.h"
#include "devices/printer/cupsd_process_test_support.h"
#include "internal/domain/stations/print_profile.h"

namespace kalvento::standins {

inline constexpr std::string_view kLabelQueue = "Etiketten";
inline constexpr std::string_view kPaperQueue = "Dokumente-A4";

struct PrintedJob {
  std::string queue;
  // Its file name in the queue's folder; the number is the service's job.
  std::string file;
  std::uintmax_t bytes = 0;
  // Whether the file begins as a PDF does.
  bool pdf = false;
};

class PrintService {
 public:
  // Starts the service; its jobs land under `printed`, which it makes.
  // Throws when the service does not start.
  explicit PrintService(std::string printed);
  ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // Where a print client reaches it: 127.0.0.1 and its port.
  std::string address() const { return service_->address(); }
  const std::string& printed() const { return printed_; }

  // The jobs received so far, in the order the service took them.
  std::vector<PrintedJob> Jobs() const;

  // The labels to the label queue (the shipping label fitted to its
  // 100 x 150 mm paper), every other document to the A4 queue on its
  // default paper.
  static domain::stations::PrintProfile Profile();

 private:
  std::string printed_;
  std::string dir_;
  devices::porttest::ReservedPorts ports_;
  std::unique_ptr<devices::printer::cupsdtest::CupsdProcess> service_;
};

}  // namespace kalvento::standins
