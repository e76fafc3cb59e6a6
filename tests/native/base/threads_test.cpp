#include "base/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelkor::base {
namespace {

// Far more address space than any system grants a stack, so starting a thread with it fails.
constexpr size_t kImpossibleStack = size_t{1} << 60;

TEST(ThreadPoolTest, CoversEveryIndexExactlyOnce) {
    for (size_t threads : {1, 3, 8}) {
        auto pool = ThreadPool::start(threads);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->size(), threads);
        // The same pool serves several maps of any size, including fewer items than threads.
        for (size_t count : {0, 1, 2, 7, 1000}) {
            std::vector<std::atomic<int>> visits(count);
            pool->parallel_for(count, [&](size_t begin, size_t end) {
                ASSERT_LT(begin, end);
                for (size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
            });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(visits[i].load(), 1) << threads << " threads, " << count << " items";
            }
        }
    }
}

TEST(ThreadPoolTest, RunsOnItsOwnThreadsWithTheChosenStack) {
    constexpr size_t kStack = size_t{512} << 10;
    auto pool = ThreadPool::start(2, kStack);
    ASSERT_NE(pool, nullptr);
    const pthread_t caller = pthread_self();
    std::atomic<int> on_caller{0};
    std::atomic<size_t> smallest_stack{~size_t{0}};
    pool->parallel_for(64, [&](size_t, size_t) {
        if (pthread_equal(pthread_self(), caller)) on_caller.fetch_add(1);
        pthread_attr_t attributes;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        size_t seen = smallest_stack.load();
        while (size < seen && !smallest_stack.compare_exchange_weak(seen, size)) {
        }
    });
    EXPECT_EQ(on_caller.load(), 0);
    EXPECT_GE(smallest_stack.load(), kStack);
    EXPECT_LT(smallest_stack.load(), kStack * 2);
}

TEST(ThreadPoolTest, CarriesTheFirstExceptionBackAfterAllRangesRan) {
    auto pool = ThreadPool::start(4);
    ASSERT_NE(pool, nullptr);
    std::atomic<size_t> done{0};
    EXPECT_THROW(pool->parallel_for(100,
                                    [&](size_t begin, size_t end) {
                                        done.fetch_add(end - begin);
                                        if (begin == 0) throw std::runtime_error("broken");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 100u);
    // The pool is still usable after a failed map.
    std::atomic<size_t> again{0};
    pool->parallel_for(10, [&](size_t begin, size_t end) { again.fetch_add(end - begin); });
    EXPECT_EQ(again.load(), 10u);
}

TEST(ThreadPoolTest, GivesUpWhenAThreadCannotStart) {
    EXPECT_EQ(ThreadPool::start(3, kImpossibleStack), nullptr);
}

std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(RunOnThreadTest, RunsOnANewNamedThreadAndWaits) {
    const pthread_t caller = pthread_self();
    bool other_thread = false;
    std::string name;
    ASSERT_EQ(0, run_on_thread("sql-lineage-parser", size_t{1} << 20, [&] {
                  other_thread = !pthread_equal(pthread_self(), caller);
                  name = current_thread_name();
              }));
    EXPECT_TRUE(other_thread);
    // Cut to the 15 bytes a thread name can hold, rather than left unnamed.
    EXPECT_EQ(name, "sql-lineage-par");
}

TEST(RunOnThreadTest, CutsNamesAtACharacterBoundary) {
    std::string name;
    // Fourteen ASCII bytes and a two-byte character would split at byte 15.
    ASSERT_EQ(0, run_on_thread("abcdefghijklmn\xC3\xA9", size_t{1} << 20,
                               [&] { name = current_thread_name(); }));
    EXPECT_EQ(name, "abcdefghijklmn");
}

TEST(RunOnThreadTest, CarriesExceptionsBackAndThrowsAStackThatDoesNotFit) {
    EXPECT_THROW(run_on_thread("t", size_t{1} << 20, [] { throw std::logic_error("x"); }),
                 std::logic_error);
    // No address space for the stack is running out of memory, not a failure of the work.
    bool ran = false;
    EXPECT_THROW(run_on_thread("t", kImpossibleStack, [&] { ran = true; }), std::bad_alloc);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zelkor::base
