#include "platform/gtk/main_thread_queue.hpp"

namespace korvane::platform::gtk {

void MainThreadQueue::push(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    if (!m_scheduled) {
        m_scheduled = true;
        // One idle source drains the whole queue, so the order of the queue
        // is the order of execution (sources of equal priority carry no
        // such promise). g_idle_add_full wakes the main context from any
        // thread.
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::on_idle, this, nullptr);
    }
}

void MainThreadQueue::drain()
{
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty()) {
                m_scheduled = false;
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

gboolean MainThreadQueue::on_idle(gpointer self)
{
    static_cast<MainThreadQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
}

} // namespace korvane::platform::gtk
