/*
 * Reads licence files into memory, words the SDK's per-licence validation results, and applies a
 * set of licences to a board's tracker. apply_license_files takes the contents that
 * read_license_files produced, looks up the tracker's address in the board's metadata, hands every
 * key to the plug-in in a single call, then prints each file's verdict through license_verdict. A
 * failure of the call itself throws CommandError; refusals of single files are only printed and
 * counted, so the caller decides what they mean for the exit code.
 */
#include "commands/Licenses.h"

#include "host/ExitCodes.h"
#include "host/PluginLoader.h"
#include "outputs/RecordingOutputs.h"
#include "check_status.h"
#include "framework/DaqAdaptor.h"
#include "tobii_research_eyetracker.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tavrel::cli {

std::vector<LicenseFile> read_license_files(const std::vector<std::string>& paths)
{
    std::vector<LicenseFile> files;
    for (const std::string& path : paths) {
        // Binary mode, so that the licence bytes reach the SDK exactly as stored, with no line-end
        // translation.
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw CommandError("cannot read the licence file " + path);
        // The iterator pair reads the whole file: a default-constructed istreambuf_iterator is the
        // end-of-stream marker.
        LicenseFile file{path, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
        // Reading to the end is expected to set eofbit, so only badbit signals a real read error
        // here.
        if (in.bad())
            throw CommandError("cannot read the licence file " + path);
        // An empty file is refused before the tracker is touched.
        if (file.content.empty())
            throw CommandError("the licence file " + path + " is empty");
        files.push_back(std::move(file));
    }
    return files;
}

std::string license_verdict(int result)
{
    switch (result) {
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_OK: return "accepted";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED: return "refused: it is not a valid licence for this tracker (tampered)";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_APPLICATION_SIGNATURE:
        return "refused: it is for another application (invalid application signature)";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_NONSIGNED_APPLICATION:
        return "refused: it needs a signed application";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_EXPIRED: return "refused: it has expired";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_PREMATURE: return "refused: it is not valid yet";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_PROCESS_NAME:
        return "refused: it is for another program (invalid process name)";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_SERIAL_NUMBER:
        return "refused: it is for another tracker (invalid serial number)";
    case TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_MODEL:
        return "refused: it is for another tracker model";
    // Also reached by the UNKNOWN result that apply_license_files puts in for files the SDK
    // returned no result for.
    default: return "refused: the tracker gave no reason (validation result " + std::to_string(result) + ")";
    }
}

size_t apply_license_files(Plugin& plugin, const std::string& board, size_t task_id,
                           const std::vector<LicenseFile>& files)
{
    // With no files this returns 0 without reading board metadata or calling the SDK.
    if (files.empty())
        return 0;
    const std::string address = read_board_metadata(plugin.adaptor(), board, task_id).address;
    std::vector<std::vector<uint8_t>> keys;
    // Keys keep the files' order, so results[i] belongs to files[i] in the loop below.
    for (const LicenseFile& file : files)
        keys.push_back(file.content);
    std::vector<int> results;
    const int status = plugin.apply_licenses(address, keys, results);
    // A negative status is the plug-in's own signal, not an SDK status: the SDK library is not
    // loaded.
    if (status < 0)
        throw CommandError("cannot apply licences: the eye-tracker SDK is not loaded");
    if (status != TOBII_RESEARCH_STATUS_OK) {
        const char* text = status_message(status);
        // status_message may give an empty text; the status number then stands in its place, and
        // the message ends in the "(function, code: N)" form that worded_status recognises.
        throw CommandError("the tracker of board " + board + " refused the licences: " +
                           (*text ? std::string(text) : "status " + std::to_string(status)) +
                           " (tobii_research_apply_licenses, code: " + std::to_string(status) + ")");
    }
    size_t refused = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // When the SDK returned fewer results than files, the missing ones count as refused and
        // print the default verdict with the UNKNOWN number.
        const int result = i < results.size() ? results[i] : TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN;
        refused += result == TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_OK ? 0 : 1;
        std::fprintf(stderr, "Licence %s on board %s: %s.\n", files[i].path.c_str(), board.c_str(),
                     license_verdict(result).c_str());
    }
    return refused;
}

}  // namespace tavrel::cli
