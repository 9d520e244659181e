// Registry work off the event loop: password hashing takes a good part of
// a second and 64 MiB on purpose, so the server hands every registry job
// to a small pool of threads, each with its own database connection, and
// gets the results back on an eventfd that the loop watches.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skyhost/registry.h"

namespace skyhost {

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(Registry&)>> jobs;
    std::deque<std::function<void()>> results;
    std::vector<std::thread> threads;
    std::string registry_path;
    int event_fd = -1;
    bool quit = false;
};

int worker_start(Worker& w, const std::string& registry_path, int threads, std::string& err);
// Runs `job` on a worker thread; the job hands its result back with
// worker_return, which the loop's thread runs in worker_collect.
void worker_post(Worker& w, std::function<void(Registry&)> job);
void worker_return(Worker& w, std::function<void()> result);
void worker_collect(Worker& w);
void worker_stop(Worker& w);

}  // namespace skyhost
