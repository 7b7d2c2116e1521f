#include "cmd/cmdtest/kalvento-stand-ins/print_service.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "internal/platform/errs/errs.h"

namespace kalvento::standins {
namespace {

namespace fs = std::filesystem;
namespace cupsd = devices::printer::cupsdtest;
namespace st = domain::stations;

// The text in single quotes for the shell.
std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The backend behind both queues: every job whole in a file of its own,
// named by the service's job number and the job's title, written under a
// temporary name first so that a reader never sees half a job.
std::string Backend(std::string_view printed) {
  return "#!/bin/sh\n"
         "# Asked without arguments for the devices it offers: none to discover.\n"
         "[ $# -eq 0 ] && exit 0\n"
         "umask 022\n"
         "dir=" +
         ShellQuoted(printed) +
         "/\"$PRINTER\"\n"
         "mkdir -p \"$dir\" || exit 1\n"
         "name=$(printf '%s' \"$3\" | tr -c 'A-Za-z0-9._-' '_')\n"
         "file=$(printf '%s/%04d-%s' \"$dir\" \"$1\" \"${name:-job}\")\n"
         "case $file in *.pdf) ;; *) file=$file.pdf ;; esac\n"
         "if [ $# -ge 6 ]; then cat -- \"$6\"; else cat; fi >\"$file.partial\" || exit 1\n"
         "mv -- \"$file.partial\" \"$file\"\n";
}

}  // namespace

PrintService::PrintService(std::string printed) : printed_(std::move(printed)) {
  fs::create_directories(printed_);
  for (const std::string_view queue : {kLabelQueue, kPaperQueue}) {
    fs::create_directories(fs::path(printed_) / queue);
  }
  // The service's own user must reach its programs and spool: a temporary
  // folder open to it, not the run's folder, which only its owner enters.
  std::string tmpl = (fs::temp_directory_path() / "kalvento-print-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw errs::Panic("stand-ins: no folder for the printers");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);
  const std::string device = "kalvento-jobs:/";
  cupsd::CupsdSetup setup{
      .dir = dir_,
      .port = ports_.port(),
      .socket = "",
      .queues = {{.name = std::string(kLabelQueue),
                  .info = std::string(kLabelQueue),
                  .location = "Rezeptur",
                  .make_model = "Kalvento Etikettendrucker",
                  .device_uri = device,
                  .ppd = cupsd::PassThroughPPD("LABEL.PPD", "Label", "Kalvento Etikettendrucker",
                                               {{"w100h150", "100x150mm", 283.46, 425.20},
                                                {"w62h100", "62x100mm", 175.75, 283.46}})},
                 {.name = std::string(kPaperQueue),
                  .info = std::string(kPaperQueue),
                  .location = "Rezeptur",
                  .make_model = "Kalvento A4",
                  .device_uri = device,
                  .ppd = cupsd::PassThroughPPD("A4.PPD", "A4", "Kalvento A4",
                                               {{"A4", "A4", 595.28, 841.89}})}},
      .backends = {{.scheme = "kalvento-jobs", .script = Backend(printed_)}}};
  auto started = cupsd::CupsdProcess::Start(std::move(setup), std::chrono::seconds(60));
  if (!started) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw errs::Panic("stand-ins: the print service did not start: " + started.error().Message());
  }
  service_ = *std::move(started);
}

PrintService::~PrintService() {
  service_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<PrintedJob> PrintService::Jobs() const {
  std::vector<PrintedJob> jobs;
  for (const std::string_view queue : {kLabelQueue, kPaperQueue}) {
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(printed_) / queue, ec)) {
      const std::string file = entry.path().filename().string();
      // A job still being written keeps its temporary name.
      if (!entry.is_regular_file() || !file.ends_with(".pdf")) continue;
      char head[5] = {};
      std::ifstream(entry.path(), std::ios::binary).read(head, sizeof head);
      jobs.push_back({.queue = std::string(queue),
                      .file = file,
                      .bytes = entry.file_size(ec),
                      .pdf = std::string_view(head, sizeof head) == "%PDF-"});
    }
  }
  // The service numbers its jobs in the order it took them.
  std::sort(jobs.begin(), jobs.end(), [](const PrintedJob& a, const PrintedJob& b) {
    return std::stoul(a.file) < std::stoul(b.file);
  });
  return jobs;
}

st::PrintProfile PrintService::Profile() {
  st::PrintProfile profile;
  profile.default_config.printer = std::string(kPaperQueue);
  profile.documents[st::Document::kLabel] = {.printer = std::string(kLabelQueue)};
  profile.documents[st::Document::kDhl] = {.printer = std::string(kLabelQueue),
                                           .paper = st::PaperSize::kDhl100x150};
  return profile;
}

}  // namespace kalvento::standins
