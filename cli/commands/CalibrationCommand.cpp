// tavrel calibration save|apply: a board's calibration data as a binary file;
// tavrel license apply: licence files onto a board's tracker.
#include "recording/BoardTask.h"
#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "host/Diagnostics.h"
#include "host/ExitCodes.h"
#include "commands/Licenses.h"
#include "outputs/OutputFile.h"
#include "host/PluginLoader.h"

#include <cstdio>
#include <vector>

namespace tavrel::cli {

int run_calibration_save(const CalibrationOptions& o)
{
    // A file that exists (a calibration kept earlier, say) is refused without
    // --force, and one that cannot be written fails before the device is asked.
    OutputFile out(o.file, o.force ? Existing::Replace : Existing::Refuse);
    Plugin plugin(plugin_path(o.plugin));
    require_some_board(plugin, o.board);
    BoardTask board(plugin.adaptor(), o.board);
    const std::vector<uint8_t> bytes = retrieve_calibration(board.task());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size())
        throw CommandError("cannot write " + o.file);
    out.commit();
    if (bytes.empty())
        std::fprintf(stderr, "Board %s holds no calibration data; %s is empty.\n", o.board.c_str(), o.file.c_str());
    else
        std::fprintf(stderr, "Saved %zu bytes of calibration data from board %s to %s.\n", bytes.size(),
                     o.board.c_str(), out.is_stdout() ? "standard output" : o.file.c_str());
    return kExitOk;
}

int run_calibration_apply(const CalibrationOptions& o)
{
    const std::vector<uint8_t> bytes = read_calibration_file(o.file);
    Plugin plugin(plugin_path(o.plugin));
    require_some_board(plugin, o.board);
    BoardTask board(plugin.adaptor(), o.board);
    apply_calibration_data(board.task(), bytes, o.file, o.board);
    std::fprintf(stderr, "Applied %zu bytes of calibration data from %s to board %s.\n", bytes.size(),
                 o.file.c_str(), o.board.c_str());
    return kExitOk;
}

int run_license_apply(const LicenseOptions& o)
{
    const std::vector<LicenseFile> files = read_license_files(o.files);
    Plugin plugin(plugin_path(o.plugin));
    require_some_board(plugin, o.board);
    BoardTask board(plugin.adaptor(), o.board);
    const size_t refused = apply_license_files(plugin, o.board, 1, files);
    if (refused > 0)
        throw CommandError(std::to_string(refused) + " of " + std::to_string(files.size()) +
                           " licence files were refused by board " + o.board);
    return kExitOk;
}

}  // namespace tavrel::cli
