// Licences: licence files applied to a board's tracker through the
// eye-tracker SDK, each with the tracker's verdict in words.
//
// Threads: the host's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DaqAdaptor;

namespace tavrel::cli {

class Plugin;

struct LicenseFile {
    std::string path;
    std::vector<uint8_t> content;
};

// Reads each file whole; throws CommandError naming a file that cannot be
// read or is empty.
std::vector<LicenseFile> read_license_files(const std::vector<std::string>& paths);

// The SDK's validation result in words: "accepted", "refused: it has been
// tampered with", ...
std::string license_verdict(int validation_result);

// Applies the files to the board's tracker in one call, prints one line per
// file ("Licence lab.lic on board 0: accepted.") and returns how many were
// refused. Throws CommandError when the SDK refuses the call itself.
size_t apply_license_files(Plugin& plugin, const std::string& board, size_t task_id,
                           const std::vector<LicenseFile>& files);

}  // namespace tavrel::cli
