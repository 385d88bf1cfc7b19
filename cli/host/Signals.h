// Stop requests by signal: Ctrl-C (SIGINT) and SIGTERM only set a flag that
// the command's loops poll, so that they can stop the task and keep the data.
//
// Threads: install() and the queries on the main thread; the handler runs
// wherever the system delivers the signal and only writes the flag.
#pragma once

namespace tavrel::cli::signals {

// Catches SIGINT and SIGTERM from now on. A second signal of the same kind
// ends the process the default way, in case the command hangs.
void install();
// The signal number caught first, or 0.
int received();
// The exit code for a stop by signal: 130 for SIGINT, 143 for SIGTERM, else 0.
int exit_code();
// Forgets a caught signal (for tests that run commands in-process).
void reset();

}  // namespace tavrel::cli::signals
