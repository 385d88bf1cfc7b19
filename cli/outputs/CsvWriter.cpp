/*
 * Formats frames or tracker samples as CSV rows into a pending string and hands that string to the
 * caller's stream with one fwrite once it reaches about 64 KiB, or when a batch ends. write_header
 * must come first, because rows carry no header of their own. flush() records how many bytes and
 * lines reached the stream without an error. After a failed write, cut_to_whole_lines uses those
 * counts to trim a torn last row from the file.
 */
#include "outputs/CsvWriter.h"

#include "host/ExitCodes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace tavrel::cli {
namespace {

// Rows are collected up to about this many bytes before one fwrite.
constexpr size_t kPendingLimit = 1 << 16;
// Every whole number below this is a double of its own.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

}  // namespace

// NaN and infinities are caught first, because they cannot go through either numeric format; a
// value such as 0.001 falls to the last branch and prints "0.001".
void append_csv_value(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "Inf" : "-Inf";
    } else if (std::fabs(value) >= 1e9 && std::fabs(value) < kExactIntegers && std::floor(value) == value) {
        // "%.9g" would switch to an exponent here (an external signal of
        // 4000000000 would read 4e+09); a whole number prints whole, exactly.
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%.0f", value);
        out.append(text, static_cast<size_t>(n));
    } else {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%.9g", value);
        out.append(text, static_cast<size_t>(n));
    }
}

CsvWriter::CsvWriter(std::FILE* out, std::vector<std::string> channel_names, uint64_t period)
    : stream(out), names(std::move(channel_names)), period_ms(period)
{
    // The extra 4096 bytes leave room for the row that crosses the limit, since the limit is only
    // checked after a whole row has been appended.
    pending.reserve(kPendingLimit + 4096);
}

void CsvWriter::write_header()
{
    pending += time_name;
    for (const std::string& name : names) {
        pending += ',';
        pending += name;
    }
    pending += '\n';
    // The header counts as a line, so lines_flushed() includes it.
    ++pending_lines;
    write_pending();
}

void CsvWriter::frames(const double* data, size_t count, uint64_t first_frame)
{
    const size_t width = names.size();
    for (size_t f = 0; f < count; ++f) {
        char time_text[24];
        // A frame's time is its number times the period, so frame 3 at a 4 ms period reads 12.
        const auto result = std::to_chars(time_text, time_text + sizeof time_text, (first_frame + f) * period_ms);
        pending.append(time_text, result.ptr);
        for (size_t c = 0; c < width; ++c) {
            pending += ',';
            append_csv_value(pending, data[f * width + c]);
        }
        pending += '\n';
        ++pending_lines;
        ++rows;
        // pending may pass the limit by one row; the row is never split across two writes.
        if (pending.size() >= kPendingLimit)
            write_pending();
    }
}

void CsvWriter::samples(const double* data, size_t count, const double* system_us)
{
    const size_t width = names.size();
    for (size_t r = 0; r < count; ++r) {
        // System time stamps in microseconds are whole numbers of 1e9 and more, so they take the
        // exact "%.0f" branch and never print with an exponent.
        append_csv_value(pending, system_us[r]);
        for (size_t c = 0; c < width; ++c) {
            pending += ',';
            append_csv_value(pending, data[r * width + c]);
        }
        pending += '\n';
        ++pending_lines;
        ++rows;
        if (pending.size() >= kPendingLimit)
            write_pending();
    }
}

void CsvWriter::flush()
{
    write_pending();
    // The flushed counts move only after fflush succeeds, so after an error they still mark the
    // last point known to be in the file.
    if (std::fflush(stream) != 0 || std::ferror(stream))
        throw CommandError(std::string("cannot write the recording: ") + std::strerror(errno));
    flushed_bytes = handed_bytes;
    flushed_lines = handed_lines;
}

void CsvWriter::write_pending()
{
    if (pending.empty())
        return;
    // On a short write, pending and the handed counts stay as they were.
    if (std::fwrite(pending.data(), 1, pending.size(), stream) != pending.size())
        throw CommandError(std::string("cannot write the recording: ") + std::strerror(errno));
    handed_bytes += pending.size();
    handed_lines += pending_lines;
    pending.clear();
    pending_lines = 0;
}

uint64_t cut_to_whole_lines(const std::string& path, uint64_t from)
{
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        throw CommandError("cannot read " + path + ": " + ec.message());
    // When nothing lies after from, the file is left uncut and no lines are counted.
    if (size <= from)
        return 0;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string tail(static_cast<size_t>(size - from), '\0');
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        throw CommandError("cannot read " + path);
    in.close();
    // For example, a tail of "a\nb\nc" has its last line end at index 3, so whole is 4, the file
    // is cut to from + 4 and 2 lines are returned.
    const size_t last_end = tail.rfind('\n');
    const uint64_t whole = last_end == std::string::npos ? 0 : last_end + 1;
    std::filesystem::resize_file(path, from + whole, ec);
    if (ec)
        throw CommandError("cannot cut " + path + " back to whole rows: " + ec.message());
    return static_cast<uint64_t>(std::count(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(whole), '\n'));
}

}  // namespace tavrel::cli
