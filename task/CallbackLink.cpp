#include "CallbackLink.h"

#include "framework/daq_error.h"

#include <thread>

namespace {

// Constant-initialised and never destroyed before the library is unloaded.
CallbackLink g_links[CallbackLink::kPoolSize];

}  // namespace

CallbackLink::Owner::Owner(TobiiPro_Task* owner) : link(nullptr)
{
    for (CallbackLink& candidate : g_links) {
        bool free = false;
        if (candidate.in_use.compare_exchange_strong(free, true)) {
            link = &candidate;
            break;
        }
    }
    if (!link)
        throw daq_error("No more tasks can be created: %u tasks exist already, or their subscriptions were kept "
                        "by the eye-tracker SDK.",
                        static_cast<unsigned>(kPoolSize));
    link->task.store(owner);
}

CallbackLink::Owner::~Owner()
{
    link->sever();
    if (!kept)
        link->in_use.store(false);
}

// A callback between enter and leave copies a packet or an event and
// returns: the wait lasts as long as that.
void CallbackLink::sever() noexcept
{
    task.store(nullptr);
    while (inside.load() != 0)
        std::this_thread::yield();
}
