// The command's sub-commands. Each returns the exit code of a finished run
// and throws UsageError, CommandError or the plug-in's daq_error on failure
// (the caller prints the message and maps it to the exit code).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrel::cli {

// Settings shared by the commands that open a board.
struct BoardOptions {
    std::string plugin;  // empty: the plug-in beside the executable
    std::string board = "0";
    // "aligned": frames sampled at their time from the tracker's time stamps
    // (the task's "TimeAlignment" 'On'); "latest": each frame takes the
    // newest data when it is stored ('Off').
    std::string timing = "aligned";
};

struct AcquireOptions : BoardOptions {
    double rate = 1000.0;
    std::string channels = "gaze";
    double seconds = 10.0;  // 0: until Ctrl-C
    std::optional<double> frequency;
    std::optional<std::string> mode;
    std::string calibration_file;  // empty: none
    std::vector<std::string> license_files;  // applied before anything else touches the tracker
    std::string out = "-";
    std::string plot;    // empty: none
    bool force = false;  // replace existing output files
    std::string format = "csv";  // csv, bids, xdf
    std::string metadata;        // metadata file; empty: beside --out
    std::string subject, task, session, run;  // BIDS entities
    std::string messages;        // udp:PORT, udp:ADDRESS:PORT or -; empty: none
};

struct WatchOptions : BoardOptions {
    std::string channels = "gaze";
    double seconds = 0.0;  // 0: until Ctrl-C
    std::optional<double> frequency;
    std::optional<std::string> mode;
};

struct CalibrationOptions : BoardOptions {
    std::string file;
    bool force = false;  // save: replace a file that exists already
};

struct LicenseOptions : BoardOptions {
    std::vector<std::string> files;
};

int run_boards(const std::string& plugin);
int run_acquire(const AcquireOptions& options);
int run_watch(const WatchOptions& options);
int run_calibration_save(const CalibrationOptions& options);
int run_calibration_apply(const CalibrationOptions& options);
int run_license_apply(const LicenseOptions& options);

// The plug-in path the options name, or the default one.
std::string plugin_path(const std::string& option);

}  // namespace tavrel::cli
