#include "skyhost/worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "skyhost/log.h"

namespace skyhost {

namespace {

// Each job gets a connection of its own, opened for it and closed after
// it: a connection kept open between jobs was seen to go on reading an old
// snapshot after another process (the sysop's `users` command) had used the
// database, and a login must always check the password that is there now.
void worker_main(Worker& w) {
    for (;;) {
        std::function<void(Registry&)> job;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait(lock, [&w] { return w.quit || !w.jobs.empty(); });
            if (w.jobs.empty()) break;
            job = std::move(w.jobs.front());
            w.jobs.pop_front();
        }
        Registry r;
        std::string err;
        if (!registry_open(r, w.registry_path, err)) log_line("worker: %s", err.c_str());
        job(r);
        registry_close(r);
    }
}

}  // namespace

int worker_start(Worker& w, const std::string& registry_path, int threads, std::string& err) {
    w.registry_path = registry_path;
    w.event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.event_fd < 0) {
        err = "eventfd failed";
        return 0;
    }
    for (int i = 0; i < threads; i++)
        w.threads.emplace_back(worker_main, std::ref(w));
    return 1;
}

void worker_post(Worker& w, std::function<void(Registry&)> job) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.jobs.push_back(std::move(job));
    }
    w.wake.notify_one();
}

void worker_return(Worker& w, std::function<void()> result) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.results.push_back(std::move(result));
    }
    uint64_t one = 1;
    if (write(w.event_fd, &one, sizeof one) < 0) {
    }
}

void worker_collect(Worker& w) {
    uint64_t count;
    if (read(w.event_fd, &count, sizeof count) < 0) {
    }
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        ready.swap(w.results);
    }
    for (auto& result : ready)
        result();
}

void worker_stop(Worker& w) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.quit = true;
        w.jobs.clear();
    }
    w.wake.notify_all();
    for (std::thread& t : w.threads)
        t.join();
    w.threads.clear();
    if (w.event_fd >= 0) close(w.event_fd);
    w.event_fd = -1;
}

}  // namespace skyhost
