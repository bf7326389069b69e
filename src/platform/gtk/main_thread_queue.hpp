#pragma once

// Work handed to the main thread, run there in the order it was requested.

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace korvane::platform::gtk {

class MainThreadQueue {
public:
    // Attaches the queue's source to the default main context.
    MainThreadQueue();
    // Detaches it: nothing queued runs after this.
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // Any thread. Queues `work` and wakes the main context to run it.
    void push(std::function<void()> work);

    // Main thread. Runs everything queued so far, and what those items queue
    // in turn, in order.
    void drain();

private:
    // One source for the queue's whole life: a single source, not one per
    // request, is what keeps execution in request order (sources of equal
    // priority carry no such promise), and destroying it with the queue
    // means no callback can reach a queue that is gone.
    GSource* m_source = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

}  // namespace korvane::platform::gtk
