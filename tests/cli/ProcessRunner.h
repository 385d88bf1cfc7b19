// Runs the built `tavrel` command as a child process with its own TAVREL_SIM,
// capturing its exit code, standard output and standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::test {

struct ProcessResult {
    int exit_code = -1;  // a child ended by a signal reports 128 + the signal number
    bool signalled = false;  // ended by a signal it did not handle
    std::string out;  // text with "\n" line ends on every system
    std::string err;
    bool timed_out = false;
};

class ChildProcess {
public:
    // Starts program with args. sim: the child's TAVREL_SIM (nullopt: unset).
    // The child's standard output and error go to files beside each other in
    // a fresh temporary folder; stdout_to sends standard output to that file
    // instead ("" closes it; POSIX only).
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::optional<std::string>& sim,
                 const std::optional<std::string>& stdout_to = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends a signal (POSIX only).
    void send_signal(int signal_number);
    // Waits for the end (killing the child after timeout) and collects its output.
    ProcessResult wait(std::chrono::seconds timeout = std::chrono::seconds(120));
    // What the child has written to standard error so far.
    std::string err_so_far() const;

private:
    std::string folder;
#if defined(_WIN32)
    void* process = nullptr;
#else
    int pid = -1;
#endif
    bool finished = false;
};

// Runs to the end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& sim,
                          std::chrono::seconds timeout = std::chrono::seconds(120),
                          const std::optional<std::string>& stdout_to = std::nullopt);

// The folder this test executable lives in.
std::string executable_folder();

// A fresh, empty temporary folder with the given stem; the caller removes it.
std::string fresh_folder(const std::string& stem);

}  // namespace tavrel::test
