// BidsWriter: a recording as BIDS eye-tracking data, inside a BIDS dataset
// folder:
//
//   DIR/dataset_description.json, README, .bidsignore    (when missing)
//   DIR/sub-S/[ses-X/]beh/sub-S[_ses-X]_task-T[_run-R]_
//       recording-eye1_physio.tsv.gz + .json     the left eye's channels
//       recording-eye2_physio.tsv.gz + .json     the right eye's channels
//       events.tsv + .json                       external-signal changes, messages
//       tavrel.json                              the recording's metadata
//
// An eye's file holds a "timestamp" column (each frame's time on the
// tracker's system clock, microseconds), the eye's channels under the names
// BIDS gives them (x_coordinate, y_coordinate, pupil_size) or their own
// (validity, eye_openness), and the channels of no eye (external_signal).
// Missing values are "n/a". With tracker samples (--samples tracker) a row is
// one gaze packet: "timestamp" is its own system time stamp and
// SamplingFrequency the tracker's gaze output frequency (set_sample_rate); the
// 3D columns are described in the sidecars. With --screen the sidecars give
// ScreenResolution, ScreenSize (from the tracker's display area, m) and
// ScreenDistance (m), and SampleCoordinateUnits "pixel" for pixel units.
// Every file is claimed (checked and opened under a temporary name) before
// the tracker is touched, completed by complete() and moved into place with
// the run's other files, so an interrupted recording never leaves a
// half-written file. The compressed files end every read on a byte boundary
// and the events go out as they come, so a killed run keeps both in its
// temporary files; after a failure keep_after_failure() ends each compressed
// file cleanly at its last whole block.
//
// Threads: the host's thread only.
#pragma once

#include "recording/Channels.h"
#include "outputs/EventsWriter.h"
#include "recording/FrameSink.h"
#include "outputs/MetadataWriter.h"
#include "outputs/OutputFile.h"
#include "recording/RunTiming.h"
#include "recording/TrackerSamples.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::cli {

struct BidsNames {
    std::string subject, task, session, run;  // session and run may be empty
};

// Throws UsageError unless the labels are BIDS labels (letters and digits) and
// the run a positive whole number; subject and task are required.
void check_bids_names(const BidsNames& names);
// The run as one spelling of its number ("007" -> "7"), so that --run 7 and
// --run 007 name one run; "" stays "".
std::string canonical_run(const std::string& run);

// Throws UsageError when the channels hold no channel of either eye.
void check_bids_channels(const std::vector<Channel>& channels);

class BidsWriter : public FrameSink, public SampleSink, public EventSink {
public:
    // Creates the folders and claims every file of the run (under temporary
    // names): data, sidecars, events and the dataset's own files when
    // missing. Throws CommandError when a file cannot be written, or a file of
    // the run (or of an earlier run under these labels) exists already and
    // may not be replaced.
    // existing: Replace lets a run's files replace those of an earlier run,
    // and removes the earlier run's files this one does not write.
    // signal_events: write the events file without a channel of the external
    // signal (tracker samples).
    BidsWriter(const std::string& dataset, Existing existing, const BidsNames& names,
               const std::vector<Channel>& channels, double sample_rate, uint64_t period_ms, AnchorSource& anchor,
               bool signal_events = false);
    ~BidsWriter() override;
    // Messages come (--messages): the events files are written without the
    // external signal too. Call before the first events.
    void add_messages();

    // The sidecars' SamplingFrequency (the tracker's, for tracker samples).
    void set_sample_rate(double hz);

    void frames(const double* data, size_t count, uint64_t first_frame) override;
    void batch_done() override;
    void samples(const double* rows, size_t count, const double* system_us) override;
    void samples_done() override { batch_done(); }
    void events(const std::vector<SignalEvent>& batch) override;
    void messages(const std::vector<Message>& batch) override;

    // Completes the compressed files and the events, writes the sidecars and
    // the dataset's own files, and seals them all. Throws CommandError.
    void complete(const RecordingMetadata& metadata);
    // The run's files to move into place, and the dataset's own files, which
    // are dropped when another run wrote them meanwhile.
    std::vector<OutputFile*> run_files();
    std::vector<OutputFile*> dataset_files();
    // An earlier run's files that this one does not write (with --force).
    const std::vector<std::string>& stale_files() const;
    // After a failure: every compressed file ended cleanly at its last whole
    // block and the events cut back to whole rows, each with what it holds;
    // the sidecars and the dataset's files go. Never throws.
    std::vector<KeptFile> keep_after_failure() noexcept;

    // Paths of what the recording writes, relative to the dataset folder.
    std::vector<std::string> files() const;
    const std::string& folder() const { return data_folder; }
    std::string metadata_path() const;
    std::string events_path() const;

private:
    struct Eye;
    struct Impl;
    void write_bidsignore();
    std::unique_ptr<Impl> impl;
    std::string data_folder;
};

}  // namespace tavrel::cli
