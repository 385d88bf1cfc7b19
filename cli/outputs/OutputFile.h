// OutputFile: a file the command writes, never seen half-written.
//
// A regular file is written under a temporary name of its own beside it,
// "<path>.<random>.part", created exclusively (so no other file is ever
// truncated, and two runs aimed at one path never share one), and moved onto
// the path by commit(). An existing file at the path is refused at once
// unless replacing is allowed; without it, commit() also refuses to replace a
// file that appeared at the path meanwhile and keeps the temporary file.
// discard(), or destruction without commit or keep, removes the temporary
// file and leaves whatever was at the path untouched; keep() leaves it where
// it is (a recording that could not be finished). A run of several files
// seals each (all data written and closed) before it publishes any, so that
// either every file of the run is in place or none is.
// "-" is standard output; a path that exists but is no regular file (a device
// such as /dev/null, a pipe) is written directly.
//
// Threads: the host's thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrel::cli {

enum class Existing { Refuse, Replace };

class OutputFile {
public:
    // Opens at once, so that a file that cannot be written fails before any
    // device is touched. Throws CommandError naming the path and the reason.
    OutputFile(const std::string& path, Existing existing);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file; }
    const std::string& path() const { return target; }
    // The name written to until commit (the path itself when written directly).
    const std::string& working_path() const { return working; }
    bool is_stdout() const { return target == "-"; }
    // Whether the data go to a temporary file first (a regular file).
    bool is_staged() const { return staged; }
    // Committed, kept or discarded: nothing is left to decide about the file.
    bool settled() const { return done; }
    // Written whole and closed by seal().
    bool is_sealed() const { return sealed; }
    // Moved into place (or written directly where no temporary file is used).
    bool published() const { return moved; }
    // Whether replacing an existing file at the path is allowed.
    bool replaces() const { return replace; }
    // Whether publishing would be refused now: a file appeared at the path
    // and may not be replaced.
    bool target_taken() const;

    // Flushes and closes the file, leaving it under its temporary name.
    // Throws CommandError when the data could not be written (the temporary
    // file stays, closed, for keep() or discard()).
    void seal();
    // Moves a sealed file into place. Throws CommandError (the file is then
    // kept under its temporary name, and the message says where).
    void publish();

    // seal() then publish(). Throws CommandError.
    // When the data could not be written the temporary file stays, closed,
    // for keep() or discard(); when only the move failed it is kept and the
    // message says where.
    void commit();
    // Closes the file and leaves the temporary file where it is; never throws.
    void keep() noexcept;
    // Closes and removes the temporary file; never throws.
    void discard() noexcept;

private:
    void open_staged();
    void move_into_place();

    std::string target;
    std::string working;
    std::FILE* file = nullptr;
    bool staged = false;
    bool replace = false;
    bool done = false;
    bool sealed = false;
    bool moved = false;
};

// A temporary file kept after a failed run, and what it holds ("912 frames,
// in whole rows").
struct KeptFile {
    std::string path;
    std::string holds;
};

// "1 frame", "912 frames".
inline std::string count_of(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Whether two paths name the same file (also when neither exists yet).
bool same_file(const std::string& a, const std::string& b);

}  // namespace tavrel::cli
