// tavrel boards: every board the plug-in found, then the adaptor.
#include "host/BoardInfo.h"
#include "recording/BoardTask.h"
#include "host/Diagnostics.h"
#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "host/ExitCodes.h"
#include "host/PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace tavrel::cli {
namespace {

// Labels are padded to 24 columns so the values of every block line up, and an empty value prints
// as "(unknown)", so a missing property still gets its row.
void row(const char* label, const std::string& value)
{
    std::printf("  %-24s %s\n", label, value.empty() ? "(unknown)" : value.c_str());
}

std::string sample_rates_text(const std::vector<Property>& info)
{
    // Both bounds must be present; with either one missing, the row shows "(unknown)".
    const Property* low = find_property(info, "MinSampleRate");
    const Property* high = find_property(info, "MaxSampleRate");
    if (!low || !high)
        return "";
    return number_text(low->number()) + " to " + number_text(high->number()) + " Hz, with a period of whole milliseconds";
}

// Prints one board's block, from the description the plug-in gives of a task
// created on it for the purpose. Returns false when it could not be described.
bool describe_board(DaqAdaptor& adaptor, const std::string& board, const std::string& serial,
                    const std::string& constructor)
{
    // The same id is given to BoardTask and to GetAIInfo, so the description comes from the task
    // made for this probe.
    constexpr size_t kProbeTask = 1;
    std::printf("Board %s\n", board.c_str());
    try {
        BoardTask probe(adaptor, board, kProbeTask);
        std::vector<Property> info;
        adaptor.GetAIInfo(CStringEx(board), kProbeTask, info);
        row("serial number", text_of(info, "SerialNumber"));
        row("model", text_of(info, "Model"));
        row("device name", text_of(info, "DeviceName"));
        row("address", text_of(info, "Address"));
        row("firmware version", text_of(info, "FirmwareVersion"));
        row("runtime version", text_of(info, "RuntimeVersion"));
        row("gaze output frequencies", frequencies_text(info));
        row("eye tracking modes", modes_text(info));
        // offered_streams changes this task's Source, which does no harm because the probe ends
        // with this try block.
        const std::vector<std::string> streams = offered_streams(probe.task());
        row("streams", streams.empty() ? "none" : joined(streams));
        row("sample rates", sample_rates_text(info));
        row("constructor", constructor);
        return true;
    } catch (const std::exception& error) {
        row("serial number", serial);
        std::printf("  cannot describe this board: %s\n", error.what());
        return false;
    }
}

// "no" with the reason: the adaptor works only with a tracker to serve.
std::string operational_text(bool operational, bool no_board, const std::string& refusal)
{
    if (operational)
        return "yes";
    // This is checked before no_board because a refusal also leaves ids empty, and the refusal is
    // the more precise reason.
    if (!refusal.empty())
        return "no (no eye tracker used: see above)";
    if (no_board)
        return "no (no eye tracker found: connect one, or check that its runtime service runs)";
    return "no";
}

}  // namespace

int run_boards(const std::string& plugin_option)
{
    Plugin plugin(plugin_path(plugin_option));
    DaqAdaptor& adaptor = plugin.adaptor();
    std::vector<Property> boards, about;
    adaptor.GetBoardInfo(boards, about);

    std::vector<std::string> ids, serials, constructors;
    // ids, serials and constructors are paired by index, and a shorter list gives "" for the
    // remaining boards.
    if (const Property* p = find_property(boards, "InstalledBoardIds"))
        ids.assign(p->strings.begin(), p->strings.end());
    if (const Property* p = find_property(boards, "BoardNames"))
        serials.assign(p->strings.begin(), p->strings.end());
    // One row per board, stored column after column: the first column (the
    // analog-input constructors) comes first.
    if (const Property* p = find_property(boards, "ObjectConstructorName"))
        for (size_t r = 0; r < p->rows && r < p->strings.size(); ++r)
            constructors.push_back(p->strings[r]);

    bool all_described = true;
    std::string refusal;
    // An empty board list is either the plug-in's stated refusal or a search that found nothing;
    // require_successful_search is consulted only when there is no refusal.
    if (ids.empty()) {
        refusal = adaptor_refusal(plugin);
        if (refusal.empty()) {
            require_successful_search(plugin);
            std::printf("No eye tracker found.\n");
        } else {
            std::printf("No eye tracker used: %s\n", refusal.c_str());
        }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        // The call is on the left of &&, so every board is still described after one fails; the
        // other order would short-circuit and skip the later boards.
        all_described = describe_board(adaptor, ids[i], i < serials.size() ? serials[i] : "",
                                       i < constructors.size() ? constructors[i] : "") &&
                        all_described;
        std::printf("\n");
    }

    const Property* operational = find_property(about, "IsOperational");
    std::printf("Adaptor %s (%s)\n", text_of(boards, "AdaptorName").c_str(), text_of(about, "FullName").c_str());
    row("adaptor version", text_of(about, "AdaptorVersion"));
    row("driver version", text_of(about, "DriverVersion"));
    // The adaptor counts as operational only when IsOperational exists and equals exactly 1.
    row("operational", operational_text(operational && operational->number() == 1.0, ids.empty(), refusal));
    row("plug-in", plugin.path());
    finish_standard_output();
    // A refusal makes the command fail even though the full report was printed.
    if (!refusal.empty()) {
        std::fprintf(stderr, "tavrel: error: %s\n", refusal.c_str());
        return kExitFailure;
    }
    if (!all_described)
        std::fprintf(stderr, "tavrel: error: not every board could be described (see above)\n");
    return all_described ? kExitOk : kExitFailure;
}

}  // namespace tavrel::cli
