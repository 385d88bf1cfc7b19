/*
 * Builds the tavrel command line with CLI11 from the subcommands boards, acquire, watch,
 * calibration save/apply and license apply, each binding its options to a local options struct.
 * Before CLI11 parses, two passes of its own check the command words and then the long options, so
 * that a misspelt word is named together with the nearest known one. A leaf command's callback
 * only stores a closure in `chosen`. That closure runs after parsing has succeeded, and its
 * exceptions become exit codes: UsageError gives kExitUsage, while daq_error and other exceptions
 * give kExitFailure.
 */
#include "commands/App.h"

#include "recording/Channels.h"
#include "commands/Commands.h"
#include "host/Diagnostics.h"
#include "host/ExitCodes.h"
#include "framework/daq_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#ifndef TAVREL_VERSION
#  error "the build defines TAVREL_VERSION"
#endif

namespace tavrel::cli {
namespace {

// Per command, only the exit codes that can apply to it.
const char* const kExitCodesText =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the plug-in, the device or a file failed (the message says which)\n"
    "  2    usage error: unknown command or option, bad channel list; nothing was touched\n"
    "  3    recorded to the end, but a stream stopped or the tracker's connection was lost:\n"
    "       some frames hold no fresh data\n"
    "  130  stopped by Ctrl-C (SIGINT)\n"
    "  143  stopped by SIGTERM\n"
    "A recording stopped by a signal still keeps every frame acquired.";

// The exit-code help for watch, which writes no recording. Its code 3 describes a loss while
// watching rather than stale frames in a file.
const char* const kWatchExitCodesText =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the plug-in, the device or the output failed (the message says which)\n"
    "  2    usage error: unknown option, bad channel list; nothing was touched\n"
    "  3    a stream stopped or the tracker's connection was lost while watching\n"
    "  130  stopped by Ctrl-C (SIGINT)\n"
    "  143  stopped by SIGTERM";

// The help for boards, calibration and license lists only codes 0 to 2.
const char* const kPlainExitCodesText =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the plug-in, the device or a file failed (the message says which)\n"
    "  2    usage error: unknown command or option; nothing was touched";

// As a worked case, NAME:2:0.5 turns a raw 6 into (6 - 2) x 0.5 = 2.
const char* const kChannelHelp = "channels, comma-separated: names or groups, each optionally NAME:OFFSET:SCALE "
                                 "(recorded value = (raw - OFFSET) x SCALE)";

// Every command takes this option. No default is captured for the help text, so the help gives the
// default in words.
void add_plugin_option(CLI::App& command, std::string& plugin)
{
    command.add_option("--plugin", plugin, "the plug-in to load (default: the one beside this executable)")
        ->type_name("PATH");
}

// Used by every command except boards, which needs only the plug-in.
void add_board_option(CLI::App& command, BoardOptions& o)
{
    command.add_option("--board", o.board, "board id, as `tavrel boards` lists it")
        ->type_name("ID")
        ->capture_default_str();
    add_plugin_option(command, o.plugin);
}

// Shared by acquire and watch. IsMember rejects any other word during parsing, and that ends as a
// usage error.
void add_timing_option(CLI::App& command, BoardOptions& o)
{
    command
        .add_option("--timing", o.timing,
                    "aligned: each frame holds the tracker's data of its time (by the tracker's time stamps); "
                    "latest: the newest data when the frame is stored")
        ->check(CLI::IsMember({"aligned", "latest"}))
        ->type_name("MODE")
        ->capture_default_str();
}

// check_command_word compares the first two words against these lists. A subcommand added below
// but missing here would be refused before CLI11 ever sees it.
const std::vector<std::string> kCommands = {"boards", "acquire", "watch", "calibration", "license"};
const std::vector<std::string> kCalibrationCommands = {"save", "apply"};
const std::vector<std::string> kLicenseCommands = {"apply"};

// A first word that is no command: named as such, with the nearest command.
void check_command_word(int argc, const char* const* argv)
{
    // True when word appears exactly in list.
    const auto is_one_of = [](const std::string& word, const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    // Always throws a UsageError that lists every known word. It adds a "did you mean" only when
    // nearest_word returns a non-empty word.
    const auto refuse = [](const std::string& what, const std::string& word, const std::vector<std::string>& list) {
        const std::string nearest = nearest_word(word, list);
        std::string known;
        for (const std::string& item : list)
            known += (known.empty() ? "" : ", ") + item;
        throw UsageError("unknown " + what + " \"" + word + "\"" +
                         (nearest.empty() ? "" : "; did you mean \"" + nearest + "\"?") + " (commands: " + known +
                         ")");
    };
    // With no words, or an option first (such as --help or --version), CLI11 handles the command
    // line on its own.
    if (argc < 2 || argv[1][0] == '-')
        return;
    if (!is_one_of(argv[1], kCommands))
        refuse("command", argv[1], kCommands);
    // A second word that is an option, as in "calibration --help", is not checked here.
    if (std::string(argv[1]) == "calibration" && argc > 2 && argv[2][0] != '-' &&
        !is_one_of(argv[2], kCalibrationCommands))
        refuse("calibration command", argv[2], kCalibrationCommands);
    if (std::string(argv[1]) == "license" && argc > 2 && argv[2][0] != '-' && !is_one_of(argv[2], kLicenseCommands))
        refuse("license command", argv[2], kLicenseCommands);
}

// An option the command does not know: named, with the nearest one it does
// ("--secs": did you mean "--seconds"?). Runs after check_command_word.
void check_option_words(CLI::App& app, int argc, const char* const* argv)
{
    // The same skip as in check_command_word, so argv[1] is checked only when it is a command
    // word.
    if (argc < 2 || argv[1][0] == '-')
        return;
    // Relies on check_command_word having run first: argv[1] is then known to be one of kCommands.
    CLI::App* command = app.get_subcommand(argv[1]);
    std::string command_name = argv[1];
    int first = 2;
    const bool has_commands = command_name == "calibration" || command_name == "license";
    // For calibration and license, a second word selects the nested command, whose options are the
    // ones checked. Scanning then starts at the third word.
    if (argc > 2 && argv[2][0] != '-' && has_commands) {
        command = command->get_subcommand(argv[2]);
        command_name += std::string(" ") + argv[2];
        first = 3;
    }
    // The long names come without their dashes, to match how name is cut out below.
    std::vector<std::string> known;
    for (const CLI::Option* option : command->get_options())
        for (const std::string& name : option->get_lnames())
            known.push_back(name);
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        // Words after "--" are positional and are not checked as options.
        if (word == "--")
            return;
        // Skips positional words such as FILE and short options such as "-h".
        if (word.size() < 3 || word.compare(0, 2, "--") != 0)
            continue;
        // Cuts off the dashes and any "=value", so "--rate=120" gives "rate" and "--seconds" gives
        // "seconds".
        const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                                     : word.find('=') - 2);
        if (std::find(known.begin(), known.end(), name) != known.end())
            continue;
        const std::string nearest = nearest_word(name, known);
        throw UsageError("unknown option --" + name + " for " + command_name +
                         (nearest.empty() ? "" : "; did you mean --" + nearest + "?"));
    }
}

// Option checks with messages a person can read ("--rate: must be a number
// above 0, not -5").
CLI::Validator number_check(bool zero_allowed)
{
    // In CLI11 a validator returns an empty string to accept its input and a message to reject it.
    // strtod stops at the first unreadable character, so "5x" fails the whole-text test. "inf" and
    // "nan" parse but fail isfinite, and "" is rejected. With zero_allowed false, "-5" gives "must
    // be a number above 0, not -5", and "0" passes only when zero_allowed is true.
    return CLI::Validator(
        [zero_allowed](std::string& input) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(input.c_str(), &end);
            const bool whole_text = !input.empty() && end && *end == '\0';
            if (whole_text && std::isfinite(value) && (zero_allowed ? value >= 0 : value > 0))
                return "";
            return std::string("must be a number ") + (zero_allowed ? "of 0 or more" : "above 0") + ", not " + input;
        },
        "");
}

// The channel names and groups printed below the help of acquire and watch.
std::string channel_footer()
{
    return "Channels: " + channel_names_text() + "\nGroups: " + channel_groups_text();
}

}  // namespace

// Returns the process exit code. Help and version requests give kExitOk, and errors give the codes
// listed in kExitCodesText.
int run_command_line(int argc, const char* const* argv)
{
    CLI::App app("tavrel: find eye trackers, record their gaze to a file, watch it live, keep calibrations.\n"
                 "Runs the tavrel plug-in the way a data-acquisition host does.",
                 "tavrel");
    // TAVREL_VERSION is a string literal from the build; the #error above stops any build that
    // lacks it.
    app.set_version_flag("--version", "tavrel " TAVREL_VERSION);
    // A missing command is checked after parsing, so that a misspelt one is
    // reported by name rather than as a missing one.
    app.require_subcommand(0, 1);
    // Each subcommand sets a footer of its own below, listing only the codes that apply to it.
    app.footer(kExitCodesText);

    // Stays empty unless a leaf command's callback runs during parsing. Its being empty afterwards
    // means that no leaf command was given.
    std::function<int()> chosen;

    // boards
    std::string boards_plugin;
    CLI::App* boards = app.add_subcommand("boards", "list the eye trackers (boards) the plug-in finds, and the adaptor");
    add_plugin_option(*boards, boards_plugin);
    boards->footer(kPlainExitCodesText);
    // The inner lambda captures boards_plugin by reference, and it stays valid because chosen runs
    // before this function returns.
    boards->callback([&] { chosen = [&] { return run_boards(boards_plugin); }; });

    // acquire
    AcquireOptions acquire_options;
    // These are parsed into locals and copied into acquire_options only when given (count() > 0).
    // Otherwise the struct's own frequency and mode stay as they were initialised.
    double frequency = 0.0;
    std::string mode;
    CLI::App* acquire = app.add_subcommand("acquire", "record channels of one board to a CSV, BIDS or XDF file");
    add_board_option(*acquire, acquire_options);
    // number_check only requires a value above 0. Whether 1000 divided by the rate is whole is not
    // checked here.
    acquire->add_option("--rate", acquire_options.rate, "sample rate in Hz; 1000 divided by it must be whole")
        ->check(number_check(false))
        ->type_name("HZ")
        ->capture_default_str();
    acquire->add_option("--channels", acquire_options.channels, kChannelHelp)
        ->type_name("LIST")
        ->capture_default_str();
    acquire->add_option("--seconds", acquire_options.seconds, "how long to record; 0: until Ctrl-C")
        ->check(number_check(true))
        ->type_name("S")
        ->capture_default_str();
    CLI::Option* acquire_frequency =
        acquire->add_option("--frequency", frequency, "set the tracker's gaze output frequency first")
            ->check(number_check(false))
            ->type_name("HZ");
    CLI::Option* acquire_mode =
        acquire->add_option("--mode", mode, "set the tracker's eye tracking mode first")->type_name("TEXT");
    acquire->add_option("--calibration", acquire_options.calibration_file, "apply this calibration file first")
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    // expected(1) makes each --license take exactly one file, and TakeAll keeps every repetition
    // in order.
    acquire->add_option("--license", acquire_options.license_files,
                        "apply this licence file to the tracker first (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    acquire->add_option("--out", acquire_options.out,
                        "where to write: the CSV or XDF file (- is standard output), or the BIDS dataset folder")
        ->type_name("FILE|DIR")
        ->capture_default_str();
    acquire->add_option("--format", acquire_options.format, "csv, bids (BIDS eye-tracking files) or xdf")
        ->check(CLI::IsMember({"csv", "bids", "xdf"}))
        ->type_name("FORMAT")
        ->capture_default_str();
    acquire->add_option("--metadata", acquire_options.metadata,
                        "write the recording's metadata (JSON) here; default: beside --out, none for standard output")
        ->type_name("FILE.json");
    acquire->add_option("--subject", acquire_options.subject, "BIDS: the subject label")->type_name("LABEL");
    acquire->add_option("--task", acquire_options.task, "BIDS: the task label")->type_name("LABEL");
    acquire->add_option("--session", acquire_options.session, "BIDS: the session label (optional)")
        ->type_name("LABEL");
    acquire->add_option("--run", acquire_options.run, "BIDS: the run number (optional)")->type_name("N");
    acquire->add_option("--messages", acquire_options.messages,
                        "take messages from the experiment while recording: udp:PORT or udp:ADDRESS:PORT (one "
                        "datagram, one message; 127.0.0.1 by default) or - (one line of standard input, one "
                        "message); \"@<system_time_stamp_us> text\" gives a message its own time")
        ->type_name("SOURCE");
    acquire->add_option("--plot", acquire_options.plot, "also draw the gaze as an SVG picture")
        ->type_name("FILE.svg");
    // Without --force, every output file is opened with Existing::Refuse.
    acquire->add_flag("--force", acquire_options.force,
                      "replace files that exist already: --out, --plot, the metadata and events files, a BIDS "
                      "run's files (without it they are refused)");
    add_timing_option(*acquire, acquire_options);
    acquire->footer(channel_footer() + "\n\n" + kExitCodesText);
    // Runs during app.parse, when the option counts are final.
    acquire->callback([&] {
        if (acquire_frequency->count() > 0)
            acquire_options.frequency = frequency;
        if (acquire_mode->count() > 0)
            acquire_options.mode = mode;
        chosen = [&] { return run_acquire(acquire_options); };
    });

    // watch
    WatchOptions watch_options;
    double watch_frequency = 0.0;
    std::string watch_mode;
    CLI::App* watch = app.add_subcommand("watch", "show the latest values of channels, refreshed in place");
    add_board_option(*watch, watch_options);
    watch->add_option("--channels", watch_options.channels, kChannelHelp)
        ->type_name("LIST")
        ->capture_default_str();
    watch->add_option("--seconds", watch_options.seconds, "how long to watch; 0: until Ctrl-C")
        ->check(number_check(true))
        ->type_name("S")
        ->capture_default_str();
    CLI::Option* watch_frequency_option =
        watch->add_option("--frequency", watch_frequency, "set the tracker's gaze output frequency first")
            ->check(number_check(false))
            ->type_name("HZ");
    CLI::Option* watch_mode_option =
        watch->add_option("--mode", watch_mode, "set the tracker's eye tracking mode first")->type_name("TEXT");
    add_timing_option(*watch, watch_options);
    watch->footer(channel_footer() + "\n\n" + kWatchExitCodesText);
    // Copies frequency and mode the same way as acquire's callback, so an absent option leaves
    // watch_options unchanged.
    watch->callback([&] {
        if (watch_frequency_option->count() > 0)
            watch_options.frequency = watch_frequency;
        if (watch_mode_option->count() > 0)
            watch_options.mode = watch_mode;
        chosen = [&] { return run_watch(watch_options); };
    });

    // calibration save|apply
    CalibrationOptions calibration_options;
    CLI::App* calibration = app.add_subcommand("calibration", "save or apply a board's calibration data");
    // Zero nested commands are allowed, so that "tavrel calibration" alone gets the plain message
    // after parsing instead of a CLI11 error.
    calibration->require_subcommand(0, 1);
    calibration->footer(kPlainExitCodesText);
    CLI::App* save = calibration->add_subcommand("save", "write the board's calibration data to FILE (- for standard output)");
    save->footer(kPlainExitCodesText);
    add_board_option(*save, calibration_options);
    // The positional FILE is required, and an empty type name keeps "FILE" alone in the usage
    // line.
    save->add_option("FILE", calibration_options.file, "file to write")->required()->type_name("");
    save->add_flag("--force", calibration_options.force, "replace FILE if it exists already (without it, it is refused)");
    // save and apply share calibration_options, because at most one of them is chosen.
    save->callback([&] { chosen = [&] { return run_calibration_save(calibration_options); }; });
    CLI::App* apply = calibration->add_subcommand("apply", "apply the calibration data in FILE to the board");
    apply->footer(kPlainExitCodesText);
    add_board_option(*apply, calibration_options);
    apply->add_option("FILE", calibration_options.file, "file to read")
        ->required()
        ->type_name("")
        ->check(CLI::ExistingFile.description(""));
    apply->callback([&] { chosen = [&] { return run_calibration_apply(calibration_options); }; });

    // license apply
    LicenseOptions license_options;
    CLI::App* license = app.add_subcommand("license", "apply licence files to a board's tracker");
    license->require_subcommand(0, 1);
    license->footer(kPlainExitCodesText);
    CLI::App* license_apply = license->add_subcommand("apply", "apply the licence files to the board's tracker");
    license_apply->footer(kPlainExitCodesText);
    add_board_option(*license_apply, license_options);
    license_apply->add_option("FILE", license_options.files, "licence files to apply")
        ->required()
        ->type_name("")
        ->check(CLI::ExistingFile.description(""));
    license_apply->callback([&] { chosen = [&] { return run_license_apply(license_options); }; });

    // The two own checks run before app.parse, so a misspelt command or option is named with its
    // nearest match rather than reported in CLI11's wording.
    try {
        check_command_word(argc, argv);
        check_option_words(app, argc, argv);
        app.parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrel: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the parse error. It returns 0 for --help and
        // --version, and anything else maps to a usage error.
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }

    if (!chosen) {
        // parsed() tells a group given without its nested command apart from no command at all.
        const char* missing = calibration->parsed() ? "calibration needs a command: save or apply"
                              : license->parsed()   ? "license needs a command: apply"
                                                    : "a command is required: boards, acquire, watch, calibration or license";
        std::fprintf(stderr, "tavrel: %s\nRun with --help for more information.\n", missing);
        return kExitUsage;
    }
    // Runs the chosen command only after parsing succeeded, so a usage problem never reaches a
    // device.
    try {
        return chosen();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrel: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    } catch (const daq_error& e) {
        // worded_status rewrites the daq_error's status text before it is printed.
        std::fprintf(stderr, "tavrel: error: %s\n", worded_status(e.what()).c_str());
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel: error: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace tavrel::cli
