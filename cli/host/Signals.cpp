#include "host/Signals.h"

#include "host/ExitCodes.h"

#include <csignal>

namespace tavrel::cli::signals {
namespace {

volatile std::sig_atomic_t caught = 0;

void on_signal(int signal_number)
{
    if (caught == 0)
        caught = signal_number;
    // Allowed in a handler for its own signal: the next one ends the process.
    std::signal(signal_number, SIG_DFL);
}

}  // namespace

void install()
{
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

int received() { return caught; }

int exit_code()
{
    switch (caught) {
    case SIGINT:
        return kExitInterrupt;
    case SIGTERM:
        return kExitTerminate;
    default:
        return 0;
    }
}

void reset() { caught = 0; }

}  // namespace tavrel::cli::signals
