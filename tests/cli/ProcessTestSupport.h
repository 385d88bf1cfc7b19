// What the process tests of the command share: a fixture with a fresh folder,
// the command's path, and readers of the CSV and the summary it writes.
#pragma once

#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrel::test {

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    bool ends_with_newline = false;
};

inline std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, separator))
        fields.push_back(field);
    return fields;
}

inline Csv parse_csv(const std::string& text)
{
    Csv csv;
    csv.ends_with_newline = !text.empty() && text.back() == '\n';
    std::stringstream s(text);
    std::string line;
    if (std::getline(s, line))
        csv.header = split(line, ',');
    while (std::getline(s, line))
        csv.rows.push_back(split(line, ','));
    return csv;
}

inline std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A CSV value as a number; NaN for "NaN", and a test failure for anything else.
inline double value_of(const std::string& text)
{
    if (text == "NaN")
        return std::nan("");
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(!text.empty() && *end == '\0') << "not a number: \"" << text << "\"";
    return v;
}

// The value on the summary line "  <label>   <value>..." of standard error,
// up to the first space; "" when there is no such line.
inline std::string summary_value(const std::string& err, const std::string& label)
{
    const size_t at = err.find("\n  " + label + " ");
    if (at == std::string::npos)
        return "";
    const size_t begin = err.find_first_not_of(' ', at + 3 + label.size());
    const size_t end = err.find_first_of(" \n", begin);
    return err.substr(begin, end - begin);
}

// The files in folder whose names end in ".part".
inline std::vector<std::string> part_files(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".part")
            found.push_back(entry.path().string());
    return found;
}

class TavrelProcess : public testing::Test {
protected:
    void SetUp() override { folder = fresh_folder("tavrel-cli-test"); }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static std::string command()
    {
        return (std::filesystem::path(executable_folder()) / TAVREL_CLI_FILE).string();
    }
    ProcessResult tavrel(const std::vector<std::string>& args, const std::optional<std::string>& sim)
    {
        return run_process(command(), args, sim);
    }
    std::string path(const std::string& name) const { return (std::filesystem::path(folder) / name).string(); }

    // Rows of time_ms evenly spaced by period_ms from 0, each as wide as the header.
    static void expect_even_rows(const Csv& csv, long period_ms)
    {
        for (size_t i = 0; i < csv.rows.size(); ++i) {
            ASSERT_EQ(csv.rows[i].size(), csv.header.size()) << "row " << i;
            ASSERT_EQ(csv.rows[i][0], std::to_string(static_cast<long>(i) * period_ms)) << "row " << i;
        }
    }

    std::string folder;
};

}  // namespace tavrel::test
