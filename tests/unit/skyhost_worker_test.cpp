// The registry jobs' queue: sources take turns, the one that has used the
// workers least of late first, a source has a few jobs waiting at most,
// and a closed connection's jobs go.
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
    while (job_queue_pop(q, j, 0)) {
        owners.push_back(j.owner);
        job_queue_done(q, j.source, 0, 1);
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
    ASSERT_TRUE(job_queue_pop(q, first, 0));
    ASSERT_TRUE(job_queue_pop(q, second, 0));
    EXPECT_EQ(first.owner, 1);
    EXPECT_EQ(second.owner, 3);
    EXPECT_FALSE(job_queue_pop(q, none, 0)) << "a's next job waits for its first";
    job_queue_done(q, "a", 0, 1);
    ASSERT_TRUE(job_queue_pop(q, none, 0));
    EXPECT_EQ(none.owner, 2);
}

// Two hundred sources that sign up over and over keep both workers busy;
// a caller from a source that has had no work waits for no more than the
// jobs running, however many of theirs wait. Work of long ago counts for
// little: a source's use halves every half-life.
TEST(SkyhostWorker, AQuietSourceGoesBeforeBusyOnes) {
    JobQueue q;
    int64_t now = 1000000;
    for (int i = 0; i < 200; i++) {
        std::string s = "flood-" + std::to_string(i);
        ASSERT_TRUE(job_queue_push(q, job(i, s)));
        Job j;
        ASSERT_TRUE(job_queue_pop(q, j, now));
        job_queue_done(q, s, now, 80);  // one hash each so far
        ASSERT_TRUE(job_queue_push(q, job(i, s)));
    }
    ASSERT_TRUE(job_queue_push(q, job(999, "honest")));
    Job next;
    ASSERT_TRUE(job_queue_pop(q, next, now + 100));
    EXPECT_EQ(next.owner, 999);
    job_queue_done(q, "honest", now + 100, 80);
    // Later a source that had one hash ten half-lives ago goes before one
    // that had one a moment ago.
    ASSERT_TRUE(job_queue_push(q, job(1000, "long-ago")));
    q.usage["long-ago"] = JobQueue::Usage{80, now - 10 * kUsageHalfLifeMs};
    ASSERT_TRUE(job_queue_push(q, job(1001, "honest")));
    ASSERT_TRUE(job_queue_pop(q, next, now + 200));
    EXPECT_EQ(next.owner, 1000);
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
