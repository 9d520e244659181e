// Registry work off the event loop: password hashing takes a good part of
// a second and 64 MiB on purpose, so the server hands every registry job
// to a small pool of threads, each with its own database connection and a
// hasher process of its own (hasher.h), and gets the results back on an
// eventfd that the loop watches.
//
// Jobs wait in a queue per source, and the next job is the first of the
// source that has used the workers least of late (their running time,
// halved every kUsageHalfLifeMs): a source with many connections never
// makes another wait for all of its jobs, and a caller whose source has
// had no work goes before a crowd of sources that are signing up over and
// over, whatever their number. A source has at most kMaxJobsPerSource
// waiting, and one running at a time, so that its jobs also run in the
// order they came (a login recorded by one job is there for the next
// login's check). Every job names
// its owner (a connection's id): closing the connection cancels the jobs
// that have not started, and a result that comes back finds its owner by
// id or is dropped.
//
// Contracts: the server's loop thread starts, posts to, cancels, collects
// and stops a Worker; a job runs on one of its threads, with a Registry of
// its own (opened for the job; a registry that cannot be opened is logged
// and the job gets it closed), and hands its result back with
// worker_return, which worker_collect runs on the loop. The queue's
// functions (job_queue_*) are pure rules, called under the worker's mutex.
// Nothing here blocks the loop but worker_stop, which joins the threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "skyhost/registry/hasher.h"
#include "skyhost/registry/registry.h"

namespace skyhost {

constexpr size_t kMaxJobsPerSource = 4;
constexpr int64_t kUsageHalfLifeMs = 30000;

struct Job {
    int owner = 0;
    std::string source;
    std::function<void(Registry&)> run;
};

// The waiting jobs: a queue per source, the sources in the order they
// came, and what each has used of late.
struct JobQueue {
    struct Usage {
        double ms = 0;  // running time, decayed to `at`
        int64_t at = 0;
    };
    std::map<std::string, std::deque<Job>> by_source;
    std::deque<std::string> turns;  // sources with jobs waiting, the longest waiting first
    std::set<std::string> running;  // sources with a job running
    std::unordered_map<std::string, Usage> usage;
    int64_t tidied = 0;  // when usage was last swept of what has decayed away
};
// 0 when the source has kMaxJobsPerSource jobs waiting already.
int job_queue_push(JobQueue& q, Job job);
// The first job of the source, among those with none running, that has
// used least of late (the longest waiting of equals); 0 when there is
// none. The source runs until job_queue_done. `now`: milliseconds of a
// monotonic clock.
int job_queue_pop(JobQueue& q, Job& job, int64_t now);
// The source's job ended after running `ran_ms`.
void job_queue_done(JobQueue& q, const std::string& source, int64_t now, int64_t ran_ms);
// Drops the waiting jobs of an owner.
void job_queue_cancel(JobQueue& q, int owner);

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    JobQueue jobs;
    std::deque<std::function<void()>> results;
    std::vector<std::thread> threads;
    std::vector<Hasher> hashers;  // one per thread
    std::string registry_path;
    std::string game_dir;  // whose account files the registry looks at; "" : beside the registry
    int event_fd = -1;
    int busy = 0;  // threads running a job now (each with its hasher)
    bool quit = false;
};

// Forks the hashers, then starts the threads: call before any other
// thread runs, with `w` not started. 1 on success; else `err` says why
// (worker_stop then ends what started).
int worker_start(Worker& w, const std::string& registry_path, int threads, std::string& err);
// Runs `job` on a worker thread; the job hands its result back with
// worker_return, which the loop's thread runs in worker_collect. 0 when
// the source has too many jobs waiting (nothing is queued). Needs a
// started worker.
int worker_post(Worker& w, int owner, const std::string& source,
                std::function<void(Registry&)> job);
// Drops the owner's jobs that have not started (one that runs still hands
// its result back, which then finds its owner gone).
void worker_cancel(Worker& w, int owner);
// From a job: `result` runs on the loop's thread at the next collect.
void worker_return(Worker& w, std::function<void()> result);
// The threads running a job now, each with its hasher process.
int worker_busy(Worker& w);
// On the loop, when event_fd is readable: runs the results handed back.
void worker_collect(Worker& w);
// Drops the waiting jobs, waits for the running ones and the threads to
// end, and stops the hashers; results not collected are dropped.
void worker_stop(Worker& w);

}  // namespace skyhost
