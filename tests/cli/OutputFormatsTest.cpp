// The pieces of the output formats that every platform runs: compressed
// writing, BIDS names, events rows and the metadata's file names.
#include "outputs/BidsWriter.h"
#include "outputs/EventsWriter.h"
#include "host/ExitCodes.h"
#include "outputs/GzipStream.h"
#include "outputs/MetadataWriter.h"
#include "outputs/RecordingOutputs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace tavrel::cli;

namespace {

// zlib's own gzip reader, on a stream we wrote through GzipStream.
std::string inflate_gzip(const std::string& compressed)
{
    z_stream z{};
    // Window bits of 15 + 16 make zlib read only a gzip header and trailer.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[4096];
    int status = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    EXPECT_EQ(status, Z_STREAM_END) << "the gzip stream is cut short or broken";
    inflateEnd(&z);
    return out;
}

// Writes the pieces through GzipStream to a fixed temporary file, finishes the stream, closes the
// file and returns its bytes.
std::string gzip_through_stream(const std::vector<std::string>& pieces)
{
    const fs::path file = fs::temp_directory_path() / "tavrel-gzip-test.gz";
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    {
        GzipStream gz(f, file.string());
        for (const std::string& piece : pieces)
            gz.write(piece);
        // finish() ends the gzip stream before the stream object goes away and before the file is
        // closed.
        gz.finish();
    }
    std::fclose(f);
    std::stringstream s;
    {
        std::ifstream in(file, std::ios::binary);
        s << in.rdbuf();
    }  // closed before the removal: Windows removes no open file
    fs::remove(file);
    return s.str();
}

// A full disk tore a compressed file mid-block and the kept file read as
// broken: cut back to its last sync point and ended there, it reads whole.
TEST(GzipStream, AFileTornAfterASyncPointEndsThereAndReadsWhole)
{
    const fs::path file = fs::temp_directory_path() / "tavrel-gzip-torn-test.gz";
    std::string rows;
    for (int i = 0; i < 4000; ++i)
        rows += std::to_string(i * 7919 % 100003) + "\tn/a\t0.5\n";
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    GzipStream::SyncPoint synced;
    {
        GzipStream gz(f, file.string());
        gz.write(rows);
        gz.sync();
        // The sync point records the file's byte count at the sync and the uncompressed length
        // written so far.
        synced = gz.sync_point();
        for (int i = 0; i < 20; ++i)
            gz.write(rows);  // torn below: never synced
    }
    std::fclose(f);
    const uint64_t written = fs::file_size(file);
    // More than 100 bytes past the sync point, so there is a tail to tear.
    ASSERT_GT(written, synced.bytes + 100);
    EXPECT_EQ(synced.length, rows.size());
    // Torn right at the sync point, a little after it, and far after it.
    for (const uint64_t torn : {synced.bytes, synced.bytes + 1, synced.bytes + 57, written - 3}) {
        SCOPED_TRACE("torn at byte " + std::to_string(torn) + " of " + std::to_string(written));
        fs::resize_file(file, torn);
        // end_gzip_at cuts the file back to the sync point and ends the stream there, so it
        // inflates to exactly the synced rows.
        EXPECT_TRUE(end_gzip_at(file.string(), synced));
        std::stringstream s;
        {
            std::ifstream in(file, std::ios::binary);
            s << in.rdbuf();
        }
        EXPECT_EQ(inflate_gzip(s.str()), rows);
        fs::resize_file(file, written);  // as torn, again (the tail's bytes do not matter)
    }
    fs::remove(file);
}

TEST(GzipStream, WhatGoesInComesOutOfAStandardGzipReader)
{
    std::string big;
    for (int i = 0; i < 50000; ++i)
        big += std::to_string(i * 7919 % 100003) + "\tn/a\t0.5\n";  // about 700 kB, many deflate blocks
    // No pieces at all, a single line, and a large text split across two writes.
    const std::vector<std::vector<std::string>> cases = {{}, {"one line\n"}, {big.substr(0, 1000), big.substr(1000)}};
    for (const auto& pieces : cases) {
        std::string whole;
        for (const std::string& p : pieces)
            whole += p;
        EXPECT_EQ(inflate_gzip(gzip_through_stream(pieces)), whole);
    }
}

TEST(BidsNames, LabelsAreLettersAndDigitsAndRunsWholeNumbersAboveZero)
{
    // The names are subject, task, session and run, in that order. An empty session or run means
    // none was given.
    const struct {
        BidsNames names;
        const char* error;  // part of the message, or nullptr when accepted
    } cases[] = {
        {{"01", "reading", "", ""}, nullptr},
        {{"p7", "rest", "pre", "12"}, nullptr},
        {{"", "rest", "", ""}, "--subject and --task"},
        {{"01", "", "", ""}, "--subject and --task"},
        {{"01_a", "rest", "", ""}, "--subject: a BIDS label has only letters and digits, not 01_a"},
        {{"01", "free-viewing", "", ""}, "--task: a BIDS label"},
        {{"01", "rest", "a b", ""}, "--session: a BIDS label"},
        {{"01", "rest", "", "0"}, "--run: must be a whole number above 0, not 0"},
        {{"01", "rest", "", "2x"}, "--run: must be a whole number above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.subject + "/" + c.names.task + "/" + c.names.session + "/" + c.names.run);
        if (!c.error) {
            EXPECT_NO_THROW(check_bids_names(c.names));
            continue;
        }
        try {
            check_bids_names(c.names);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(OutputRequest, BidsAndXdfNeedFilesAndBidsNeedsAnEye)
{
    const std::vector<Channel> gaze = parse_channels("gaze");
    const std::vector<Channel> signal_only = parse_channels("external_signal");
    OutputRequest request;
    request.format = OutputFormat::Xdf;
    // No output path set, which means standard output, and XDF refuses it.
    EXPECT_THROW(check_output_request(request, gaze), UsageError);  // standard output
    request.out = "run.xdf";
    EXPECT_NO_THROW(check_output_request(request, gaze));
    request.format = OutputFormat::Bids;
    request.out = "ds";
    request.bids = BidsNames{"01", "rest", "", ""};
    EXPECT_NO_THROW(check_output_request(request, gaze));
    // BIDS needs an eye channel; an external signal alone is refused.
    EXPECT_THROW(check_output_request(request, signal_only), UsageError);
    EXPECT_THROW(parse_output_format("edf"), UsageError);
}

TEST(EventsTsv, RowsGiveOnsetFromFrameZeroTheValueWholeItsTypeAndTheSystemTimeStamp)
{
    const std::optional<TimeAnchor> anchor = TimeAnchor{1000000.0, 0.0};
    // 1,002,500 − 1,000,000 = 2500 µs, so the onset is 0.002500. The value is printed whole, and
    // the type defaults to "change".
    EXPECT_EQ(events_tsv_row(anchor, {1002500.0, 255.0}), "0.002500\t0\t255\tchange\t1002500\n");
    EXPECT_EQ(events_tsv_row(anchor, {999000.0, 0.0, SignalEventType::Initial}),
              "-0.001000\t0\t0\tinitial\t999000\n");
    // 4,000,000,000 is printed whole, not in exponent form.
    EXPECT_EQ(events_tsv_row(anchor, {1000001.0, 4000000000.0, SignalEventType::Restored}),
              "0.000001\t0\t4000000000\trestored\t1000001\n");
}

TEST(MetadataPaths, SitBesideTheRecordingWithoutItsExtension)
{
    // The extension becomes ".json", and a name without one gets ".json" added. The events file
    // takes "_events.tsv" instead.
    EXPECT_EQ(metadata_path_for("run.csv"), "run.json");
    EXPECT_EQ(fs::path(metadata_path_for("data/run1.xdf")), fs::path("data/run1.json"));
    EXPECT_EQ(metadata_path_for("run"), "run.json");
    EXPECT_EQ(events_path_for("run.csv"), "run_events.tsv");
}

TEST(Metadata, UnknownNumbersAreNullAndTheAnchorHasItsUtcText)
{
    RecordingMetadata m;
    m.channels = parse_channels("left_pupil");
    // The anchor's second field is printed as UTC text with microseconds and a trailing Z.
    m.anchor = TimeAnchor{123.0, 1797112970.25};
    // A NaN counter and counters never set both come out as JSON null.
    m.counters.stale_frames = std::nan("");
    const auto j = metadata_json(m);
    EXPECT_TRUE(j["recording"]["stale_frames"].is_null());
    EXPECT_TRUE(j["recording"]["packets_received"].is_null());
    EXPECT_TRUE(j["board"]["gaze_output_frequency_hz"].is_null());
    EXPECT_EQ(j["time_anchor"]["utc"], "2026-12-12T22:02:50.250000Z");
    EXPECT_EQ(j["columns"][0]["unit"], "mm");
    m.anchor.reset();
    // With no anchor, the whole "time_anchor" entry is null.
    EXPECT_TRUE(metadata_json(m)["time_anchor"].is_null());
}

}  // namespace
