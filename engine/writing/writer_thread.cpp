/*
 * Passes blocks from a producing thread to the sink through a queue guarded by lock_. write()
 * appends a block, and serve() takes it out and calls the sink with the lock released, so more can
 * be queued meanwhile. ready_ wakes the writer, room_ a write() held up by a full queue, and
 * empty_ a drain(). An exception from the sink on the writer's thread is kept in error_ and thrown
 * again from write() or drain().
 */
#include "engine/writing/writer_thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace quondel {

namespace {

// How long the writer looks for the next block before it sleeps.
constexpr auto kLookFor = std::chrono::microseconds(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

WriterThread::WriterThread(ByteSink& sink, std::size_t mostWaiting, bool lookAhead)
    : sink_(sink), mostWaiting_(std::max<std::size_t>(mostWaiting, 1)), lookAhead_(lookAhead) {
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
        // No thread to be had: write() writes at once.
    }
}

WriterThread::~WriterThread() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (Block& b : blocks_)
        if (b.done) b.done();
}

void WriterThread::rethrowError() {
    if (error_) std::rethrow_exception(error_);
}

void WriterThread::write(std::vector<char> bytes, std::function<void()> done) {
    if (!thread_.joinable()) {
        // Runs done on leaving the scope, even when the sink throws.
        struct Done {
            std::function<void()>& f;
            ~Done() {
                if (f) f();
            }
        } after{done};
        sink_.write(bytes.data(), bytes.size());
        return;
    }
    {
        std::unique_lock<std::mutex> g(lock_);
        room_.wait(g, [this] { return blocks_.size() < mostWaiting_ || error_; });
        if (error_) {
            // Runs with lock_ held, so done must not call back into this object: the mutex is not
            // recursive.
            if (done) done();
            rethrowError();
        }
        blocks_.push_back(Block{std::move(bytes), std::move(done)});
        handed_.fetch_add(1, std::memory_order_release);
    }
    ready_.notify_one();
}

void WriterThread::drain() {
    std::unique_lock<std::mutex> g(lock_);
    // A block leaves the queue before it is written, so without writing_ the caller could reach
    // the sink in the middle of a write.
    empty_.wait(g, [this] { return (blocks_.empty() && !writing_) || error_; });
    rethrowError();
}

std::size_t WriterThread::waiting() {
    std::lock_guard<std::mutex> g(lock_);
    return blocks_.size() + writing_;
}

void WriterThread::serve() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        if (lookAhead_ && blocks_.empty() && !stop_) {
            // The next block usually comes soon: looked for a while before
            // sleeping, so that handing it over wakes no one.
            g.unlock();
            const auto until = std::chrono::steady_clock::now() + kLookFor;
            while (handed_.load(std::memory_order_acquire) == taken_ &&
                   std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < 64; ++i) pause();
            }
            g.lock();
        }
        ready_.wait(g, [this] { return stop_ || !blocks_.empty(); });
        // Tested before the queue is, so blocks still waiting are left to the destructor.
        if (stop_) return;
        Block b = std::move(blocks_.front());
        blocks_.pop_front();
        ++taken_;
        // The block taken no longer counts as waiting: with mostWaiting_ at 1, one is being
        // written, one waits, and a third write() blocks.
        room_.notify_one();
        writing_ = true;
        g.unlock();
        std::exception_ptr failed;
        try {
            sink_.write(b.bytes.data(), b.bytes.size());
        } catch (...) {
            failed = std::current_exception();
        }
        // The swap frees the memory before done runs; clear() would keep the capacity.
        std::vector<char>().swap(b.bytes);
        if (b.done) b.done();
        g.lock();
        writing_ = false;
        if (failed) {
            error_ = failed;
            // Nothing is written after an error.
            for (Block& rest : blocks_)
                if (rest.done) rest.done();
            blocks_.clear();
            empty_.notify_all();
            room_.notify_all();
            ready_.wait(g, [this] { return stop_; });
            return;
        }
        if (blocks_.empty()) empty_.notify_all();
    }
}

}  // namespace quondel
