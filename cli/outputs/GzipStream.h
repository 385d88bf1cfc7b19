// GzipStream: gzip-compressed text written into a stdio stream (not owned),
// so that a compressed file goes through OutputFile like every other output.
//
// Threads: one thread at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace tavrel::cli {

class GzipStream {
public:
    // what: the file's name, for messages.
    GzipStream(std::FILE* stream, std::string what);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Compresses bytes into the stream. Throws CommandError on a write error.
    void write(const std::string& bytes);
    // Ends the gzip member (trailer with size and checksum); nothing may be
    // written after it. Throws CommandError.
    void finish();

private:
    void deflate_into_stream(int flush_mode);

    struct State;
    std::unique_ptr<State> state;
    std::FILE* stream;
    std::string name;
    bool finished = false;
};

}  // namespace tavrel::cli
