/*
 * Reads back recorder output through tools outside the recorder: gzip and bids-validator run as
 * shell commands, plain whole-file reads and writes, and a splitter plus number parser for tab- or
 * comma-separated text. Each external command gets its paths wrapped by quoted() and runs through
 * command_output(), which collects standard output and reports the exit status. Standard error is
 * thrown away only where the command string redirects it. Under ASan or TSan builds, the
 * default-options hooks point the runtime at suppression files named by build macros.
 */
#include "FormatReaders.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

// libxdf reads past its own buffers (libxdf.*.supp say where); the
// sanitizers leave that to the library alone and check everything else.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "suppressions=" TAVREL_LIBXDF_ASAN_SUPPRESSIONS; }
#endif
#if defined(__SANITIZE_THREAD__)
// The overrun also passes through libstdc++ (the std::string libxdf assigns
// the buffer to): interceptors called from such uninstrumented libraries
// are left unchecked too.
extern "C" const char* __tsan_default_options()
{
    // String-literal concatenation joins the build-supplied suppressions path into a single option
    // string.
    return "ignore_noninstrumented_modules=1 suppressions=" TAVREL_LIBXDF_TSAN_SUPPRESSIONS;
}
#endif

namespace tavrel::test {
namespace {

std::string quoted(const std::string& text)
{
    // POSIX single quoting: inside the quotes nothing is special except the quote itself.
    std::string out = "'";
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it, so a'b becomes
    // 'a'\''b'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; returns its standard output and sets its exit code.
std::string command_output(const std::string& command, int& exit_code)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        exit_code = -1;
        return out;
    }
    // Output is read in 16 KiB chunks until fread returns 0 at end of stream.
    char buffer[1 << 14];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    const int status = pclose(pipe);
    // A child killed by a signal, like a failed popen, reports -1 rather than an exit code.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

}  // namespace

std::string read_text_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that does not open yields an empty string.
    s << in.rdbuf();
    return s.str();
}

std::string gunzip(const std::string& path)
{
    int code = 0;
    std::string text = command_output("gzip -dc " + quoted(path), code);
    // The caller gets the message in place of the text, so any comparison against it fails and
    // shows the code.
    if (code != 0)
        return "gzip failed with exit code " + std::to_string(code);
    return text;
}

void write_text_file(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string gunzip_partial(const std::string& path)
{
    int code = 0;
    // The exit status and gzip's complaint about the missing end are ignored; whatever
    // decompressed before the error is returned.
    return command_output("gzip -dc " + quoted(path) + " 2>/dev/null", code);
}

std::vector<std::vector<std::string>> split_table(const std::string& text, char separator)
{
    std::vector<std::vector<std::string>> rows;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        // getline drops a trailing empty field ("a,b," gives two fields), and an empty line
        // becomes an empty row.
        while (std::getline(s, field, separator))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

double number_of(const std::string& field)
{
    if (field == "n/a" || field == "NaN")
        return std::nan("");
    char* end = nullptr;
    // strtod also accepts forms such as "inf", and "nan" in other cases; only a fully consumed,
    // non-empty field counts as a number.
    const double value = std::strtod(field.c_str(), &end);
    if (field.empty() || *end != '\0')
        return -12345.678;  // shows as a mismatch
    return value;
}

ValidatorReport run_bids_validator(const std::string& dataset)
{
    ValidatorReport report;
    // Standard error is discarded, so only the JSON report reaches the parser.
    const std::string out = command_output(quoted(TAVREL_BIDS_VALIDATOR) + " --json " + quoted(dataset) + " 2>/dev/null", report.exit_code);
    // Parsing with exceptions off marks bad input as discarded instead of throwing.
    const auto parsed = nlohmann::json::parse(out, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("issues")) {
        report.errors = 1;
        // The output is cut to its first 400 characters to keep the failure message short.
        report.error_text = "no JSON report: " + out.substr(0, 400);
        return report;
    }
    const auto& issues = parsed["issues"];
    report.errors = issues["errors"].size();
    report.warnings = issues["warnings"].size();
    for (const auto& e : issues["errors"]) {
        // A missing key reads as "?" and a missing reason as empty; each error ends with the
        // relative paths of its files.
        report.error_text += e.value("key", "?") + ": " + e.value("reason", "") + "; files:";
        for (const auto& f : e.value("files", nlohmann::json::array()))
            if (f.contains("file") && f["file"].is_object())
                report.error_text += " " + f["file"].value("relativePath", "");
        report.error_text += "\n";
    }
    return report;
}

}  // namespace tavrel::test
