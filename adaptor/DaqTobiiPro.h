// DaqTobiiPro: the plug-in's adaptor. Every eye tracker that the SDK lists
// while the adaptor is created becomes one analog-input board, named by the
// board id text "0", "1", ... in the SDK's order. The adaptor describes the
// boards and keeps each board's tasks in its tracker record.
//
// Threads: every operation (construction, destruction, board information and
// the task registry) runs on the host's calling thread, one call at a time;
// the host never calls adaptor operations concurrently. The SDK's callback
// threads and the software timer's thread reach the tasks only, never the
// adaptor or its records, so the adaptor holds no lock.
//
// Ownership: the adaptor owns its records and every task registered in them.
// It deletes all tasks before the records go, so a task never outlives the
// record it refers to.
#pragma once

#include "adaptor/TobiiPro_Tracker.h"
#include "framework/CStringEx.h"
#include "framework/DaqAdaptor.h"
#include "framework/Property.h"

#include <cstddef>
#include <map>
#include <vector>

struct TobiiResearchEyeTracker;

class DaqTobiiPro : public DaqAdaptor {
public:
    // Discovers the eye trackers once; the set of boards never changes
    // afterwards. Never fails for want of a tracker: with none, the adaptor
    // is inactive and has no board.
    DaqTobiiPro();
    // Deletes every task (boards in registry order, tasks by ascending id),
    // then the records. Makes no SDK call of its own.
    ~DaqTobiiPro() override;

    DaqTobiiPro(const DaqTobiiPro&) = delete;
    DaqTobiiPro& operator=(const DaqTobiiPro&) = delete;

    void GetBoardInfo(std::vector<Property>& boards, std::vector<Property>& adaptor) override;
    void GetAIInfo(const CStringEx& board, size_t taskid, std::vector<Property>& info) override;

    bool CreateAITask(const CStringEx& board, size_t taskid) override;
    void DeleteAITask(const CStringEx& board, size_t taskid) override;
    AITask* GetAITask(const CStringEx& board, size_t taskid) override;

protected:
    // The record of a board; throws daq_error when no board has that id.
    TobiiPro_Tracker& find_tracker(const CStringEx& board);

    // Why the adaptor has no board although the SDK may list trackers (its
    // library is of another major version than the plug-in was built for);
    // empty when it has none. Task creation on any board reports it.
    CStringEx refusal;

    // Board id -> record, ordered by the bytes of the id ("10" sorts between
    // "1" and "2"). Map nodes never move, so references to records stay valid.
    std::map<CStringEx, TobiiPro_Tracker> trackers;

private:
    bool discover();
    void set_identity();
    // Reads the SDK's version into driverversion; false, with `refusal` set,
    // when its major version is not the one the plug-in was built for.
    bool read_sdk_version();
    void register_tracker(TobiiResearchEyeTracker* device);
};
