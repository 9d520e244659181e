/*
 * Runs registry jobs on a pool of threads and decides whose job goes next. A posted job joins its
 * source's queue under the worker's mutex; a waiting thread pops it, runs it and reports the time
 * it took, which counts against that source at later pops. Results travel back as closures: the
 * job queues one and bumps the eventfd, and the loop's thread swaps the queue out and runs them.
 */
#include "skyhost/registry/worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "skyhost/core/common.h"
#include "skyhost/core/log.h"
#include "skyhost/registry/accounts.h"

namespace skyhost {

namespace {

constexpr size_t kMaxUsageTracked = 65536;  // sources; past them new ones count as unused

// Each job gets a connection of its own, opened for it and closed after
// it: a connection kept open between jobs was seen to go on reading an old
// snapshot after another process (the sysop's `users` command) had used the
// database, and a login must always check the password that is there now.
void worker_main(Worker& w, Hasher* hasher) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            // The pop is itself the wait condition: it also fails while the waiting jobs belong to
            // running sources, so a thread can sleep with jobs queued until job_queue_done frees a
            // source.
            while (!w.quit && !job_queue_pop(w.jobs, job, now_ms()))
                w.wake.wait(lock);
            if (w.quit) break;
            w.busy++;
        }
        int64_t started = now_ms();
        Registry r;
        std::string err;
        if (!w.game_dir.empty()) r.users_dir = users_folder(w.game_dir);
        if (!registry_open(r, w.registry_path, err)) log_line("worker: %s", err.c_str());
        r.hasher = hasher;
        job.run(r);
        registry_close(r);
        // Taken after registry_close, so the source still counts as running until this job's
        // connection is closed.
        std::lock_guard<std::mutex> lock(w.mutex);
        int64_t now = now_ms();
        job_queue_done(w.jobs, job.source, now, now - started);
        w.busy--;
        w.wake.notify_all();  // the source's next job may wait for this one
    }
}

double decayed(const JobQueue::Usage& u, int64_t now) {
    // Use halves with each half-life: 800 ms noted 30000 ms ago counts as 400 now, and as 200
    // after another 30000.
    return u.ms * std::exp2(-static_cast<double>(now - u.at) / kUsageHalfLifeMs);
}

double usage_of(const JobQueue& q, const std::string& source, int64_t now) {
    auto it = q.usage.find(source);
    return it == q.usage.end() ? 0 : decayed(it->second, now);
}

// Now and then the sources whose use has decayed to nothing are forgotten.
void tidy_usage(JobQueue& q, int64_t now) {
    if (now - q.tidied < kUsageHalfLifeMs) return;
    q.tidied = now;
    for (auto it = q.usage.begin(); it != q.usage.end();)
        it = decayed(it->second, now) < 0.01 ? q.usage.erase(it) : std::next(it);
}

}  // namespace

int job_queue_push(JobQueue& q, Job job) {
    std::deque<Job>& waiting = q.by_source[job.source];
    if (waiting.size() >= kMaxJobsPerSource) return 0;
    // Added only when nothing was waiting, since a source with waiting jobs is in turns already
    // and a second entry would give it extra turns.
    if (waiting.empty()) q.turns.push_back(job.source);
    waiting.push_back(std::move(job));
    return 1;
}

int job_queue_pop(JobQueue& q, Job& job, int64_t now) {
    auto best = q.turns.end();
    double least = 0;
    for (auto t = q.turns.begin(); t != q.turns.end();) {
        auto it = q.by_source.find(*t);
        if (it == q.by_source.end() || it->second.empty()) {
            t = q.turns.erase(t);
            continue;
        }
        double used = usage_of(q, *t, now);
        // A running source is passed over but keeps its place. The strict comparison leaves ties
        // with the earlier entry: with uses of 400, 0 and 0, the second source wins.
        if (!q.running.count(*t) && (best == q.turns.end() || used < least)) {
            best = t;
            least = used;
        }
        ++t;
    }
    if (best == q.turns.end()) return 0;
    std::string source = *best;
    q.turns.erase(best);
    auto it = q.by_source.find(source);
    job = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        q.by_source.erase(it);
    else
        q.turns.push_back(source);  // its next job waits for the others' turns
    q.running.insert(source);
    return 1;
}

void job_queue_done(JobQueue& q, const std::string& source, int64_t now, int64_t ran_ms) {
    q.running.erase(source);
    tidy_usage(q, now);
    if (q.usage.size() >= kMaxUsageTracked && !q.usage.count(source)) return;
    JobQueue::Usage& u = q.usage[source];
    // Old use is decayed to now before the new time is added, since one timestamp covers both: 400
    // ms noted 30000 ms ago plus a run of 250 gives 450. The floor of 1 makes a job measured at 0
    // ms count too.
    u.ms = decayed(u, now) + static_cast<double>(std::max<int64_t>(ran_ms, 1));
    u.at = now;
}

void job_queue_cancel(JobQueue& q, int owner) {
    for (auto it = q.by_source.begin(); it != q.by_source.end();) {
        std::deque<Job>& jobs = it->second;
        for (auto j = jobs.begin(); j != jobs.end();)
            j = j->owner == owner ? jobs.erase(j) : std::next(j);
        if (!jobs.empty()) {
            ++it;
            continue;
        }
        // A source left without jobs must leave turns too; this comes before the map erase because
        // it reads the key.
        std::erase(q.turns, it->first);
        it = q.by_source.erase(it);
    }
}

int worker_start(Worker& w, const std::string& registry_path, int threads, std::string& err) {
    assert(w.threads.empty() && w.event_fd < 0 && "a worker started twice");
    w.registry_path = registry_path;
    w.event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.event_fd < 0) {
        err = "eventfd failed";
        return 0;
    }
    // Sized before the threads start, because each thread keeps a pointer to its element and a
    // later resize could move it.
    w.hashers.resize(static_cast<size_t>(threads));
    for (Hasher& h : w.hashers)
        if (!hasher_start(h, err)) return 0;
    for (int i = 0; i < threads; i++)
        w.threads.emplace_back(worker_main, std::ref(w), &w.hashers[static_cast<size_t>(i)]);
    return 1;
}

int worker_post(Worker& w, int owner, const std::string& source,
                std::function<void(Registry&)> job) {
    assert(job && w.event_fd >= 0 && "a job for a worker that is not started");
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!job_queue_push(w.jobs, Job{owner, source, std::move(job)})) return 0;
    }
    w.wake.notify_one();
    return 1;
}

void worker_cancel(Worker& w, int owner) {
    std::lock_guard<std::mutex> lock(w.mutex);
    job_queue_cancel(w.jobs, owner);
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

int worker_busy(Worker& w) {
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.busy;
}

void worker_collect(Worker& w) {
    uint64_t count;
    // Resets the counter before the swap, so a result queued after the swap makes the eventfd
    // readable again; in the reverse order its signal could be swallowed.
    if (read(w.event_fd, &count, sizeof count) < 0) {
    }
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Swapped out so that the closures run without the mutex: one that posts or cancels a job
        // has to lock it again.
        ready.swap(w.results);
    }
    for (auto& result : ready)
        result();
}

void worker_stop(Worker& w) {
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.quit = true;
        w.jobs = JobQueue{};
    }
    w.wake.notify_all();
    for (std::thread& t : w.threads)
        t.join();
    w.threads.clear();
    for (Hasher& h : w.hashers)
        hasher_stop(h);
    w.hashers.clear();
    // Closed after the joins, because a job that is still running may call worker_return, which
    // writes to this descriptor.
    if (w.event_fd >= 0) close(w.event_fd);
    w.event_fd = -1;
}

}  // namespace skyhost
