// TobiiPro_Task: a grab whose next block cannot be allocated.
//
// This file replaces the program's array operator new/delete, so that a test
// can make allocations of one exact size fail (the size of a sample buffer
// block). Everything else allocates as usual, through malloc and free.
#include "TaskFixture.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> failing_size{0};  // 0: nothing fails

// Makes every array allocation of exactly `bytes` fail while it lives.
class FailArrayAllocationsOf {
public:
    explicit FailArrayAllocationsOf(size_t bytes) { failing_size.store(bytes); }
    ~FailArrayAllocationsOf() { failing_size.store(0); }
    FailArrayAllocationsOf(const FailArrayAllocationsOf&) = delete;
    FailArrayAllocationsOf& operator=(const FailArrayAllocationsOf&) = delete;
};

}  // namespace

void* operator new[](std::size_t size)
{
    if (size != 0 && size == failing_size.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// Regression: the grab must leave no lock held and no tick counted for frames
// that never reached the buffer, and the timer must keep calling it.
TEST_F(TaskTest, Grab_WhenTheNextBlockCannotBeAllocated_KeepsTheFramesDueAndNoLockHeld)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}, {4, 0, 1}});  // blocks of 100 frames x 3 floats
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    quillbase::test::advance_clock(150);
    {
        FailArrayAllocationsOf blocks(300 * sizeof(float));
        quillbase::test::fire_software_timer();  // fills block 0, cannot append block 1
        EXPECT_TRUE(task->task_lock_free());
        EXPECT_EQ(task->ticks_now(), 0u);
        EXPECT_EQ(task->sample_buffer()->write_index(), 0u);
        EXPECT_EQ(task->samplesAcquired(), 0u);  // its own grab fails too, without throwing
        EXPECT_EQ(quillbase::test::registered_software_timers(), 1u);
    }
    tobii_sim::deliver_gaze(0, gaze_packet(2));
    quillbase::test::fire_software_timer();
    EXPECT_EQ(task->ticks_now(), 150u);
    EXPECT_EQ(read_all(*task), std::vector<double>(450, 2.0));  // all 150 frames, none from the failed grab
}

}  // namespace
