/*
 * Builds the failure messages of the commands in plain words. worded_status rewrites plug-in
 * messages that carry only an SDK status, and event_log_causes gathers such messages from a task's
 * event log. require_some_board checks that the requested board exists and, when the plug-in lists
 * none, asks adaptor_refusal and then require_successful_search for the reason before throwing
 * CommandError. finish_standard_output turns a failed write to stdout into an error, and
 * nearest_word suggests the choice a mistyped word most likely meant.
 */
#include "host/Diagnostics.h"

#include "host/BoardInfo.h"
#include "host/ExitCodes.h"
#include "host/PluginLoader.h"
#include "check_status.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

namespace tavrel::cli {
namespace {

size_t edit_distance(const std::string& a, const std::string& b)
{
    // Levenshtein distance kept in a single row: after pass i, row[j] is the distance between the
    // first i letters of a and the first j of b; "sconds" and "seconds" give 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The smallest of a deletion, an insertion, or a substitution (free when the letters
            // match), with diagonal holding the previous row's row[j-1].
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "secs" for "seconds": the word's letters, from the first, in the choice's order.
bool abbreviates(const std::string& word, const std::string& choice)
{
    // Words of fewer than three letters, words not shorter than the choice, and words with another
    // first letter never count.
    if (word.size() < 3 || word.size() >= choice.size() || word[0] != choice[0])
        return false;
    size_t at = 0;
    for (const char c : choice)
        if (at < word.size() && c == word[at])
            ++at;
    return at == word.size();
}

}  // namespace

std::string worded_status(const std::string& message)
{
    // Matches only a message that is nothing but "(function, code: N)", perhaps after blanks,
    // meaning its text was empty; group 1 is the function, group 2 the code.
    static const std::regex bare_status(R"(^\s*\(([A-Za-z_0-9]+), code: (-?[0-9]+)\)$)");
    std::smatch match;
    if (!std::regex_match(message, match, bare_status))
        return message;
    if (match[2].str() == "201")  // TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE
        return "the tracker needs a licence for this stream: apply one with --license FILE or tavrel license apply "
               "(status 201 from " + match[1].str() + ")";
    return "the eye-tracker SDK reported status " + match[2].str() + " from " + match[1].str() +
           ", a status it gives no description for";
}

std::string event_log_causes(AITask& task)
{
    Events events;
    task.eventreader(events);
    std::string causes;
    for (const EventRecord& record : events.records) {
        const std::string text = worded_status(record.label);
        // Empty labels are skipped, and a text already contained in the joined causes is not added
        // again.
        if (!text.empty() && causes.find(text) == std::string::npos)  // each cause once
            causes += (causes.empty() ? "" : "; ") + text;
    }
    return causes;
}

std::string adaptor_refusal(Plugin& plugin)
{
    // With no board, creating a task on the first board id fails; the
    // plug-in's message says whether the board is missing or refused.
    static const std::string kMissing = "Failure to find the requested data acquisition device";
    constexpr size_t kProbeTask = 1;
    DaqAdaptor& adaptor = plugin.adaptor();
    try {
        // Always probes board "0" with task id 1, whatever board was asked for, and deletes the
        // task at once when creation succeeds.
        adaptor.CreateAITask(CStringEx("0"), kProbeTask);
        adaptor.DeleteAITask(CStringEx("0"), kProbeTask);
    } catch (const std::exception& error) {
        const std::string message = error.what();
        // A message starting with the missing-device text is the plain "no board" case and gives
        // ""; any other message is the refusal.
        if (message.compare(0, kMissing.size(), kMissing) != 0)
            return message;
    }
    return "";
}

void require_successful_search(const Plugin& plugin)
{
    const int status = plugin.repeat_search();
    if (status <= 0)
        return;  // found none, or cannot tell
    const char* text = status_message(status);
    const std::string context = "tobii_research_find_all_eyetrackers, code: " + std::to_string(status);
    // With an SDK text, the text is followed by the context; without one, worded_status turns the
    // bare context into its generic sentence, or into the licence advice for 201.
    throw CommandError("the search for eye trackers failed: " +
                       (*text ? std::string(text) + " (" + context + ")" : worded_status(" (" + context + ")")));
}

void require_some_board(Plugin& plugin, const std::string& board)
{
    std::vector<Property> boards, about;
    plugin.adaptor().GetBoardInfo(boards, about);
    const Property* ids = find_property(boards, "InstalledBoardIds");
    // The board's id is checked only against a non-empty "InstalledBoardIds"; otherwise the code
    // goes on to explain why the list is empty.
    if (ids && !ids->strings.empty()) {
        if (std::find(ids->strings.begin(), ids->strings.end(), CStringEx(board)) != ids->strings.end())
            return;
        // The boards that do exist, each with its serial number.
        const Property* serials = find_property(boards, "BoardNames");
        std::string listed;
        for (size_t i = 0; i < ids->strings.size(); ++i) {
            listed += (listed.empty() ? "" : ", ") + std::string(ids->strings[i].c_str());
            // A serial number is added only where "BoardNames" has a non-empty entry at the same
            // index, so a message reads like "The boards are 0 (serial), 1".
            if (serials && i < serials->strings.size() && !serials->strings[i].empty())
                listed += " (" + std::string(serials->strings[i].c_str()) + ")";
        }
        const bool one = ids->strings.size() == 1;
        throw CommandError("There is no board " + board + ". " + (one ? "The board is " : "The boards are ") + listed +
                           "; `tavrel boards` describes " + (one ? "it." : "them."));
    }
    // The causes are tried in order: a plug-in refusal, then a failed search, then simply no
    // tracker; each ends in a throw, so this path never returns.
    const std::string refusal = adaptor_refusal(plugin);
    if (!refusal.empty())
        throw CommandError(refusal);
    require_successful_search(plugin);
    throw CommandError("No eye tracker found, so there is no board " + board + ".");
}

void finish_standard_output()
{
    // errno is cleared first so that a stale value is not reported; a failure that leaves errno at
    // 0 is called a "write error".
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // ferror also catches a failure of an earlier write, whose error flag stays set even when this
    // flush succeeds.
    if (flushed && !std::ferror(stdout))
        return;
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    throw CommandError("cannot write to standard output: " + reason);
}

std::string nearest_word(const std::string& word, const std::vector<std::string>& choices)
{
    // Two slips, or one in three letters of a longer word, still read as the word.
    const size_t limit = std::max<size_t>(2, word.size() / 3);
    std::string best;
    size_t best_distance = limit + 1;
    for (const std::string& choice : choices) {
        const size_t d = edit_distance(word, choice);
        if (d < best_distance) {
            best = choice;
            best_distance = d;
        }
    }
    // Abbreviations are tried only when no choice is close: "secs" is 3 edits from "seconds",
    // above its limit of 2, so abbreviates finds it.
    if (best.empty())
        for (const std::string& choice : choices)
            if (abbreviates(word, choice))
                return choice;
    return best;
}

}  // namespace tavrel::cli
