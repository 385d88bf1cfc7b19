#include "outputs/GzipStream.h"

#include "host/ExitCodes.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrel::cli {
namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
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
    finished = true;
    state->z.next_in = nullptr;
    state->z.avail_in = 0;
    deflate_into_stream(Z_FINISH);
}

void GzipStream::deflate_into_stream(int flush_mode)
{
    int status = Z_OK;
    do {
        state->z.next_out = state->out;
        state->z.avail_out = static_cast<uInt>(kOutChunk);
        status = deflate(&state->z, flush_mode);
        if (status == Z_STREAM_ERROR)
            throw CommandError("cannot compress " + name);
        const size_t produced = kOutChunk - state->z.avail_out;
        if (produced > 0 && std::fwrite(state->out, 1, produced, stream) != produced)
            throw CommandError("cannot write " + name + ": " + std::strerror(errno));
    } while (state->z.avail_out == 0 || (flush_mode == Z_FINISH && status != Z_STREAM_END));
}

}  // namespace tavrel::cli
