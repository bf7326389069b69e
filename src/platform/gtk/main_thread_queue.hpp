#pragma once

// Work handed to the main thread, run there in the order it was requested.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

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

// Work run once on the main thread after a delay (GLib timeouts of the
// default main context); what has not run yet is removed with its owner, so
// no timeout can reach an owner that is gone.
class Timeouts {
public:
    Timeouts() = default;
    ~Timeouts();
    Timeouts(const Timeouts&) = delete;
    Timeouts& operator=(const Timeouts&) = delete;

    // Main thread.
    void add(std::chrono::milliseconds delay, std::function<void()> work);

private:
    std::vector<guint> m_pending;
};

}  // namespace korvane::platform::gtk
