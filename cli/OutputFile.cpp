/*
 * Writes an output so that a regular file appears at its path only when complete. The constructor
 * chooses a target: standard output for "-", the path itself for an existing non-regular file,
 * otherwise "<path>.part". commit flushes or closes the stream and renames the temporary file over
 * the path. discard, which the destructor calls when commit never ran, closes the stream and
 * deletes the temporary file. Both set done first, so each object finishes only once.
 */
#include "OutputFile.h"

#include "ExitCodes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

std::string reason_of_errno() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(const std::string& path) : target(path), working(path)
{
    if (is_stdout()) {
#if defined(_WIN32)
        // On Windows, text mode would turn "\n" into "\r\n"; binary mode keeps CSV bytes identical
        // to the file case.
        _setmode(_fileno(stdout), _O_BINARY);  // bytes as written, no CR added
#endif
        file = stdout;
        return;
    }
    std::error_code ec;
    // The error_code overload does not throw; a missing path gives a status that is neither
    // directory nor existing, so it takes the ".part" branch.
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (fs::is_directory(status))
        throw CommandError("cannot write " + path + ": it is a directory");
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // The path itself becomes the stream, working stays equal to it, and renamed_at_commit
        // stays false, so commit and discard neither rename nor remove.
        file = std::fopen(path.c_str(), "wb");  // a device or pipe: nothing to rename
    } else {
        if (fs::exists(status)) {
            // Renaming would replace a file we may not write; ask for write
            // access the way writing it directly would.
            std::FILE* probe = std::fopen(path.c_str(), "ab");
            // Mode "ab" opens without truncating, so this check leaves the existing file's
            // contents as they were.
            if (!probe)
                throw CommandError("cannot write " + path + ": " + reason_of_errno());
            std::fclose(probe);
        }
        // For example "rec.csv" is written as "rec.csv.part" until commit.
        working = path + ".part";
        renamed_at_commit = true;
        file = std::fopen(working.c_str(), "wb");
    }
    if (!file)
        throw CommandError("cannot write " + (renamed_at_commit ? path + " (" + working + ")" : path) + ": " +
                           reason_of_errno());
}

OutputFile::~OutputFile()
{
    if (!done)
        discard();
}

void OutputFile::commit()
{
    // Set before anything can throw, so a failed commit is not followed by discard in the
    // destructor; the branches below decide themselves what stays on disk.
    done = true;
    if (is_stdout()) {
        if (std::fflush(stdout) != 0)
            throw CommandError("cannot write to standard output: " + reason_of_errno());
        return;
    }
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    if (!closed) {
        const std::string reason = reason_of_errno();
        // A failed close may have lost buffered data, so the incomplete temporary file goes and
        // the old file at the path stays.
        if (renamed_at_commit)
            std::remove(working.c_str());
        throw CommandError("cannot write " + target + ": " + reason);
    }
    if (!renamed_at_commit)
        return;
    std::error_code ec;
    fs::rename(fs::path(working), fs::path(target), ec);
    if (ec)  // the data are complete: leave them where they are and say so
        throw CommandError("cannot move " + working + " to " + target + " (" + ec.message() +
                           "); the recording is kept in " + working);
}

void OutputFile::discard() noexcept
{
    // Idempotent: after commit or an earlier discard, file is null, so nothing is closed twice;
    // standard output is only flushed, never closed.
    done = true;
    if (is_stdout()) {
        std::fflush(stdout);
        return;
    }
    if (file)
        std::fclose(file);
    file = nullptr;
    if (renamed_at_commit)
        std::remove(working.c_str());
}

}  // namespace tavrel::cli
