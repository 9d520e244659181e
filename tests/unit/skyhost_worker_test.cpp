// The registry jobs' queue: sources take turns, a source has a few jobs
// waiting at most, and a closed connection's jobs go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skyhost/registry/worker.h"

using namespace skyhost;

namespace {

Job job(int owner, const std::string& source) {
    return Job{owner, source, nullptr};
}

// Runs every job, each to its end before the next starts.
std::vector<int> drain(JobQueue& q) {
    std::vector<int> owners;
    Job j;
    while (job_queue_pop(q, j)) {
        owners.push_back(j.owner);
        job_queue_done(q, j.source);
    }
    return owners;
}

}  // namespace

TEST(SkyhostWorker, SourcesTakeTurns) {
    JobQueue q;
    // A source with four connections queues first; a lone caller from
    // elsewhere waits for one of them only.
    for (int owner : {1, 2, 3, 4})
        ASSERT_TRUE(job_queue_push(q, job(owner, "198.51.100.7")));
    ASSERT_TRUE(job_queue_push(q, job(10, "192.0.2.1")));
    ASSERT_TRUE(job_queue_push(q, job(20, "203.0.113.9")));
    EXPECT_EQ(drain(q), (std::vector<int>{1, 10, 20, 2, 3, 4}));
    EXPECT_TRUE(q.by_source.empty());
    EXPECT_TRUE(q.turns.empty());
}

// Two threads: while one runs a source's job, the other takes another
// source's, never the same source's next one.
TEST(SkyhostWorker, ASourceRunsOneJobAtATime) {
    JobQueue q;
    ASSERT_TRUE(job_queue_push(q, job(1, "a")));
    ASSERT_TRUE(job_queue_push(q, job(2, "a")));
    ASSERT_TRUE(job_queue_push(q, job(3, "b")));
    Job first, second, none;
    ASSERT_TRUE(job_queue_pop(q, first));
    ASSERT_TRUE(job_queue_pop(q, second));
    EXPECT_EQ(first.owner, 1);
    EXPECT_EQ(second.owner, 3);
    EXPECT_FALSE(job_queue_pop(q, none)) << "a's next job waits for its first";
    job_queue_done(q, "a");
    ASSERT_TRUE(job_queue_pop(q, none));
    EXPECT_EQ(none.owner, 2);
}

TEST(SkyhostWorker, ASourceHasAFewJobsWaitingAtMost) {
    JobQueue q;
    for (size_t i = 0; i < kMaxJobsPerSource; i++)
        ASSERT_TRUE(job_queue_push(q, job(static_cast<int>(i), "198.51.100.7")));
    EXPECT_FALSE(job_queue_push(q, job(99, "198.51.100.7")));
    EXPECT_TRUE(job_queue_push(q, job(100, "192.0.2.1")));
}

TEST(SkyhostWorker, CancelledJobsNeverRun) {
    JobQueue q;
    ASSERT_TRUE(job_queue_push(q, job(1, "a")));
    ASSERT_TRUE(job_queue_push(q, job(2, "a")));
    ASSERT_TRUE(job_queue_push(q, job(1, "b")));
    ASSERT_TRUE(job_queue_push(q, job(3, "c")));
    job_queue_cancel(q, 1);
    EXPECT_EQ(drain(q), (std::vector<int>{2, 3}));
    // A source whose jobs were all cancelled queues afresh, in one turn.
    ASSERT_TRUE(job_queue_push(q, job(4, "b")));
    ASSERT_TRUE(job_queue_push(q, job(5, "c")));
    EXPECT_EQ(drain(q), (std::vector<int>{4, 5}));
}
