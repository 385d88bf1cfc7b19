// CsvWriter: the recording as CSV. A header "time_ms,<channel names>", then one
// row per frame: the frame's time in milliseconds (frame number x sample
// period), then each value with "%.9g" (enough digits for every float to read
// back exactly, and whole numbers print without a fraction; whole numbers of
// ten digits and more print in full rather than with an exponent), NaN as
// "NaN", infinities as "Inf" and "-Inf". Tracker samples (--samples tracker)
// have the sample's system time stamp in microseconds as their first column,
// "system_time_stamp" (set_time_column), instead of the frame's time.
#pragma once

#include "recording/FrameSink.h"
#include "recording/TrackerSamples.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::cli {

// Appends one value as the CSV shows it.
void append_csv_value(std::string& out, double value);

class CsvWriter : public FrameSink, public SampleSink {
public:
    // Writes to stream (not owned). The header is written by write_header.
    CsvWriter(std::FILE* stream, std::vector<std::string> channel_names, uint64_t period_ms);

    // The first column's name (before write_header).
    void set_time_column(std::string name) { time_name = std::move(name); }
    void write_header();
    void frames(const double* data, size_t count, uint64_t first_frame) override;
    void samples(const double* rows, size_t count, const double* system_us) override;
    void samples_done() override { flush(); }
    // Hands the rows to the system after every read, so that a reader of the
    // file or the pipe sees the recording as it goes.
    void batch_done() override { flush(); }
    // Pushes buffered rows to the stream; throws CommandError when the stream
    // reports a write error.
    void flush();

    uint64_t rows_written() const { return rows; }
    // What the last successful flush() saw reach the stream: bytes from the
    // start, and whole lines (the header included).
    uint64_t bytes_flushed() const { return flushed_bytes; }
    uint64_t lines_flushed() const { return flushed_lines; }

private:
    void write_pending();

    std::FILE* stream;
    std::vector<std::string> names;
    uint64_t period_ms;
    std::string time_name = "time_ms";
    uint64_t rows = 0;
    std::string pending;         // formatted lines not yet handed to the stream
    uint64_t pending_lines = 0;  // lines in `pending`
    uint64_t handed_bytes = 0;   // handed to the stream without an error
    uint64_t handed_lines = 0;
    uint64_t flushed_bytes = 0;
    uint64_t flushed_lines = 0;
};

// After a failed write: cuts the file at path back to its last whole line at
// or after byte `from` (a line end known to have reached the file), so that a
// torn row never ends it, and returns the number of whole lines after `from`.
// Throws CommandError when the file cannot be read or cut.
uint64_t cut_to_whole_lines(const std::string& path, uint64_t from);

}  // namespace tavrel::cli
