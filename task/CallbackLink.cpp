#include "CallbackLink.h"

#include "platform/Lock.h"

#include <mutex>
#include <thread>
#include <vector>

namespace {

// The links the SDK may still call: made on first use and never destroyed,
// so that neither a late callback nor a static destructor finds them gone.
struct RetiredLinks {
    platform::Lock lock;  // guards links
    std::vector<std::unique_ptr<CallbackLink>> links;
};

RetiredLinks& retired_links()
{
    static RetiredLinks* const links = new RetiredLinks;
    return *links;
}

}  // namespace

// A callback between enter and leave copies a packet or an event and
// returns: the wait lasts as long as that.
void CallbackLink::sever() noexcept
{
    task.store(nullptr);
    while (inside.load() != 0)
        std::this_thread::yield();
}

void CallbackLink::retire(std::unique_ptr<CallbackLink> link) noexcept
{
    if (!link)
        return;
    link->sever();
    RetiredLinks& retired = retired_links();
    std::lock_guard<platform::Lock> guard(retired.lock);
    try {
        retired.links.push_back(std::move(link));
    } catch (...) {
        link.release();  // out of memory: kept all the same, unlisted
    }
}
