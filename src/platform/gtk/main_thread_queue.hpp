#pragma once

// Work handed to the main thread, run there in the order it was requested.

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace korvane::platform::gtk {

class MainThreadQueue {
public:
    MainThreadQueue() = default;
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // Any thread. Queues `work` and makes sure the main context will run it.
    void push(std::function<void()> work);

    // Main thread. Runs everything queued so far, and what those items queue
    // in turn, in order.
    void drain();

private:
    static gboolean on_idle(gpointer self);

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_scheduled = false;
};

} // namespace korvane::platform::gtk
