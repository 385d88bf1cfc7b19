// OutputFile: a file the command writes, never seen half-written.
//
// A regular file (new or existing) is written under a temporary name beside
// it, "<path>.part", and renamed over the path by commit(); discard(), or
// destruction without commit, removes the temporary file and leaves whatever
// was at the path untouched. "-" is standard output; a path that exists but is
// no regular file (a device such as /dev/null, a pipe) is written directly.
#pragma once

#include <cstdio>
#include <string>

namespace tavrel::cli {

class OutputFile {
public:
    // Opens at once, so that a file that cannot be written fails before any
    // device is touched. Throws CommandError naming the path and the reason.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file; }
    const std::string& path() const { return target; }
    // The name written to until commit (the path itself when written directly).
    const std::string& working_path() const { return working; }
    bool is_stdout() const { return target == "-"; }

    // Flushes, closes and moves the file into place. Throws CommandError.
    void commit();
    // Closes and removes the temporary file; never throws.
    void discard() noexcept;

private:
    std::string target;
    std::string working;
    std::FILE* file = nullptr;
    bool renamed_at_commit = false;
    bool done = false;
};

}  // namespace tavrel::cli
