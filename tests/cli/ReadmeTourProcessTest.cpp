// The README's tour, run as a newcomer runs it: every code block marked
// `<!-- tour -->` in README.md, in order, in one fresh folder, against the
// built command and the simulated tracker.
//
// In a `sh` block every line is a command; in a block of `$ ` lines (a
// transcript) those lines are, and the others are what it printed. Each
// command is `[TAVREL_SIM='...'] tavrel ...` and must succeed. A comment that
// lists files (`# run.csv, run.json, run_events.tsv`) names every file the
// new files the command leaves. Recordings and watches are cut short
// (`--seconds 0.3`) so that the tour takes seconds, not minutes.
#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tavrel::test::ProcessResult;

namespace {

struct TourCommand {
    std::string line;                   // as the README gives it
    std::map<std::string, std::string> environment;
    std::vector<std::string> args;      // after `tavrel`
    std::vector<std::string> files;     // the comment's list of files, if it is one
};

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits a command line into words as the shell does for the simple lines
// the README holds: spaces, '...' and "..." quoting; a `#` that starts a
// word begins the comment, which is returned separately.
std::vector<std::string> shell_words(const std::string& line, std::string& comment)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else if (c == '#' && !in_word) {
            comment = trimmed(line.substr(i + 1));
            break;
        } else if (c == '\'' || c == '"') {
            const size_t end = line.find(c, i + 1);
            if (end == std::string::npos)
                throw std::runtime_error("unbalanced quote in: " + line);
            word += line.substr(i + 1, end - i - 1);
            i = end;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// "run.csv, run.json, run_events.tsv": file names only; anything else (a
// remark such as "until Ctrl-C") gives none.
std::vector<std::string> listed_files(const std::string& comment)
{
    std::vector<std::string> files;
    std::stringstream items(comment);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = trimmed(item);
        if (item.empty() || item.find(' ') != std::string::npos || item.find('.') == std::string::npos)
            return {};
        files.push_back(item);
    }
    return files;
}

TourCommand parse_command(const std::string& line)
{
    TourCommand c;
    c.line = line;
    std::string comment;
    std::vector<std::string> words = shell_words(line, comment);
    size_t at = 0;
    for (; at < words.size() && words[at].find('=') != std::string::npos && words[at][0] != '-'; ++at)
        c.environment[words[at].substr(0, words[at].find('='))] = words[at].substr(words[at].find('=') + 1);
    if (at >= words.size() || words[at] != "tavrel")
        throw std::runtime_error("a tour command runs tavrel: " + line);
    c.args.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    c.files = listed_files(comment);
    return c;
}

// Recordings and watches last 0.3 s, whatever the README gives them.
std::vector<std::string> cut_short(std::vector<std::string> args)
{
    if (args.empty() || (args[0] != "acquire" && args[0] != "watch"))
        return args;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--seconds") {
            args[i + 1] = "0.3";
            return args;
        }
    args.push_back("--seconds");
    args.push_back("0.3");
    return args;
}

TEST(ReadmeTourParsing, ReadsWordsQuotesEnvironmentAndFileLists)
{
    const TourCommand c =
        parse_command("TAVREL_SIM='{\"trackers\": [{}]}' tavrel acquire --out \"my run.csv\"   # a.csv, b_events.tsv");
    EXPECT_EQ(c.environment.at("TAVREL_SIM"), "{\"trackers\": [{}]}");
    EXPECT_EQ(c.args, (std::vector<std::string>{"acquire", "--out", "my run.csv"}));
    EXPECT_EQ(c.files, (std::vector<std::string>{"a.csv", "b_events.tsv"}));
    EXPECT_TRUE(parse_command("tavrel acquire --seconds 0   # until Ctrl-C").files.empty());
    EXPECT_THROW(parse_command("cmake --install build/app"), std::runtime_error);
    EXPECT_EQ(cut_short({"acquire", "--seconds", "60"}), (std::vector<std::string>{"acquire", "--seconds", "0.3"}));
    EXPECT_EQ(cut_short({"watch"}), (std::vector<std::string>{"watch", "--seconds", "0.3"}));
    EXPECT_EQ(cut_short({"boards"}), (std::vector<std::string>{"boards"}));
}

// The README's path is known where it can be read: not under Wine.
#if defined(TAVREL_README)

// The commands of every block marked as part of the tour, in order.
std::vector<TourCommand> tour_commands(const std::string& readme)
{
    std::ifstream in(readme);
    if (!in)
        throw std::runtime_error("cannot read " + readme);
    std::vector<TourCommand> commands;
    std::string line;
    bool marked = false, in_block = false, shell_block = false;
    while (std::getline(in, line)) {
        if (!in_block && trimmed(line) == "<!-- tour -->") {
            marked = true;
        } else if (line.rfind("```", 0) == 0) {
            if (in_block) {
                in_block = false;
            } else if (marked) {
                in_block = true;
                shell_block = line == "```sh";
                marked = false;
            }
        } else if (in_block) {
            if (shell_block && !trimmed(line).empty())
                commands.push_back(parse_command(trimmed(line)));
            else if (!shell_block && line.rfind("$ ", 0) == 0)
                commands.push_back(parse_command(line.substr(2)));
        }
    }
    return commands;
}

std::set<std::string> names_in(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class ReadmeTour : public tavrel::test::TavrelProcess {
protected:
    // The child runs in the folder this test is in, so the command runs in
    // the tour's folder as long as the call lasts.
    ProcessResult run_in_folder(const TourCommand& c)
    {
        const fs::path before = fs::current_path();
        fs::current_path(folder);
        std::optional<std::string> sim;
        if (const auto it = c.environment.find("TAVREL_SIM"); it != c.environment.end())
            sim = it->second;
        ProcessResult r = tavrel(cut_short(c.args), sim);
        fs::current_path(before);
        return r;
    }
};

TEST_F(ReadmeTour, TheExamplesRunInOrderInOneFolder)
{
    const std::vector<TourCommand> commands = tour_commands(TAVREL_README);
    ASSERT_GE(commands.size(), 8u) << "the README marks fewer tour blocks than it should";
    for (const TourCommand& c : commands) {
        SCOPED_TRACE(c.line);
        const std::set<std::string> before = names_in(folder);
        const ProcessResult r = run_in_folder(c);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (c.files.empty())
            continue;
        std::set<std::string> added;
        for (const std::string& name : names_in(folder))
            if (before.count(name) == 0)
                added.insert(name);
        EXPECT_EQ(added, std::set<std::string>(c.files.begin(), c.files.end())) << "the files the comment lists";
    }
}

#endif  // TAVREL_README

}  // namespace
