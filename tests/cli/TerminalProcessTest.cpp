// What a person sees on a terminal: the command run on a pseudo-terminal
// (util-linux's `script`), its output played onto a small screen model that
// keeps what carriage returns, line feeds and the cursor moves of `watch`
// leave, and the screen checked: the progress line of `acquire` and the
// block of `watch` at two widths. Linux only.
#include "ProcessTestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrel::test;

namespace {

#if !defined(_WIN32)

const char* const kOneTracker = R"({"seed": 3, "trackers": [{}]})";

// A terminal of `width` columns: text, \r, \n, and the ANSI moves ESC[nA
// (up), ESC[K (clear to the end of the line) and ESC[J (clear below).
class Screen {
public:
    explicit Screen(size_t columns) : width(columns), lines(1) {}

    void play(const std::string& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r')
                column = 0;
            else if (c == '\n')
                down();
            else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[')
                i = escape(bytes, i + 2);
            else
                put(c);
        }
    }
    // The lines, without trailing blanks, and without the empty ones at the end.
    std::vector<std::string> text() const
    {
        std::vector<std::string> shown;
        for (std::string line : lines) {
            line.erase(line.find_last_not_of(' ') + 1);
            shown.push_back(line);
        }
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        return shown;
    }
    bool wrapped() const { return wraps > 0; }

private:
    void down()
    {
        if (++row == lines.size())
            lines.emplace_back();
    }
    void put(char c)
    {
        if (column == width) {  // the terminal wraps onto the next line
            ++wraps;
            column = 0;
            down();
        }
        std::string& line = lines[row];
        if (line.size() <= column)
            line.resize(column + 1, ' ');
        line[column++] = c;
    }
    size_t escape(const std::string& bytes, size_t i)
    {
        size_t n = 0;
        while (i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])))
            n = n * 10 + static_cast<size_t>(bytes[i++] - '0');
        if (i >= bytes.size())
            return i;
        std::string& line = lines[row];
        if (bytes[i] == 'A')
            row -= std::min(row, n == 0 ? 1 : n);
        else if (bytes[i] == 'K')
            line.resize(std::min(line.size(), column));
        else if (bytes[i] == 'J') {
            line.resize(std::min(line.size(), column));
            lines.resize(row + 1);
        }
        return i;
    }

    size_t width;
    std::vector<std::string> lines;
    size_t row = 0, column = 0, wraps = 0;
};

std::string script_program()
{
    for (const char* candidate : {"/usr/bin/script", "/bin/script"})
        if (fs::exists(candidate))
            return candidate;
    return "";
}

class OnATerminal : public TavrelProcess {
protected:
    void SetUp() override
    {
        TavrelProcess::SetUp();
        if (script_program().empty())
            GTEST_SKIP() << "util-linux's script is not installed";
    }
    // Runs the command on a pseudo-terminal of `columns` columns; the result's
    // `out` is everything the terminal received.
    ProcessResult on_terminal(size_t columns, const std::string& arguments)
    {
        const std::string shell = "stty cols " + std::to_string(columns) + " rows 50; exec " + command() + " " + arguments;
        return run_process(script_program(), {"-q", "-e", "-c", shell, "/dev/null"}, std::string(kOneTracker));
    }
};

// On a terminal narrower than the line, each rewrite wrapped and started a
// new line, and the clearing left a blank line behind.
TEST_F(OnATerminal, TheProgressLineCountsUpInPlaceWithinTheWidthAndGivesWayToTheSummary)
{
    for (const size_t width : {100u, 40u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const ProcessResult r = on_terminal(width, "acquire --seconds 2 --force --out " + path("run.csv"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // Every state of the line, as each carriage return starts it afresh;
        // the hint only where it fits.
        const std::regex progress(width == 100 ? R"(  recording  (\d+\.\d) of 2 s  (\d+) frames   \(Ctrl-C stops\)  )"
                                               : R"(  recording  (\d+\.\d) of 2 s  (\d+) frames)");
        std::vector<double> seconds;
        for (const std::string& piece : split(r.out, '\r')) {
            std::smatch m;
            if (std::regex_match(piece, m, progress)) {
                seconds.push_back(std::stod(m[1]));
                EXPECT_LT(piece.size(), width) << piece;
            }
        }
        ASSERT_GE(seconds.size(), 2u) << r.out;
        EXPECT_TRUE(std::is_sorted(seconds.begin(), seconds.end()));
        EXPECT_LE(seconds.back(), 2.0);

        Screen screen(width);
        screen.play(r.out);
        const std::vector<std::string> seen = screen.text();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "Recording finished.") << "the progress line is gone without a trace";
        for (const std::string& line : seen)
            EXPECT_EQ(line.find("  recording  "), std::string::npos) << line;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "  frames written             2000 (4 channels) -> " +
                                                            path("run.csv")),
                  width == 100 ? 1 : 0)
            << "a line longer than the terminal wraps";
    }
}

TEST_F(OnATerminal, WatchKeepsOneBlockInPlaceThatFitsEachWidth)
{
    const std::vector<std::string> names = {"left_x",       "left_y",        "left_pupil",     "left_validity",
                                            "left_openness", "right_x",      "right_y",        "right_pupil",
                                            "right_validity", "right_openness", "external_signal", "gaze_age"};
    size_t narrow_lines = 0;
    for (const size_t width : {60u, 160u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const ProcessResult r = on_terminal(width, "watch --seconds 1.5 --channels all");
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("\x1b["), std::string::npos) << "it redraws in place";
        Screen screen(width);
        screen.play(r.out);
        EXPECT_FALSE(screen.wrapped()) << "no line is wider than the terminal";
        const std::vector<std::string> seen = screen.text();
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::regex_search(seen.front(), std::regex(R"(^ *1\.[0-9] s  left_x )"))) << seen.front();
        std::string all;
        for (const std::string& line : seen) {
            EXPECT_LT(line.size(), width) << line;
            all += line + "\n";
        }
        // Each channel once: the refreshes overwrote the block, left nothing below it.
        for (const std::string& name : names) {
            size_t count = 0;
            for (size_t at = all.find(name + " "); at != std::string::npos; at = all.find(name + " ", at + 1))
                count += at == 0 || all[at - 1] == ' ' || all[at - 1] == '\n';
            EXPECT_EQ(count, 1u) << name << " in\n" << all;
        }
        // Lines after the first start under its first channel.
        const size_t first_item = seen.front().find("left_x");
        for (size_t i = 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i].find_first_not_of(' '), first_item) << seen[i];
        if (width == 60)
            narrow_lines = seen.size();
        else {
            EXPECT_GE(narrow_lines, 4u);
            EXPECT_LT(seen.size(), narrow_lines);
            EXPECT_LE(seen.size(), 3u);
        }
    }
}

#endif

}  // namespace
