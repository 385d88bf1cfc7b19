// Every format under faults, the built command run as a process: a full disk
// (a small tmpfs of several sizes, so that it fills mid-recording, at the
// footers or at the sidecars and metadata), a killed run, two runs under the
// same names, an earlier run's files. Whatever happens, no file holding
// recorded data is removed, what is kept reads whole to its own reader
// (a splitter, gzip, libxdf, bids-validator), the message names it once, and
// no metadata claims a finished run that is not in place.
#include "FormatReaders.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xdf.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mount.h>

namespace fs = std::filesystem;
using nlohmann::json;
using tavrel::test::ChildProcess;
using tavrel::test::ProcessResult;

namespace {

const char* const kOneTracker = R"({"seed": 5, "trackers": [{}]})";

// Where a format puts its files inside `dir`, and the arguments that say so.
struct Format {
    const char* name;
    std::vector<std::string> args(const std::string& dir) const
    {
        const std::string f = name;
        if (f == "bids")
            return {"--format", "bids", "--out", dir + "/ds", "--subject", "01", "--task", "t", "--run", "1"};
        return {"--format", f, "--out", dir + "/run." + f};
    }
};
const Format kFormats[] = {{"csv"}, {"xdf"}, {"bids"}};

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<fs::path> files_under(const std::string& dir)
{
    std::vector<fs::path> list;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file())
            list.push_back(entry.path());
    return list;
}

// One "  PATH  HOLDS" line of the note on what was kept.
struct Kept {
    std::string path;
    long frames = -1;  // -1: not a frames file
    std::string holds;
};

std::vector<Kept> kept_files(const std::string& err)
{
    std::vector<Kept> list;
    static const std::regex line(R"(\n  (/\S+\.part)  ([^\n]*))");
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        Kept k{(*it)[1].str(), -1, (*it)[2].str()};
        std::smatch m;
        if (std::regex_search(k.holds, m, std::regex("^([0-9]+) frames")))
            k.frames = std::stol(m[1].str());
        list.push_back(k);
    }
    return list;
}

class FaultProcess : public testing::Test {
protected:
    void SetUp() override { folder = tavrel::test::fresh_folder("tavrel-fault-process"); }
    void TearDown() override
    {
        if (mounted)
            ::umount2(disk().c_str(), MNT_DETACH);
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(folder, ec);
    }
    static std::string command() { return (fs::path(tavrel::test::executable_folder()) / TAVREL_CLI_FILE).string(); }
    std::string disk() const { return folder + "/disk"; }

    // A fresh small file system of `kib` KiB at disk(); false where mounting
    // is not allowed (the full-disk cases then skip).
    bool mount_small_disk(long kib)
    {
        if (mounted)
            ::umount2(disk().c_str(), MNT_DETACH);
        mounted = false;
        fs::remove_all(disk());
        fs::create_directories(disk());
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted = ::mount("tmpfs", disk().c_str(), "tmpfs", 0, options.c_str()) == 0;
        return mounted;
    }

    ProcessResult acquire(std::vector<std::string> args)
    {
        args.insert(args.begin(), "acquire");
        return tavrel::test::run_process(command(), args, std::string(kOneTracker));
    }

    // What a failed run must leave: exit 1, the error once, the note once;
    // nothing of the run in place; every kept data file whole to its reader
    // with the frames the note gives; a metadata file only saying "failed".
    // others_in_place: another run's files are in place in dir.
    void expect_kept_whole(const Format& format, const ProcessResult& r, const std::string& dir,
                           bool others_in_place = false)
    {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(count_of(r.err, "tavrel: error: "), 1u) << r.err;
        EXPECT_LE(count_of(r.err, "could not be finished"), 1u) << r.err;
        for (const fs::path& p : files_under(dir)) {
            if (others_in_place)
                break;
            const std::string name = p.filename().string();
            EXPECT_TRUE(p.extension() == ".part" || name == ".bidsignore" || name == "README" ||
                        name == "dataset_description.json")
                << "published by a failed run: " << p;
        }
        for (const Kept& k : kept_files(r.err)) {
            SCOPED_TRACE(k.path + "  " + k.holds);
            ASSERT_TRUE(fs::exists(k.path));
            const std::string text = tavrel::test::read_text_file(k.path);
            if (k.holds.rfind("the metadata", 0) == 0) {
                const json m = json::parse(text, nullptr, false);
                ASSERT_FALSE(m.is_discarded());
                EXPECT_EQ(m["recording"]["ended"], "failed");
                EXPECT_TRUE(m["recording"]["error"].is_string());
                EXPECT_TRUE(m["time_anchor"].is_object());
                continue;
            }
            const std::string f = format.name;
            if (k.path.find("_events.tsv") != std::string::npos) {
                const auto rows = tavrel::test::split_table(text, '\t');
                for (const auto& row : rows)
                    EXPECT_EQ(row.size(), 5u);
                continue;
            }
            ASSERT_GT(k.frames, 0);
            if (f == "csv") {
                const auto rows = tavrel::test::split_table(text, ',');
                ASSERT_EQ(static_cast<long>(rows.size()), k.frames + 1);
                EXPECT_EQ(text.back(), '\n');
                for (const auto& row : rows)
                    ASSERT_EQ(row.size(), rows[0].size());
            } else if (f == "xdf") {
                Xdf xdf;
                ASSERT_EQ(xdf.load_xdf(k.path), 0);
                ASSERT_FALSE(xdf.streams.empty());
                EXPECT_EQ(static_cast<long>(xdf.streams[0].time_stamps.size()), k.frames);
            } else {
                const std::string rows_text = tavrel::test::gunzip(k.path);
                const auto rows = tavrel::test::split_table(rows_text, '\t');
                ASSERT_EQ(static_cast<long>(rows.size()), k.frames) << rows_text.substr(0, 200);
                for (const auto& row : rows)
                    ASSERT_EQ(row.size(), rows[0].size());
            }
        }
        // Only the kept files are left under temporary names.
        size_t parts = 0;
        for (const fs::path& p : files_under(dir))
            parts += p.extension() == ".part" ? 1 : 0;
        EXPECT_EQ(parts + (r.err.find(folder + "/meta.json.") != std::string::npos ? 1 : 0),
                  kept_files(r.err).size())
            << r.err;
    }

    std::string folder;
    bool mounted = false;
};

// The full disk at several sizes: early in the recording, late in it, and
// just short of the whole run (the footers, the sidecars, the metadata).
TEST_F(FaultProcess, AFullDiskKeepsEveryFileThatHoldsDataWholeAndSaysSoOnce)
{
    for (const Format& format : kFormats) {
        // How much the whole run takes on a disk with room.
        const std::string roomy = folder + "/roomy-" + format.name;
        fs::create_directories(roomy);
        std::vector<std::string> args = {"--seconds", "2", "--channels", "gaze,external_signal"};
        std::vector<std::string> healthy = args;
        for (const std::string& a : format.args(roomy))
            healthy.push_back(a);
        healthy.push_back("--metadata");
        healthy.push_back(roomy + "-meta.json");
        ASSERT_EQ(acquire(healthy).exit_code, 0);
        uintmax_t pages = 0;
        for (const fs::path& p : files_under(roomy))
            pages += (fs::file_size(p) + 4095) / 4096;
        for (long kib : {16L, 40L, static_cast<long>(pages * 4) - 12, static_cast<long>(pages * 4) - 4}) {
            SCOPED_TRACE(std::string(format.name) + " on a disk of " + std::to_string(kib) + " KiB of the " +
                         std::to_string(pages * 4) + " KiB the run takes");
            if (!mount_small_disk(kib))
                GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
            std::vector<std::string> run = args;
            for (const std::string& a : format.args(disk()))
                run.push_back(a);
            // The metadata also where there is room (--metadata), so that the
            // failed run's time anchor is always kept.
            run.push_back("--metadata");
            run.push_back(folder + "/meta.json");
            const ProcessResult r = acquire(run);
            std::cout << format.name << " " << kib << " KiB: exit " << r.exit_code << "\n" << r.err << "\n";
            expect_kept_whole(format, r, disk());
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(folder + "/meta.json")) << "no metadata in place for a run that is not";
            bool metadata_kept = false;
            for (const Kept& k : kept_files(r.err))
                metadata_kept = metadata_kept || k.path.rfind(folder + "/meta.json.", 0) == 0;
            EXPECT_TRUE(metadata_kept) << r.err;
            for (const fs::path& p : files_under(folder))
                if (p.extension() == ".part" && p.string().rfind(folder + "/meta.json.", 0) == 0)
                    fs::remove(p);
        }
    }
}

// Killed outright: the temporary files keep what was recorded, the events
// included, each readable up to its last whole row or chunk.
TEST_F(FaultProcess, AKilledRunKeepsItsFramesAndEventsInItsTemporaryFiles)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string dir = folder + "/" + format.name;
        fs::create_directories(dir);
        std::vector<std::string> args = {"acquire", "--seconds", "0", "--channels", "gaze,external_signal"};
        for (const std::string& a : format.args(dir))
            args.push_back(a);
        ChildProcess child(command(), args, std::string(kOneTracker));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        child.send_signal(SIGKILL);
        child.wait();
        bool data = false, events = false, anchor = false;
        for (const fs::path& p : files_under(dir)) {
            if (p.extension() != ".part")
                continue;
            const std::string name = p.filename().string();
            const std::string text = tavrel::test::read_text_file(p.string());
            if (name.find(".json.") != std::string::npos && name.find("physio") == std::string::npos) {
                // The metadata as far as it was known: frame 0's time, no end.
                const json m = json::parse(text, nullptr, false);
                anchor = anchor ||
                         (!m.is_discarded() && m["time_anchor"].is_object() && m["recording"]["ended"].is_null());
            } else if (name.find("events.tsv") != std::string::npos) {
                const auto rows = tavrel::test::split_table(text, '\t');
                events = rows.size() >= 2;  // the header and the line's initial value
            } else if (name.find(".csv.") != std::string::npos) {
                data = tavrel::test::split_table(text, ',').size() > 100;
            } else if (name.find(".xdf.") != std::string::npos) {
                Xdf xdf;
                data = xdf.load_xdf(p.string()) == 0 && !xdf.streams.empty() &&
                       xdf.streams[0].time_stamps.size() > 100;
            } else if (name.find("physio.tsv.gz") != std::string::npos) {
                // Ended at a whole block but with no trailer: gzip reads it
                // whole, then says the end is missing.
                data = data || tavrel::test::split_table(tavrel::test::gunzip_partial(p.string()), '\t').size() > 100;
            }
        }
        EXPECT_TRUE(data) << "no frames kept";
        EXPECT_TRUE(events) << "no events kept";
        EXPECT_TRUE(anchor) << "no time anchor kept";
    }
}

// Two runs under the same names at once: the one that ends second finds the
// other's files in place, keeps all of its own and says so.
TEST_F(FaultProcess, TheSecondOfTwoRunsUnderTheSameNamesKeepsItsRecording)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        const std::string dir = folder + "/" + format.name;
        fs::create_directories(dir);
        std::vector<std::string> long_run = {"acquire", "--seconds", "3"};
        std::vector<std::string> short_run = {"--seconds", "0.3"};
        for (const std::string& a : format.args(dir)) {
            long_run.push_back(a);
            short_run.push_back(a);
        }
        ChildProcess first(command(), long_run, std::string(kOneTracker));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const ProcessResult second = acquire(short_run);
        EXPECT_EQ(second.exit_code, 0) << second.err;
        const ProcessResult r = first.wait();
        EXPECT_NE(r.err.find("appeared while this run recorded"), std::string::npos) << r.err;
        const std::vector<Kept> kept = kept_files(r.err);
        ASSERT_FALSE(kept.empty()) << r.err;
        EXPECT_EQ(kept.front().frames, 3000) << r.err;
        expect_kept_whole(format, r, dir, true);
    }
}

// An earlier run's files under the same names: refused before the tracker
// is touched (a sidecar alone too), and replaced as a whole with --force,
// its events included when the new run has none.
TEST_F(FaultProcess, AnEarlierRunIsRefusedWholeOrReplacedWholeWithItsEvents)
{
    const std::string ds = folder + "/ds";
    const std::vector<std::string> bids = {"--format", "bids", "--out", ds, "--subject", "01", "--task", "t"};
    auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string beh = ds + "/sub-01/beh/sub-01_task-t_run-7_";
    ASSERT_EQ(acquire(with(bids, {"--seconds", "0.3", "--run", "007", "--channels", "gaze,external_signal"})).exit_code,
              0);
    EXPECT_TRUE(fs::exists(beh + "events.tsv")) << "--run 007 is run 7";
    const ProcessResult same_run = acquire(with(bids, {"--seconds", "0.3", "--run", "7"}));
    EXPECT_EQ(same_run.exit_code, 1) << same_run.err;
    EXPECT_NE(same_run.err.find("exists already"), std::string::npos) << same_run.err;

    // A sidecar left alone (a data file removed by hand) is found before recording.
    fs::create_directories(ds + "/sub-02/beh");
    tavrel::test::write_text_file(ds + "/sub-02/beh/sub-02_task-t_recording-eye1_physio.json", "{}");
    const ProcessResult sidecar =
        acquire({"--seconds", "0.3", "--format", "bids", "--out", ds, "--subject", "02", "--task", "t"});
    EXPECT_EQ(sidecar.exit_code, 1) << sidecar.err;
    EXPECT_NE(sidecar.err.find("recording-eye1_physio.json exists already"), std::string::npos) << sidecar.err;
    EXPECT_EQ(sidecar.err.find("Recording"), std::string::npos) << "refused before recording: " << sidecar.err;
    EXPECT_EQ(tavrel::test::read_text_file(ds + "/sub-02/beh/sub-02_task-t_recording-eye1_physio.json"), "{}");
    fs::remove_all(ds + "/sub-02");

    // --force without the signal: the earlier run's events go with it.
    const ProcessResult forced = acquire(with(bids, {"--seconds", "0.3", "--run", "7", "--force", "--metadata",
                                                     folder + "/copy.json"}));
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_FALSE(fs::exists(beh + "events.tsv"));
    EXPECT_FALSE(fs::exists(beh + "events.json"));
    // --metadata with BIDS: a copy where asked.
    const json copy = json::parse(tavrel::test::read_text_file(folder + "/copy.json"), nullptr, false);
    ASSERT_FALSE(copy.is_discarded());
    EXPECT_EQ(copy["format"], "bids");
    EXPECT_EQ(copy["recording"]["ended"], "finished");
    const auto report = tavrel::test::run_bids_validator(ds);
    EXPECT_EQ(report.errors, 0u) << report.error_text;
    EXPECT_NE(tavrel::test::read_text_file(ds + "/.bidsignore").find("*.part\n"), std::string::npos);

    // The same for the events beside a CSV or XDF file.
    for (const char* f : {"csv", "xdf"}) {
        SCOPED_TRACE(f);
        const std::string out = folder + "/run." + f;
        const std::string events = folder + "/run_events.tsv";
        fs::remove(events);
        ASSERT_EQ(acquire({"--seconds", "0.3", "--format", f, "--out", out, "--channels", "gaze,external_signal",
                           "--force"})
                      .exit_code,
                  0);
        ASSERT_TRUE(fs::exists(events));
        fs::remove(out);
        const ProcessResult refused = acquire({"--seconds", "0.3", "--format", f, "--out", out, "--force"});
        EXPECT_EQ(refused.exit_code, 0) << refused.err;
        EXPECT_FALSE(fs::exists(events)) << "the earlier run's events pass as this run's";
        ASSERT_EQ(acquire({"--seconds", "0.3", "--format", f, "--out", out, "--channels", "gaze,external_signal",
                           "--force"})
                      .exit_code,
                  0);
        fs::remove(out);
        fs::remove(folder + "/run.json");
        const ProcessResult stale = acquire({"--seconds", "0.3", "--format", f, "--out", out});
        EXPECT_EQ(stale.exit_code, 1) << stale.err;
        EXPECT_NE(stale.err.find("run_events.tsv exists already (an earlier run's)"), std::string::npos) << stale.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
