/*
 * Tests the CSV output path. append_csv_value must give the text for a single value, and CsvWriter
 * writes a header and then one row per frame into a FILE, timing each row as frame number times
 * period in milliseconds. The writer's calls go write_header, then frames, then flush, and the
 * tests read the file back to check what reached it. cut_to_whole_lines trims a file that was cut
 * off mid-row back to its last complete line and counts the rows it keeps.
 */
#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using tavrel::cli::append_csv_value;
using tavrel::cli::CsvWriter;

namespace {

std::string csv_value(double v)
{
    std::string out;
    append_csv_value(out, v);
    return out;
}

// Values that are whole print with no fraction. Others print with just enough digits to read back
// as the same float, so 0.1f becomes "0.100000001". 4294967295 rounds to 2^32 as a float, hence
// "4294967296".
TEST(CsvValue, PrintsWholeNumbersWholeAndSpecialValuesByName)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {1.0, "1"},                       // a validity code
        {255.0, "255"},                   // an external signal
        {4294967295.0f, "4294967296"},    // the largest signal, as the float it travels in
        {1e9, "1000000000"},
        {static_cast<double>(0.1f), "0.100000001"},
        {-2.5, "-2.5"},
        {static_cast<double>(3.14159274f), "3.14159274"},
        {nan, "NaN"},
        {-nan, "NaN"},
        {inf, "Inf"},
        {-inf, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv_value(c.value), c.text) << c.value;
}

// Exponents run from -40 to 38 in steps of 3. The smallest of these values are subnormal floats,
// and products that overflow to infinity are skipped. strtof must give back the identical float.
TEST(CsvValue, EveryFloatReadsBackExactly)
{
    // A spread of floats over many magnitudes, both signs.
    for (int e = -40; e <= 38; e += 3) {
        for (float mantissa : {1.0f, 1.1234567f, 3.3333333f, 9.8765432f}) {
            for (float sign : {1.0f, -1.0f}) {
                const float value = sign * mantissa * std::pow(10.0f, static_cast<float>(e));
                if (!std::isfinite(value))
                    continue;
                const std::string text = csv_value(value);
                EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
            }
        }
    }
}

// Reads a FILE's whole content from the beginning.
std::string content_of(std::FILE* f)
{
    // The stream was just written through, so it is flushed first and then rewound before it can
    // be read from the start.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

TEST(CsvWriter, WritesHeaderAndOneRowPerFrameTimedByFrameNumber)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The period is 4 ms, and each frame supplies one value per column in column order. So the
    // first call gives rows {0.25, 1} and {NaN, 0} at 0 and 4 ms, and frame 7 lands at 28 ms.
    CsvWriter csv(f, {"left_x", "left_validity"}, 4);
    csv.write_header();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> first{0.25, 1, nan, 0};
    const std::vector<double> second{0.5, 1};
    csv.frames(first.data(), 2, 0);
    csv.frames(second.data(), 1, 7);  // frame numbers come from the caller, gaps included
    csv.flush();
    EXPECT_EQ(content_of(f), "time_ms,left_x,left_validity\n"
                             "0,0.25,1\n"
                             "4,NaN,0\n"
                             "28,0.5,1\n");
    // The header is not counted as a row.
    EXPECT_EQ(csv.rows_written(), 3u);
    std::fclose(f);
}

TEST(CsvWriter, LongRecordingsKeepEveryRowInOrder)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CsvWriter csv(f, {"v"}, 1);
    csv.write_header();
    std::vector<double> values(10000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>(i);
    // Each row is numbered by its frame, and with a 1 ms period the time equals the value.
    csv.frames(values.data(), values.size(), 0);  // more than one internal write
    csv.flush();
    const std::string text = content_of(f);
    std::string expected = "time_ms,v\n";
    for (size_t i = 0; i < values.size(); ++i)
        expected += std::to_string(i) + "," + std::to_string(i) + "\n";
    EXPECT_EQ(text, expected);
    std::fclose(f);
}

#if !defined(_WIN32)
// Every write to /dev/full fails with no space left, and flush must turn that into a CommandError
// rather than return quietly.
TEST(CsvWriter, AFullDiskIsReportedNotIgnored)
{
    std::FILE* f = std::fopen("/dev/full", "w");
    // GTEST_SKIP also leaves the test, so a null f is never used.
    if (!f)
        GTEST_SKIP() << "no /dev/full on this system";
    CsvWriter csv(f, {"v"}, 1);
    csv.write_header();
    EXPECT_THROW(csv.flush(), tavrel::cli::CommandError);
    std::fclose(f);
}
#endif

// The offset "from" is where counting starts: 10 is the length of "time_ms,v\n", so the header is
// not counted and two rows remain, while from 0 counts three lines. A torn row like "0," is cut
// off, and text with no newline at all leaves an empty file.
TEST(CutToWholeLines, ATornLastRowIsCutAndTheWholeRowsAreCounted)
{
    const std::string path = testing::TempDir() + "tavrel-cut-test.csv";
    const struct {
        const char* content;
        uint64_t from;
        uint64_t lines;
        const char* kept;
    } cases[] = {
        {"time_ms,v\n0,1\n1,2\n2,3", 10, 2, "time_ms,v\n0,1\n1,2\n"},
        {"time_ms,v\n0,1\n1,2\n", 10, 2, "time_ms,v\n0,1\n1,2\n"},
        {"time_ms,v\n0,1\n1,2\n2,3", 0, 3, "time_ms,v\n0,1\n1,2\n"},
        {"time_ms,v\n0,", 10, 0, "time_ms,v\n"},
        {"time_m", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(c.content, f);
            std::fclose(f);
        }
        EXPECT_EQ(tavrel::cli::cut_to_whole_lines(path, c.from), c.lines);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Only the n bytes actually read are compared.
        char buffer[256] = {};
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buffer, n), c.kept);
    }
    std::remove(path.c_str());
}

// Both counters cover only what flush has passed on, not what is still buffered. Here that is
// three lines, the header and two rows, and the bytes of exactly that text.
TEST(CsvWriter, CountsWhatEachFlushDeliveredInBytesAndLines)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CsvWriter csv(f, {"v"}, 1);
    csv.write_header();
    const double values[] = {1.5, 2.5};
    csv.frames(values, 2, 0);
    EXPECT_EQ(csv.lines_flushed(), 0u);
    csv.flush();
    EXPECT_EQ(csv.lines_flushed(), 3u);
    EXPECT_EQ(csv.bytes_flushed(), std::string("time_ms,v\n0,1.5\n1,2.5\n").size());
    std::fclose(f);
}

}  // namespace
