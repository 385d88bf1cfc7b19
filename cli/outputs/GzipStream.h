// GzipStream: gzip-compressed text written into a stdio stream (not owned),
// so that a compressed file goes through OutputFile like every other output.
//
// Threads: one thread at a time.
#pragma once

#include <cstdint>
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
    // Hands everything compressed so far to the stream, ending on a byte
    // boundary (a sync flush), so that the bytes up to here decompress
    // whole. Throws CommandError.
    void sync();

    // Where a sync() left the member: bytes handed to the stream, and the
    // checksum and length of the text compressed up to there.
    struct SyncPoint {
        uint64_t bytes = 0;
        uint32_t crc = 0;
        uint32_t length = 0;
    };
    SyncPoint sync_point() const;

private:
    void deflate_into_stream(int flush_mode);

    struct State;
    std::unique_ptr<State> state;
    std::FILE* stream;
    std::string name;
    bool finished = false;
    uint64_t handed = 0;
};

// The bytes end_gzip_at() adds after a sync point.
constexpr uint64_t kGzipEndingBytes = 10;

// After a failure: cuts the gzip file at path back to `point` and ends the
// member there (an empty last block and the trailer), so that it
// decompresses whole. Throws CommandError when the file cannot be cut; false
// when the ending found no room (the file then ends at `point`).
bool end_gzip_at(const std::string& path, const GzipStream::SyncPoint& point);

}  // namespace tavrel::cli
