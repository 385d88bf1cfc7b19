// Independent readers of what the recorder writes: gzip (the command-line
// tool), libxdf (the XDF reader the EEG tools use), the BIDS community's
// bids-validator, and a plain tab/comma splitter. Linux only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::test {

std::string read_text_file(const std::string& path);
void write_text_file(const std::string& path, const std::string& text);
// The file decompressed by the `gzip` program.
std::string gunzip(const std::string& path);
// What `gzip` decompresses of a file whose end is missing (a killed run's).
std::string gunzip_partial(const std::string& path);

// Lines split at `separator`; "n/a" and "NaN" read as NaN.
std::vector<std::vector<std::string>> split_table(const std::string& text, char separator);
double number_of(const std::string& field);

struct ValidatorReport {
    int exit_code = -1;
    size_t errors = 0;
    size_t warnings = 0;
    std::string error_text;  // the errors' keys and reasons, for a failure message
};
// Runs `bids-validator --json DIR` (the one the build found).
ValidatorReport run_bids_validator(const std::string& dataset);

}  // namespace tavrel::test
