/*
 * Writes an output file so that the target name only ever shows a complete file. A regular file is
 * written under a temporary ".part" name beside the target. commit then flushes and closes it
 * (seal) and moves it into place (publish). Standard output and existing devices or pipes are
 * written directly and never moved. Unless commit completed or keep was called, the destructor
 * discards, removing the temporary file. Without Replace, the move refuses to overwrite a file
 * that appeared in the meantime.
 */
#include "outputs/OutputFile.h"

#include "host/ExitCodes.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <system_error>

#if defined(_WIN32)
#  include <io.h>
#  include <share.h>
#  include <sys/stat.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

std::string reason_of_errno() { return std::strerror(errno); }

// Six letters and digits, different for every call and every process.
std::string random_tag()
{
    // Seeded once per process from random_device mixed with the clock, so two processes started
    // together still draw different tags.
    static std::mt19937_64 generator(std::random_device{}() ^
                                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (int i = 0; i < 6; ++i)
        tag += alphabet[generator() % (sizeof alphabet - 1)];
    return tag;
}

// Creates path for writing, failing when anything exists there already.
// Returns null with errno set on failure.
std::FILE* create_exclusively(const std::string& path)
{
#if defined(_WIN32)
    int fd = -1;
    if (_sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file)
        _close(fd);
#else
    // O_EXCL makes creation fail with EEXIST when the name exists, which open_staged relies on to
    // retry with a new tag. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    // When wrapping fails, the descriptor is closed so it is not left open.
    if (!file)
        ::close(fd);
#endif
    return file;
}

// Moves from onto to unless something exists at to. Returns 0, or an errno
// value (EEXIST when to exists).
int move_without_replacing(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; those errors map to
    // EEXIST and every other error to EIO.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
#else
    // A hard link fails when the name exists, in one step.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // File systems without hard links: the check and the move are two steps.
    std::error_code ec;
    if (fs::exists(fs::path(to), ec))
        return EEXIST;
    fs::rename(fs::path(from), fs::path(to), ec);
    return ec ? ec.value() : 0;
#endif
}

}  // namespace

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::equivalent(fs::path(a), fs::path(b), ec))
        return true;
    // equivalent needs both paths to exist. The fallback compares absolute, normalized spellings,
    // so a target not yet created still matches itself written another way. An error in any step
    // gives false.
    const fs::path full_a = fs::weakly_canonical(fs::absolute(fs::path(a), ec), ec);
    const fs::path full_b = fs::weakly_canonical(fs::absolute(fs::path(b), ec), ec);
    return !ec && full_a == full_b;
}

OutputFile::OutputFile(const std::string& path, Existing existing) : target(path), working(path)
{
    replace = existing == Existing::Replace;
    if (is_stdout()) {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);  // bytes as written, no CR added
#endif
        file = stdout;
        return;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (fs::is_directory(status))
        throw CommandError("cannot write " + path + ": it is a directory");
    // A device or pipe is opened directly and staged stays false, so publish does not move it and
    // discard does not remove it.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        file = std::fopen(path.c_str(), "wb");  // a device or pipe: nothing to rename
        if (!file)
            throw CommandError("cannot write " + path + ": " + reason_of_errno());
        return;
    }
    if (fs::exists(status)) {
        if (!replace)
            throw CommandError(path + " already exists; give --force to replace it");
        // Renaming would replace a file we may not write; ask for write
        // access the way writing it directly would.
        std::FILE* probe = std::fopen(path.c_str(), "ab");
        if (!probe)
            throw CommandError("cannot write " + path + ": " + reason_of_errno());
        std::fclose(probe);
    }
    open_staged();
}

void OutputFile::open_staged()
{
    staged = true;
    // Retries only when the tag hit an existing name; any other error stops the loop and is
    // reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        working = target + "." + random_tag() + ".part";
        file = create_exclusively(working);
        if (file || errno != EEXIST)
            break;
    }
    if (!file)
        throw CommandError("cannot write " + target + " (" + working + "): " + reason_of_errno());
}

OutputFile::~OutputFile()
{
    if (!done)
        discard();
}

bool OutputFile::target_taken() const
{
    // Only a staged file that must not replace its target can find the target taken, meaning
    // another file appeared there while this one was written.
    if (!staged || replace)
        return false;
    std::error_code ec;
    return fs::exists(fs::path(target), ec);
}

void OutputFile::commit()
{
    seal();
    publish();
}

void OutputFile::seal()
{
    if (sealed)
        return;
    if (is_stdout()) {
        sealed = true;
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw CommandError("cannot write to standard output: " + reason_of_errno());
        return;
    }
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    // Each reason is read right after its own call, since the next call may change errno.
    const std::string write_reason = reason_of_errno();
    const bool closed = std::fclose(file) == 0;
    const std::string close_reason = reason_of_errno();
    // Cleared even on failure, so keep or discard never closes the stream twice; sealed stays
    // false, so publish refuses afterwards.
    file = nullptr;
    if (!written || !closed)
        throw CommandError("cannot write " + target + ": " + (written ? close_reason : write_reason));
    sealed = true;
}

void OutputFile::publish()
{
    if (done)
        return;
    if (!sealed)
        throw CommandError("cannot move " + working + " to " + target + ": it was not written whole");
    // Unstaged outputs, standard output and devices, are already in place.
    if (staged)
        move_into_place();
    done = true;
    moved = true;
}

void OutputFile::move_into_place()
{
    // With Replace, rename overwrites an existing target in one step; the constructor's probe
    // already checked write access to it.
    if (replace) {
        std::error_code ec;
        fs::rename(fs::path(working), fs::path(target), ec);
        if (!ec)
            return;
        done = true;  // the data are complete: leave them where they are and say so
        throw CommandError("cannot move " + working + " to " + target + " (" + ec.message() +
                           "); the file is kept as " + working);
    }
    const int error = move_without_replacing(working, target);
    if (error == 0)
        return;
    // As with a failed rename, the complete data stay under the temporary name, and done keeps the
    // destructor from removing them.
    done = true;
    if (error == EEXIST)
        throw CommandError(target + " appeared while this one was written (another program wrote it) and is "
                           "left as it is; this file is kept as " + working);
    throw CommandError("cannot move " + working + " to " + target + " (" + std::strerror(error) +
                       "); the file is kept as " + working);
}

void OutputFile::keep() noexcept
{
    // Like discard, except a staged file stays under its temporary name.
    done = true;
    if (file && !is_stdout())
        std::fclose(file);
    if (is_stdout())
        std::fflush(stdout);
    file = nullptr;
}

void OutputFile::discard() noexcept
{
    done = true;
    if (is_stdout()) {
        std::fflush(stdout);
        return;
    }
    if (file)
        std::fclose(file);
    file = nullptr;
    // Only staged files are removed; a device or pipe opened directly is left.
    if (staged)
        std::remove(working.c_str());
}

}  // namespace tavrel::cli
