// The command's exit codes and the two kinds of failure that map onto them.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrel::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,      // the plug-in, the device or a file failed
    kExitUsage = 2,        // bad command line; nothing was touched
    kExitStaleData = 3,    // recorded to the end, but a stream stopped: frames without fresh data
    kExitInterrupt = 130,  // SIGINT (Ctrl-C)
    kExitTerminate = 143,  // SIGTERM
};

// A mistake on the command line found by our own checks (CLI11 reports its
// own). Thrown before any file or device is touched.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure of a file, the plug-in or the device that the command reports in
// its own words. Errors of the plug-in itself arrive as daq_error.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavrel::cli
