/*
 * Compresses text into a gzip member with zlib's deflate and writes each filled output chunk
 * straight into a caller's stdio stream. write, sync and finish all go through
 * deflate_into_stream, which also counts the compressed bytes handed to the stream. sync_point
 * pairs that count with zlib's running checksum and input length. end_gzip_at later uses such a
 * point to cut a broken file back and close its member by hand. Once finish has run, sync does
 * nothing.
 */
#include "outputs/GzipStream.h"

#include "host/ExitCodes.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tavrel::cli {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
// Output leaves in pieces of this size; a larger result just takes more rounds of the loop in
// deflate_into_stream.
constexpr size_t kOutChunk = 1 << 16;

}  // namespace

struct GzipStream::State {
    z_stream z{};
    unsigned char out[kOutChunk];
};

GzipStream::GzipStream(std::FILE* s, std::string what) : state(std::make_unique<State>()), stream(s), name(std::move(what))
{
    if (deflateInit2(&state->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw CommandError("cannot compress " + name + ": zlib did not start");
}

// deflateEnd frees zlib's state whether or not finish ran.
GzipStream::~GzipStream() { deflateEnd(&state->z); }

void GzipStream::write(const std::string& bytes)
{
    if (bytes.empty())
        return;
    // zlib's interface is not const-correct; it only reads the input.
    state->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    state->z.avail_in = static_cast<uInt>(bytes.size());
    deflate_into_stream(Z_NO_FLUSH);
}

void GzipStream::finish()
{
    if (finished)
        return;
    // The member is marked finished before deflating, so a finish that throws is not run again and
    // a later sync stays a no-op.
    finished = true;
    state->z.next_in = nullptr;
    state->z.avail_in = 0;
    deflate_into_stream(Z_FINISH);
}

void GzipStream::sync()
{
    if (finished)
        return;
    state->z.next_in = nullptr;
    state->z.avail_in = 0;
    deflate_into_stream(Z_SYNC_FLUSH);
}

// Only a point taken right after sync() lies on a byte boundary the file can be cut at. The length
// is the input size cast to 32 bits, that is modulo 2^32, which is what the gzip trailer stores.
GzipStream::SyncPoint GzipStream::sync_point() const
{
    // With the gzip wrapper, zlib keeps the CRC-32 of the input in `adler`.
    return SyncPoint{handed, static_cast<uint32_t>(state->z.adler), static_cast<uint32_t>(state->z.total_in)};
}

bool end_gzip_at(const std::string& path, const GzipStream::SyncPoint& point)
{
    std::error_code ec;
    // Cutting first drops anything written after the sync point, so the hand-made ending follows
    // whole blocks.
    std::filesystem::resize_file(path, point.bytes, ec);
    if (ec)
        throw CommandError("cannot cut " + path + " back to whole blocks: " + ec.message());
    // A last block of fixed codes holding only its end (the bits 1, 01,
    // 0000000), then CRC-32 and length, little endian.
    unsigned char ending[10] = {0x03, 0x00};
    for (int i = 0; i < 4; ++i) {
        ending[2 + i] = static_cast<unsigned char>(point.crc >> (8 * i));
        ending[6 + i] = static_cast<unsigned char>(point.length >> (8 * i));
    }
    std::FILE* out = std::fopen(path.c_str(), "ab");
    const bool ended = out && std::fwrite(ending, 1, sizeof ending, out) == sizeof ending && std::fflush(out) == 0;
    if (out)
        std::fclose(out);
    // When the ending could not be written in full, the file is cut back to the sync point again
    // so no partial trailer remains; a failure of this second cut is not reported.
    if (!ended)
        std::filesystem::resize_file(path, point.bytes, ec);
    return ended;
}

void GzipStream::deflate_into_stream(int flush_mode)
{
    int status = Z_OK;
    // Each round resets the output buffer. A full buffer means deflate may still hold output, and
    // Z_FINISH must go on until zlib reports the stream's end.
    do {
        state->z.next_out = state->out;
        state->z.avail_out = static_cast<uInt>(kOutChunk);
        status = deflate(&state->z, flush_mode);
        if (status == Z_STREAM_ERROR)
            throw CommandError("cannot compress " + name);
        const size_t produced = kOutChunk - state->z.avail_out;
        if (produced > 0 && std::fwrite(state->out, 1, produced, stream) != produced)
            throw CommandError("cannot write " + name + ": " + std::strerror(errno));
        // handed counts only bytes that fwrite accepted, and it is the offset that sync_point
        // reports.
        handed += produced;
    } while (state->z.avail_out == 0 || (flush_mode == Z_FINISH && status != Z_STREAM_END));
}

}  // namespace tavrel::cli
