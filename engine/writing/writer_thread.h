// Writes blocks of bytes handed over to a sink on a thread of its own, in the
// order given, while the thread that hands them over goes on with its work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/files/byte_sink.h"

namespace quondel {

class WriterThread {
public:
    // At most `mostWaiting` blocks wait to be written: handing over one more
    // waits for the writer. With `lookAhead`, the writer looks for the next
    // block a little while before it sleeps (a processor of its own spent
    // for no wake-up to hand it over). Where no thread can be started, each
    // block is written when handed over.
    WriterThread(ByteSink& sink, std::size_t mostWaiting, bool lookAhead);
    // Stops after the block being written; the blocks not written yet are
    // dropped (their `done` runs all the same).
    ~WriterThread();
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Hands `bytes` over (waiting for room, see above); `done` runs once they
    // are written or dropped, on either thread. Throws the sink's first
    // error, and nothing more is written after it.
    void write(std::vector<char> bytes, std::function<void()> done);
    // Returns once every block handed over is written: the sink may then be
    // written to directly. Throws the sink's first error.
    void drain();
    // How many blocks handed over are not written yet.
    std::size_t waiting();

private:
    struct Block {
        std::vector<char> bytes;
        std::function<void()> done;
    };
    void serve();
    void rethrowError();  // with lock_ held

    ByteSink& sink_;
    const std::size_t mostWaiting_;
    const bool lookAhead_;
    std::mutex lock_;
    std::condition_variable ready_, empty_, room_;
    std::deque<Block> blocks_;
    std::atomic<std::uint64_t> handed_{0};  // blocks handed over
    std::uint64_t taken_ = 0;               // of them, taken by the writer (its own)
    bool writing_ = false;                  // a block is out of the queue, being written
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace quondel
