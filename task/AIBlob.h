// AIBlob<T, Container>: the acquisition task's sample buffer.
//
// Frames (one T per channel, in channel-list order) are stored in fixed-size
// blocks of `block_size` elements; a block holds a whole number of frames, so
// a frame never straddles two blocks. Positions are absolute element indexes
// counted from the first element of block 0 (index = block number x
// block_size + offset). The buffer has no ring and no upper bound: it grows by
// one block whenever the last one fills, and the read side releases blocks
// from the front, leaving null entries so that block numbers never change.
//
// One Run per start..stop of the task, plus one pending record at the back:
// pending (all fields unset) -> open (open_run) -> closed (close_run, which
// appends the next pending record).
//
// The task uses it as AIBlob<float, std::vector>; Container is the template
// of the block list (Container<T*>).
#pragma once

#include "framework/GetDataInfo.h"
#include "platform/ConcurrentVector.h"
#include "platform/Lock.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

// One run of the buffer; all bits set in a field means "not set".
struct Run {
    static constexpr size_t unset = std::numeric_limits<size_t>::max();
    size_t start = unset;
    size_t end = unset;
    size_t read = unset;
};

// Threads:
// - Construction and destruction: the host thread (the task's start, its
//   "Source" setter or its destructor), while no other thread can reach the
//   buffer.
// - Writer: advance, write_pointer, room and writable. Called by whichever thread runs
//   the task's grab (the software timer's thread or the host thread), always
//   with the task's lock held, so there is never more than one writer at a
//   time. The writer fills elements at write_pointer() outside every lock and
//   publishes them with advance().
// - write_index: any thread.
// - Host thread only: open_run, close_run, run_open and the whole read side
//   (getdata, peekdata, peekfront, getback, flush, acquired, available,
//   first_unread and the three markers).
//
// Locks:
// - `lock` guards `blocks` (the list: its length and its pointer entries, not
//   the elements inside the blocks), `write_pos` and `spares`. It is held only
//   to read the write position, to take a batch of block pointers, to append
//   a block (with its allocation) and to release blocks; elements are never
//   copied under it. Order: the task's lock first, then this one; nothing here ever waits
//   for the task's lock, and no other lock is taken while this one is held.
// - Without a lock by design: elements below write_index() never change once
//   published, and the writer only writes at or after it, inside the last
//   block, which the read side never releases. `frame_size` and `block_size`
//   are set by the constructor and never changed. `runs` is a concurrent
//   vector (records never move); its records and the other read-side fields
//   (`freed`, `flush_mark`, `flush_mark_set`, `front_base`, `front_pos`, `back_mark`,
//   `back_pos`) are touched by the host thread only.
template <typename T, template <typename...> class Container>
class AIBlob {
public:
    static constexpr size_t all = std::numeric_limits<size_t>::max();

    // frame_size: elements per frame (the channel count); block_size: elements
    // per block, a whole non-zero number of frames. Anything else (no channel,
    // a block smaller than a frame, a block that would split a frame) would
    // make room() divide by zero or let the writer run past a block, so it is
    // refused with std::invalid_argument.
    AIBlob(size_t frame_size, size_t block_size)
        : frame_size(checked_frame_size(frame_size, block_size)), block_size(block_size)
    {
        spares.reserve(kMaxSpareBlocks);
        append_block();
        runs.push_back(Run{});
    }

    virtual ~AIBlob()
    {
        std::lock_guard<platform::Lock> guard(lock);
        for (T* block : blocks)
            delete[] block;
        for (T* block : spares)
            delete[] block;
    }

    AIBlob(const AIBlob&) = delete;
    AIBlob& operator=(const AIBlob&) = delete;

    // ---- Write side ----------------------------------------------------

    // Publishes n more elements of the last block; appends a new block when
    // the last one becomes full. n must not go past the end of the last block
    // (std::out_of_range otherwise). When the new block cannot be allocated
    // the allocation error propagates with nothing changed: the elements stay
    // unpublished and the same advance can be retried.
    void advance(size_t n)
    {
        if (n == 0)
            return;
        std::lock_guard<platform::Lock> guard(lock);
        if (n > block_size - write_pos)
            throw std::out_of_range("AIBlob::advance past the end of the last block");
        const size_t r = (write_pos + n) % block_size;
        if (r == 0)
            append_block();
        write_pos = r;
    }

    // Index of the next element to be written; everything below is readable.
    size_t write_index()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return (blocks.size() - 1) * block_size + write_pos;
    }

    // Where the writer puts the next element: last block + write_pos.
    T* write_pointer()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return blocks.back() + write_pos;
    }

    // Whole frames that still fit in the last block.
    size_t room()
    {
        std::lock_guard<platform::Lock> guard(lock);
        return (block_size - write_pos) / frame_size;
    }

    // write_pointer() and room() under one taking of the lock: the grab asks
    // for both every sample period.
    T* writable(size_t& frames)
    {
        std::lock_guard<platform::Lock> guard(lock);
        frames = (block_size - write_pos) / frame_size;
        return blocks.back() + write_pos;
    }

    // Opens the last (pending) record at the current write index and moves
    // the front and back read-outs there.
    void open_run()
    {
        const size_t w = write_index();
        Run& run = runs.back();
        run.start = w;
        run.read = w;
        front_base = front_pos = w;
        back_mark = back_pos = w;
    }

    // Closes the open run at the current write index and appends the next
    // pending record. Does nothing unless the last record is open, so a
    // buffer always ends with exactly one open or pending record.
    void close_run()
    {
        if (!run_open())
            return;
        const size_t w = write_index();
        Run& run = runs.back();
        run.end = w;
        if (w < run.start)
            run.start = w;
        runs.push_back(Run{});
        clear_flush_mark();
    }

    bool run_open()
    {
        const Run& run = runs.back();
        return run.start != Run::unset && run.end == Run::unset;
    }

    // ---- Read side (host thread) -------------------------------------------

    // Consuming read of the first run with unread data: at most `wanted`
    // elements and, with a destination, at most `capacity`. Appends one span
    // (first frame, end frame) to info when given. Without a destination
    // nothing but info changes and the result is what a read would deliver.
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info)
    {
        const size_t total = available();
        if (total == 0)
            return 0;
        const size_t r = first_unread();
        if (r >= runs.size())
            return 0;
        Run& run = runs[r];
        const size_t begin = run.read;
        const size_t end = run.end;  // unset while the run is open: left bounds it
        size_t pos = begin;
        size_t left = std::min(total, wanted);
        size_t room_left = data ? capacity : all;
        double* out = data;
        // One division up front; every stretch after the first starts a block.
        size_t block = pos / block_size;
        size_t offset = pos % block_size;
        BlockReader reader(*this, BlockReader::Forward);
        while (room_left > 0 && left > 0) {
            const size_t k = std::min({block_size - offset, end - pos, left, room_left});
            if (data) {
                convert(reader.get(block) + offset, k, out);
                out += k;
            }
            pos += k;
            left -= k;
            room_left -= k;
            if (pos == end)
                break;  // run exhausted
            ++block;
            offset = 0;
        }
        if (pos != begin) {
            if (info)
                info->spans.emplace_back(begin / frame_size, pos / frame_size);
            if (data)
                run.read = pos;
        }
        if (data) {
            // Release what has been read, but consume nothing beyond pos: a
            // closed run's target would otherwise be its end, and a partial
            // read of a stopped run would throw the rest away.
            set_flush_mark(pos);
            consume(all, pos);
        }
        return pos - begin;
    }

    // The newest min(count, held) elements, oldest first; consumes nothing.
    // Without a destination or with count 0: the number of elements held.
    size_t peekdata(double* data, size_t count)
    {
        const size_t w = write_index();
        const size_t held = w - freed;
        if (!data || count == 0)
            return held;
        const size_t n = std::min(held, count);
        // Walk backwards from w, one block at a time, filling data from its end.
        size_t pos = w;
        size_t left = n;
        size_t block = (w - 1) / block_size;
        size_t block_start = block * block_size;
        BlockReader reader(*this, BlockReader::Backward);
        while (left > 0) {
            const size_t k = std::min(left, pos - block_start);
            convert(reader.get(block) + (pos - k - block_start), k, data + (left - k));
            pos -= k;
            left -= k;
            --block;
            block_start -= block_size;
        }
        return n;
    }

    // Copies from the front cursor onwards and advances it; returns the
    // offset of the first element copied from the front marker. Without a
    // destination or with count 0: the elements after the cursor.
    size_t peekfront(double* data, size_t count)
    {
        const size_t w = write_index();
        const size_t avail = w > front_pos ? w - front_pos : 0;
        if (!data || count == 0)
            return avail;
        const size_t n = std::min(avail, count);
        copy_out(front_pos, n, data);
        const size_t offset = front_pos - front_base;
        front_pos += n;
        return offset;
    }

    // Consuming read from the back cursor up to the back marker; returns the
    // amount there was between them before the copy, not the amount copied.
    size_t getback(double* data, size_t count)
    {
        const size_t avail = back_mark > back_pos ? back_mark - back_pos : 0;
        if (!data || count == 0)
            return avail;
        const size_t n = std::min(avail, count);
        copy_out(back_pos, n, data);
        back_pos += n;
        set_flush_mark(back_pos);
        consume(all, back_pos);  // consumes up to back_pos, never past it
        return avail;
    }

    // Marks the first n runs holding unread data as read (n == all: every
    // run) and releases the blocks below; returns the elements newly marked.
    size_t flush(size_t n) { return consume(n, all); }

    // Elements acquired in all runs, read or not.
    size_t acquired()
    {
        size_t sum = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const Run& run = runs[i];
            if (run.start == Run::unset)
                continue;
            const size_t end = run_end(run);
            if (end > run.start)
                sum += end - run.start;
        }
        return sum;
    }

    // Unread elements in all runs.
    size_t available()
    {
        size_t sum = 0;
        for (size_t i = 0; i < runs.size(); ++i)
            sum += available(i);
        return sum;
    }

    // Unread elements of run i (an index past the last run means the last).
    size_t available(size_t i)
    {
        const Run& run = runs[std::min(i, runs.size() - 1)];
        if (run.read == Run::unset)
            return 0;
        const size_t end = run_end(run);
        return end > run.read ? end - run.read : 0;
    }

    // Index of the first run whose read cursor is below its stored end (an
    // open run always qualifies); runs.size() when there is none.
    size_t first_unread()
    {
        const size_t n = runs.size();
        for (size_t i = 0; i < n; ++i)
            if (runs[i].read < runs[i].end)
                return i;
        return n;
    }

    size_t flushmarker()
    {
        set_flush_mark(write_index());
        return flush_mark;
    }
    size_t frontmarker() { return front_base = front_pos = write_index(); }
    size_t backmarker() { return back_mark = write_index(); }

protected:
    platform::Lock lock;
    size_t write_pos = 0;  // elements written in the last block; below block_size

public:
    size_t frame_size;  // elements per frame
    size_t block_size;  // elements per block, a whole number of frames

protected:
    Container<T*> blocks;  // oldest first; released blocks stay as null entries
    platform::concurrent_vector<Run> runs;
    size_t freed = 0;       // elements in the released leading blocks; never decreases
    // Where the next flush stops in an open run, when flush_mark_set. Kept
    // apart from the position: a mark at index 0 is a mark like any other.
    size_t flush_mark = 0;
    bool flush_mark_set = false;
    size_t front_base = 0;  // set by frontmarker
    size_t front_pos = 0;   // cursor of peekfront
    size_t back_mark = 0;   // set by backmarker
    size_t back_pos = 0;    // cursor of getback

    // Released blocks kept for reuse (guarded by `lock`). A reader that keeps
    // up releases blocks as fast as the writer needs new ones; recycling them
    // spares the writer an allocation and the reader a free per block, and the
    // bound keeps memory flat.
    static constexpr size_t kMaxSpareBlocks = 64;
    std::vector<T*> spares;

private:
    static size_t checked_frame_size(size_t frame_size, size_t block_size)
    {
        if (frame_size == 0 || block_size < frame_size || block_size % frame_size != 0)
            throw std::invalid_argument("AIBlob: a block must hold a whole, non-zero number of frames");
        return frame_size;
    }

    void set_flush_mark(size_t position)
    {
        flush_mark = position;
        flush_mark_set = true;
    }

    void clear_flush_mark()
    {
        flush_mark = 0;
        flush_mark_set = false;
    }

    // Caller holds `lock` (or is the constructor). Nothing changes on failure.
    void append_block()
    {
        if (!spares.empty()) {
            blocks.push_back(spares.back());
            spares.pop_back();
            return;
        }
        std::unique_ptr<T[]> block(new T[block_size]);
        blocks.push_back(block.get());
        block.release();
    }

    // The block pointers of one read, taken under the lock a batch at a time
    // instead of one lock per block. They stay valid for the whole read:
    // blocks are released only by the host thread, which is the one reading,
    // and the writer only appends.
    class BlockReader {
    public:
        enum Direction { Forward, Backward };

        BlockReader(AIBlob& owner, Direction direction) : blob(owner), forward(direction == Forward) {}

        const T* get(size_t index)
        {
            if (index < first || index - first >= count)
                fill(index);
            const T* block = pointers[index - first];
            if (!block)
                throw std::logic_error("AIBlob: read of a released block");
            return block;
        }

    private:
        static constexpr size_t kBatch = 32;

        void fill(size_t index)
        {
            std::lock_guard<platform::Lock> guard(blob.lock);
            const size_t size = blob.blocks.size();
            if (index >= size)
                throw std::out_of_range("invalid vector subscript");
            if (forward) {
                first = index;
                count = std::min(kBatch, size - index);
            } else {
                first = index + 1 >= kBatch ? index + 1 - kBatch : 0;
                count = index - first + 1;
            }
            for (size_t i = 0; i < count; ++i)
                pointers[i] = blob.blocks[first + i];
        }

        AIBlob& blob;
        const bool forward;
        size_t first = 0;
        size_t count = 0;
        const T* pointers[kBatch] = {};
    };

    // The source is a block and the destination the caller's array: they
    // never overlap, which lets the compiler vectorise without checks.
    static void convert(const T* __restrict from, size_t n, double* __restrict to)
    {
        for (size_t i = 0; i < n; ++i)
            to[i] = static_cast<double>(from[i]);
    }

    // Copies n elements from position pos into out, one straight stretch per block.
    void copy_out(size_t pos, size_t n, double* out)
    {
        size_t block = pos / block_size;
        size_t offset = pos % block_size;
        BlockReader reader(*this, BlockReader::Forward);
        while (n > 0) {
            const size_t k = std::min(block_size - offset, n);
            convert(reader.get(block) + offset, k, out);
            out += k;
            n -= k;
            ++block;
            offset = 0;
        }
    }

    // A run's end; while it is open, the current write index.
    size_t run_end(const Run& run) { return run.end == Run::unset ? write_index() : run.end; }

    // Flush with every run's target capped at `limit`. Each visited run's
    // target is its end; for an open (or pending) run, flush_mark when set,
    // else the write index, and visiting it clears the mark. Runs whose
    // cursor lies below their target are marked read up to it, at most n of
    // them; then the blocks below the last target are released.
    size_t consume(size_t n, size_t limit)
    {
        size_t marked = 0;
        size_t target = 0;
        for (size_t i = 0; i < runs.size() && n > 0; ++i) {
            Run& run = runs[i];
            if (run.end != Run::unset) {
                target = run.end;
            } else {
                target = flush_mark_set ? flush_mark : write_index();
                clear_flush_mark();
            }
            target = std::min(target, limit);
            if (run.read < target) {
                marked += target - run.read;
                run.read = target;
                --n;
            }
        }
        release_below(target);
        return marked;
    }

    // Releases the whole blocks below position a (never the last block) and
    // pulls the front and back cursors up to a. `freed` only ever grows: a
    // flush with a lower target (flush(0) has target 0) releases nothing and
    // must not make peekdata reach released blocks.
    void release_below(size_t a)
    {
        size_t b = a / block_size;
        {
            std::lock_guard<platform::Lock> guard(lock);
            b = std::min(b, blocks.size() - 1);
            for (size_t i = b; i-- > 0;) {
                if (!blocks[i])
                    break;
                if (spares.size() < kMaxSpareBlocks)
                    spares.push_back(blocks[i]);  // capacity reserved: cannot throw
                else
                    delete[] blocks[i];
                blocks[i] = nullptr;
            }
        }
        freed = std::max(freed, b * block_size);
        if (front_pos < a)
            front_base = front_pos = a;
        if (back_pos < a)
            back_pos = a;
    }
};
