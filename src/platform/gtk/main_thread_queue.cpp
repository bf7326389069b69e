/*
 * Runs closures on the default main context. A push stores its work under the mutex, then arms one
 * GSource by setting its ready time to 0; the loop calls dispatch_queue, which disarms the source
 * and drains the deque. When drain is called directly instead, the source may still be armed and
 * then finds nothing to do. Timeouts gives each closure a GLib timeout of its own and tracks the
 * ids for removal.
 */
#include "platform/gtk/main_thread_queue.hpp"

namespace korvane::platform::gtk {
namespace {

struct QueueSource {
    // Must stay the first member: GLib allocates the whole struct but hands out a GSource pointer,
    // which is cast back to QueueSource.
    GSource source;
    MainThreadQueue* queue;
};

gboolean dispatch_queue(GSource* source, GSourceFunc /*callback*/, gpointer /*data*/)
{
    // Disarm first: a push during the drain arms it again.
    g_source_set_ready_time(source, -1);
    reinterpret_cast<QueueSource*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs queue_source_funcs = {
    nullptr,                                     // prepare: the ready time decides
    nullptr,                                     // check: likewise
    &dispatch_queue, nullptr, nullptr, nullptr,  // finalize, closure callback and marshal
};

}  // namespace

MainThreadQueue::MainThreadQueue()
{
    m_source = g_source_new(&queue_source_funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(m_source)->queue = this;
    g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
    g_source_set_ready_time(m_source, -1);
    g_source_attach(m_source, nullptr);
}

MainThreadQueue::~MainThreadQueue()
{
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

void MainThreadQueue::push(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    // Thread-safe, and wakes the main context.
    g_source_set_ready_time(m_source, 0);
}

void MainThreadQueue::drain()
{
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty()) return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs with the mutex released, so the work may itself call push; holding the lock here
        // would deadlock.
        work();
    }
}

Timeouts::~Timeouts()
{
    // Removal also runs the source's destroy notify, which deletes the Timeout.
    for (const guint id : m_pending) g_source_remove(id);
}

void Timeouts::add(std::chrono::milliseconds delay, std::function<void()> work)
{
    struct Timeout {
        Timeouts* owner;
        std::function<void()> work;
        guint id = 0;
    };
    auto* timeout = new Timeout{this, std::move(work)};
    timeout->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            auto* fired = static_cast<Timeout*>(data);
            // Forgotten before the work runs, so if the work destroys the owner, its destructor
            // does not try to remove the source being dispatched. The owner is not touched after
            // this line.
            std::erase(fired->owner->m_pending, fired->id);
            fired->work();
            return G_SOURCE_REMOVE;
        },
        timeout, +[](gpointer data) { delete static_cast<Timeout*>(data); });
    m_pending.push_back(timeout->id);
}

}  // namespace korvane::platform::gtk
