// Messages that say what went wrong in a person's words: SDK statuses
// without a text, the causes the plug-in records in a task's event log, a
// failed search for trackers, a misspelt command, an unwritable output.
#pragma once

#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

class Plugin;

// A plug-in message "<text> (<function>, code: <status>)" whose text is
// empty (a status the SDK's table does not describe) becomes "the eye-tracker
// SDK reported status <status> from <function>, a status it gives no
// description for" (201, an insufficient licence, says how to apply one);
// any other message comes back unchanged.
std::string worded_status(const std::string& message);

// The texts the task recorded in its event log since the last call (for
// example the SDK status of a refused subscription), worded, joined by "; ".
std::string event_log_causes(AITask& task);

// When the plug-in found no board: why it uses none although the SDK may list
// trackers (an SDK library of another major version than the plug-in was
// built for), as the plug-in words it on task creation; "" when it simply
// found none.
std::string adaptor_refusal(Plugin& plugin);
// When the plug-in found no board: throws CommandError when the SDK's search
// for trackers failed (rather than found none), with the SDK's status.
void require_successful_search(const Plugin& plugin);
// For a command about to open a board: when the plug-in lists no board at
// all, throws CommandError saying whether the search failed or found none.
void require_some_board(Plugin& plugin, const std::string& board);

// Pushes standard output out; throws CommandError when it cannot be written
// (a full disk, a closed descriptor), so that the command does not exit 0.
void finish_standard_output();

// The choice closest to word by edit distance, else the first the word
// abbreviates ("secs" for "seconds"), or "" when none is close enough to be
// what was meant.
std::string nearest_word(const std::string& word, const std::vector<std::string>& choices);

}  // namespace tavrel::cli
