// The task registry: creating, finding and deleting tasks per board, and the
// adaptor's destruction of the tasks it still holds.
#include "AdaptorTestSupport.h"

#include <functional>

namespace adaptor_test {
namespace {

using TaskRegistry = SimulatedWorld;

// Gaze, eye openness and external signal: one channel each, so a task with
// this source subscribes to all three streams.
Property all_three_streams()
{
    return Property("Source", std::vector<double>{2, 6, 12, 0, 0, 0, 1, 1, 1}, 3, 3);
}

// Guards against building the second task and then registering it over the
// first, or leaking it (the leak shows under the leak checker).
TEST_F(TaskRegistry, CreateAITask_DuplicateId_KeepsTheFirstTask)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    AITask* first = adaptor->GetAITask("0", 1);
    ASSERT_NE(first, nullptr);

    tobii_sim::reset_counters();
    EXPECT_TRUE(adaptor->CreateAITask("0", 1));
    EXPECT_EQ(tobii_sim::calls("tobii_research_get_eyetracker"), 1u) << "the second task is built before the lookup";
    EXPECT_EQ(adaptor->GetAITask("0", 1), first);
}

TEST_F(TaskRegistry, CreateAITask_ConstructorFails_ErrorPassesAndRegistryIsUnchanged)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 2));
    AITask* registered = adaptor->GetAITask("0", 2);
    tobii_sim::set_failure("tobii_research_get_eye_tracking_mode", TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE, 0);

    for (size_t id : {size_t{1}, size_t{2}}) {
        const std::string message = daq_error_of([&] { adaptor->CreateAITask("0", id); });
        EXPECT_NE(message.find("tobii_research_get_eye_tracking_mode"), std::string::npos) << message;
    }
    EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask("0", 1); }), "Failure to find the requested AI task: 0 Task1");
    EXPECT_EQ(adaptor->GetAITask("0", 2), registered);
}

TEST_F(TaskRegistry, GetAITask_UnregisteredId_ThrowsTheTaskError)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    adaptor->DeleteAITask("0", 1);

    EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask("0", 1); }), "Failure to find the requested AI task: 0 Task1");
    // Regression: an id beyond the range of int was printed truncated.
    EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask("0", size_t{4294967296u}); }),
              "Failure to find the requested AI task: 0 Task4294967296");
}

TEST_F(TaskRegistry, DeleteAITask_UnregisteredId_IsSilent)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    AITask* kept = adaptor->GetAITask("0", 1);

    EXPECT_NO_THROW(adaptor->DeleteAITask("0", 9));
    EXPECT_EQ(adaptor->GetAITask("0", 1), kept);
}

TEST_F(TaskRegistry, SameIdOnTwoBoards_NamesTwoIndependentTasks)
{
    configure(world_of(2));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    ASSERT_TRUE(adaptor->CreateAITask("1", 1));
    AITask* on_board_1 = adaptor->GetAITask("1", 1);
    EXPECT_NE(adaptor->GetAITask("0", 1), on_board_1);

    adaptor->DeleteAITask("0", 1);
    EXPECT_EQ(adaptor->GetAITask("1", 1), on_board_1);
    EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask("0", 1); }), "Failure to find the requested AI task: 0 Task1");
}

TEST_F(TaskRegistry, BoardIdNotInTheRegistry_EveryOperationThrowsTheBoardError)
{
    configure(world_of(2));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));

    // Lookup is by the exact text: "00" and "0 " are not board "0".
    for (const char* board : {"5", "00", "0 ", ""}) {
        std::vector<Property> info;
        const std::vector<std::function<void()>> operations = {
            [&] { adaptor->GetAIInfo(board, 1, info); },
            [&] { adaptor->CreateAITask(board, 1); },
            [&] { adaptor->GetAITask(board, 1); },
            [&] { adaptor->DeleteAITask(board, 1); },
        };
        for (size_t i = 0; i < operations.size(); ++i)
            EXPECT_EQ(daq_error_of(operations[i]),
                      std::string("Failure to find the requested data acquisition device: ") + board)
                << "operation " << i;
    }
    EXPECT_NE(adaptor->GetAITask("0", 1), nullptr) << "a failed operation touched board 0";
}

// Each task is deleted exactly once (a double delete shows under the address
// checker) and none is forgotten: no subscription outlives the adaptor.
TEST_F(TaskRegistry, DestroyingTheAdaptor_DeletesEveryTaskAndEndsEverySubscription)
{
    configure(world_of(2));
    auto adaptor = create_object();
    for (const auto& [board, id] : {std::make_pair("0", size_t{1}), std::make_pair("0", size_t{2}),
                                    std::make_pair("1", size_t{1})}) {
        ASSERT_TRUE(adaptor->CreateAITask(board, id));
        adaptor->GetAITask(board, id)->set("Source", all_three_streams());
    }
    ASSERT_EQ(tobii_sim::total_subscriptions(), 15u);  // per task: three streams, notifications, stream errors

    adaptor.reset();
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
}

TEST_F(TaskRegistry, DeleteAITask_EndsTheTasksSubscriptionsOnly)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    for (size_t id : {size_t{1}, size_t{2}}) {
        ASSERT_TRUE(adaptor->CreateAITask("0", id));
        adaptor->GetAITask("0", id)->set("Source", all_three_streams());
    }
    ASSERT_EQ(tobii_sim::total_subscriptions(), 10u);  // per task: three streams, notifications, stream errors

    adaptor->DeleteAITask("0", 1);
    EXPECT_EQ(tobii_sim::total_subscriptions(), 5u);
    EXPECT_NE(adaptor->GetAITask("0", 2), nullptr);
}

}  // namespace
}  // namespace adaptor_test
