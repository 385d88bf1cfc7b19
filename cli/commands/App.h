// The command line of `tavrel`: parses it, runs the chosen sub-command and
// turns its outcome into an exit code (see ExitCodes.h), printing errors on
// standard error.
#pragma once

namespace tavrel::cli {

int run_command_line(int argc, const char* const* argv);

}  // namespace tavrel::cli
