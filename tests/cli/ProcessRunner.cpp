/*
 * Starts a program as a child process whose standard output and error go to files in a fresh
 * temporary folder, and whose TAVREL_SIM is set or removed for the child alone. A ChildProcess
 * holds that folder and the process handle or pid from construction on. wait reaps the child,
 * killing it once the timeout passes, then reads both files back with "\r\n" folded to "\n" on
 * Windows. If wait never ran, the destructor calls it with a zero timeout, so a child still
 * running is killed before the folder is removed. run_process is construction followed by wait.
 */
#include "ProcessRunner.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <csignal>
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace tavrel::test {
namespace {

std::string read_file(const fs::path& p)
{
    // Binary mode keeps "\r\n" as written, so text_lines alone decides how line ends are folded.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Console text with "\n" line ends, also where the C runtime writes "\r\n".
std::string text_lines(std::string text)
{
#if defined(_WIN32)
    // In-place compaction: kept trails i and copies every character except a '\r' that directly
    // precedes '\n'. For example, "a\r\nb\r" becomes "a\nb\r", because a lone '\r' is kept.
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            text[kept++] = text[i];
    text.resize(kept);
#endif
    return text;
}

#if defined(_WIN32)
// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& arg)
{
    // An empty argument still gets quoted and so becomes "", which keeps it from vanishing from
    // the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
            out += '"';
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    // Trailing backslashes were already copied once in the loop. Adding them a second time doubles
    // them, so the closing quote is not escaped: "my dir\" becomes "my dir\\" inside quotes.
    out.append(backslashes, '\\');
    return out + "\"";
}
#endif

}  // namespace

std::string executable_folder()
{
#if defined(_WIN32)
    char buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return fs::path(std::string(buffer, n)).parent_path().string();
#else
    // On Linux, /proc/self/exe is a symlink to the running test binary.
    return fs::read_symlink("/proc/self/exe").parent_path().string();
#endif
}

std::string fresh_folder(const std::string& stem)
{
    // The process-wide atomic counter gives each call its own name, even from several threads. The
    // pid keeps concurrent test processes apart. For example, stem "tavrel-child", pid 4242 and a
    // third call give "tavrel-child-4242-2".
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    const unsigned long id = GetCurrentProcessId();
#else
    const unsigned long id = static_cast<unsigned long>(getpid());
#endif
    const fs::path p = fs::temp_directory_path() / (stem + "-" + std::to_string(id) + "-" + std::to_string(counter++));
    // Clears whatever an earlier process with the same pid and counter left behind, so the folder
    // starts empty.
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::string>& sim, const std::optional<std::string>& stdout_to)
    : folder(fresh_folder("tavrel-child"))
{
    const std::string out_path = (fs::path(folder) / "stdout").string();
    const std::string err_path = (fs::path(folder) / "stderr").string();
#if defined(_WIN32)
    (void)stdout_to;  // POSIX only
    // Every part goes through quoted, so the child's C runtime splits the line back into program
    // plus args.
    std::string command_line = quoted(program);
    for (const std::string& a : args)
        command_line += " " + quoted(a);
    // bInheritHandle TRUE, together with the TRUE inherit flag passed to CreateProcessA, lets the
    // child receive these file handles as its standard output and error.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The child inherits our environment, with TAVREL_SIM set for it.
    char previous[32768];
    const DWORD had = GetEnvironmentVariableA("TAVREL_SIM", previous, sizeof previous);
    SetEnvironmentVariableA("TAVREL_SIM", sim ? sim->c_str() : nullptr);
    PROCESS_INFORMATION info{};
    // CreateProcessA may write into the command-line buffer, which is why it gets the mutable
    // data() of a local string.
    const BOOL ok = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
    SetEnvironmentVariableA("TAVREL_SIM", had ? previous : nullptr);
    // Only our copies are closed; the child keeps its inherited handles and goes on writing.
    CloseHandle(out);
    CloseHandle(err);
    if (!ok)
        throw std::runtime_error("cannot start " + program);
    // The thread handle is not needed. The process handle is kept for wait, which closes it.
    CloseHandle(info.hThread);
    process = info.hProcess;
#else
    std::vector<std::string> environment;
    // The 11 is the length of "TAVREL_SIM=". Dropping any inherited entry and then adding ours
    // leaves the child with exactly one such entry, or none when sim is nullopt.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TAVREL_SIM=", 11) != 0)
            environment.emplace_back(*e);
    if (sim)
        environment.push_back("TAVREL_SIM=" + *sim);
    // envp and argv point into the local string vectors. Those vectors must stay unchanged until
    // posix_spawn has copied them.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argument_texts)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // nullopt captures stdout in the folder. "" closes descriptor 1 in the child. Any other text
    // opens that existing path write-only, without creating or truncating it.
    if (!stdout_to)
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (stdout_to->empty())
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdout_to->c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn treats program as a path with no PATH search. It returns an error number instead
    // of setting errno, hence strerror(status).
    const int status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(status));
#endif
}

ChildProcess::~ChildProcess()
{
    if (!finished)
        wait(std::chrono::seconds(0));
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder, ec);
}

void ChildProcess::send_signal(int signal_number)
{
#if defined(_WIN32)
    (void)signal_number;
    throw std::logic_error("signals are POSIX only");
#else
    kill(pid, signal_number);
#endif
}

// Reads the file while the child may still be writing; on Windows, FILE_SHARE_READ allows this.
std::string ChildProcess::err_so_far() const { return read_file(fs::path(folder) / "stderr"); }

ProcessResult ChildProcess::wait(std::chrono::seconds timeout)
{
    ProcessResult result;
    // Set before waiting, so the destructor never waits a second time on a handle or pid that is
    // already closed or reaped.
    finished = true;
#if defined(_WIN32)
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(timeout.count() * 1000));
    if (waited != WAIT_OBJECT_0) {
        result.timed_out = true;
        // A killed child reports exit code 255. The infinite wait that follows makes sure it is
        // gone before its files are read.
        TerminateProcess(process, 255);
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    result.exit_code = static_cast<int>(code);
#else
    // The child is polled every 10 ms with WNOHANG until it is reaped or the deadline passes. With
    // a zero timeout, a single poll decides. After SIGKILL, a blocking waitpid reaps it.
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= give_up) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        // Follows the shell convention, so SIGKILL (9) gives 137. signalled tells this apart from
        // a normal exit with the same code. If neither macro matches, exit_code stays -1.
        result.exit_code = 128 + WTERMSIG(status);
        result.signalled = true;
    }
#endif
    // Read only after the child has ended, so both files are complete.
    result.out = text_lines(read_file(fs::path(folder) / "stdout"));
    result.err = text_lines(read_file(fs::path(folder) / "stderr"));
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::optional<std::string>& sim, std::chrono::seconds timeout,
                          const std::optional<std::string>& stdout_to)
{
    ChildProcess child(program, args, sim, stdout_to);
    return child.wait(timeout);
}

}  // namespace tavrel::test
