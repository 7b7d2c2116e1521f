#pragma once

// The workstation's own identity: a random seed kept once in the data
// directory, combined with the operating system's installation identity of
// this computer. The same data directory on the same computer always gives
// the same station; a data directory copied to another computer gives
// another one.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/domain/stations/station_id.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::workstation {

// The seed's file name in the data directory.
inline constexpr std::string_view kSeedFileName = "workstation.identity";
// The seed's length on disk: 32 bytes as lower-case hexadecimal digits.
inline constexpr std::size_t kSeedFileBytes = 64;
// Opens every digest of a workstation id: 23 characters and a zero byte.
// Fixed for good: another value would give every workstation a new station.
inline constexpr std::string_view kIdentityLabel{"kalvento-workstation-id\0", 24};
// A workstation id is this prefix and 32 hexadecimal digits.
inline constexpr std::string_view kIdentityPrefix = "client-";

inline const errs::Error kErrNoSystemIdentity =
    errs::New("workstation: the system did not report its installation identity");
inline const errs::Error kErrIdentityUnavailable =
    errs::New("workstation: OS installation identity is unavailable");
inline const errs::Error kErrInvalidIdentityFile = errs::New(
    "workstation: invalid local identity file; restore the original file instead of registering "
    "a new station");
inline const errs::Error kErrInvalidSeed = errs::New("workstation: invalid local identity seed");

// The operating system's installation identity of this computer.
using OSIdentitySource = std::function<errs::Result<std::string>()>;

// The files that hold this computer's installation identity, in the order
// they are asked.
std::span<const std::string> MachineIDFiles();

// The first line, trimmed, of the first of the files that exists and is not
// blank; kErrNoSystemIdentity when none is. A file that exists but cannot be
// read fails with its read error.
errs::Result<std::string> InstallationIDFrom(std::span<const std::string> files);

// InstallationIDFrom(MachineIDFiles()): the default identity source.
errs::Result<std::string> OSInstallationID();

// Creates the seed file when nothing exists at `path` (a link or a
// directory counts as something): 32 secure random bytes as hexadecimal,
// written to a temporary file of the same directory and published by a
// hard link that never overwrites. When another process published first,
// its seed stands and this is success. `before_publish` runs between the
// temporary file's flush and its link (tests force races with it).
errs::Result<void> EnsureWorkstationSeed(const std::string& path,
                                         const std::function<void()>& before_publish = {});

// The workstation id of the data directory's seed (created when missing)
// and the OS identity: "client-" and the first 16 bytes of SHA-256 over the
// label, the seed, a zero byte and the identity as given. A damaged seed is
// never replaced: kErrInvalidIdentityFile or kErrInvalidSeed.
errs::Result<domain::stations::StationID> RuntimeWorkstationID(std::string_view data_dir,
                                                               std::string_view os_identity);

}  // namespace kalvento::workstation
