// AIBlob<T, Container>: the acquisition task's sample buffer (INTERFACE DRAFT:
// the buffer's owner fills in the definitions and the thread comment).
//
// Frames (one T per channel) are stored in fixed-size blocks; positions are
// absolute element indexes from the first element of block 0. One run per
// start..stop of the task, plus one pending record at the back.
#pragma once

#include "platform/ConcurrentVector.h"
#include "platform/Lock.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

struct GetDataInfo;

// One run of the buffer; all bits set in a field means "not set".
struct Run {
    static constexpr size_t unset = std::numeric_limits<size_t>::max();
    size_t start = unset;
    size_t end = unset;
    size_t read = unset;
};

template <typename T, template <typename...> class Container>
class AIBlob {
public:
    AIBlob(size_t frame_size, size_t block_size);
    virtual ~AIBlob();
    AIBlob(const AIBlob&) = delete;
    AIBlob& operator=(const AIBlob&) = delete;

    // Write side (the task, under its own lock).
    void advance(size_t n);
    size_t write_index();
    T* write_pointer();  // last block + write_pos, taken under the buffer lock
    size_t room();       // frames left in the last block
    void open_run();
    void close_run();
    bool run_open();     // the last record is open (start set, end not set)

    // Read side (the host's thread).
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info);
    size_t peekdata(double* data, size_t count);
    size_t peekfront(double* data, size_t count);
    size_t getback(double* data, size_t count);
    size_t flush(size_t n);
    size_t acquired();
    size_t available();
    size_t available(size_t run);
    size_t first_unread();
    size_t flushmarker();   // flush_mark = write_index; returns it
    size_t frontmarker();   // front_base = front_pos = write_index; returns it
    size_t backmarker();    // back_mark = write_index; returns it

    size_t frame_size;
    size_t block_size;
};
