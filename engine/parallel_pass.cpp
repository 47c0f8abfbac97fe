#include "parallel_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "atomic_output.h"
#include "decoding_reader.h"
#include "input_file.h"
#include "script_error.h"
#include "simd.h"

namespace quondel {

namespace {

// Thrown out of a chunk's reading when the pass stops.
struct Stopped {};
// Thrown by a chunk whose output outgrows what the pass keeps in memory.
struct OutputTooLarge {};

// Text this long at the start of a file that is all ASCII is taken as UTF-8
// (see encodingForChunks).
constexpr std::size_t kAsciiLook = std::size_t{1} << 20;
// How long the thread of the run waits for a chunk before it polls cancel.
constexpr auto kPollEvery = std::chrono::milliseconds(20);
// The reads and writer blocks of the workers: small enough to stay in a
// core's own cache, and to be set up afresh for each chunk at little cost.
constexpr std::size_t kWorkerBlock = std::size_t{64} << 10;

// A chunk's output, in memory, up to a limit.
class MemorySink final : public ByteSink {
public:
    MemorySink(const std::string& path, std::size_t limit) : path_(path), limit_(limit) {}
    void write(const char* data, std::size_t n) override {
        if (n > limit_ - bytes.size()) throw OutputTooLarge();
        bytes.append(data, n);
    }
    const std::string& path() const override { return path_; }
    std::string bytes;

private:
    const std::string& path_;
    std::size_t limit_;
};

struct Chunk {
    std::uint64_t begin = 0, end = 0;  // offsets in the file
    std::string output;
    bool endedInQuotes = false;  // the reading ended inside a quoted record
    // Set under the lock by the worker, once it is done with the chunk.
    bool done = false;
    bool failed = false;
    std::exception_ptr shrank;  // the input became shorter: the pass's error
};

class ChunkedPass {
public:
    // One of `work` and `lineWork` is given: the chunks are read as records
    // or as lines.
    ChunkedPass(PassContext& ctx, const ChunkedInput& in, const OutputFormat& format,
                LineEnd lineEnd, ByteSink& out, const ChunkWork* work,
                const LineChunkWork* lineWork, unsigned jobs)
        : ctx_(ctx),
          in_(in),
          format_{format.encoding, false, format.text},
          lineEnd_(lineEnd),
          out_(out),
          work_(work),
          lineWork_(lineWork),
          size_(in.file.size()),
          chunkBytes_(std::max<std::size_t>(ctx.options.chunkBytes, 1)),
          mostInFlight_(2 * std::size_t{jobs}) {
        progress_.scriptLine = ctx.scriptLine;
        progress_.keyword = ctx.keyword;
        progress_.file = in.file.path();
        progress_.total = size_;
        progress_.record = ctx.record;
        progress_.recordCount = ctx.recordCount;
        threads_.reserve(jobs);
        try {
            for (unsigned i = 0; i < jobs; ++i) threads_.emplace_back([this] { serve(); });
        } catch (...) {
            // No more threads to be had (a limit on processes or on memory):
            // those started do the work, or one thread alone when none was.
            if (threads_.empty()) throw ChunksAbandoned();
        }
    }
    ~ChunkedPass() { stopWorkers(); }
    ChunkedPass(const ChunkedPass&) = delete;
    ChunkedPass& operator=(const ChunkedPass&) = delete;

    void run();

private:
    void serve();
    void stopWorkers();
    void readChunk(Chunk& c, const std::function<void()>& hook, ByteSink* direct,
                   const ChunkWork* work) const;
    std::uint64_t endOfQuotedRecord(const Chunk& head);
    void readAgain(Chunk& c, ByteSink* direct, const ChunkWork& work);
    std::uint64_t cutAfterLineEnd(std::uint64_t from) const;
    void cutNext();
    void waitFor(Chunk& c);
    void pollCancel();
    void written(std::uint64_t upTo);

    PassContext& ctx_;
    const ChunkedInput& in_;
    const OutputFormat format_;  // of the chunks' writers: without the mark
    const LineEnd lineEnd_;
    ByteSink& out_;
    const ChunkWork* work_;          // null for lines
    const LineChunkWork* lineWork_;  // null for records
    const std::uint64_t size_;
    const std::size_t chunkBytes_;
    const std::size_t mostInFlight_;
    RunProgress progress_;
    std::uint64_t next_ = 0;  // where the next chunk begins

    std::mutex lock_;
    std::condition_variable workReady_, chunkDone_;
    std::deque<Chunk*> todo_;
    bool closing_ = false;
    std::atomic<bool> stop_{false};
    std::deque<std::unique_ptr<Chunk>> inFlight_;  // in input order
    std::vector<std::thread> threads_;
};

void ChunkedPass::stopWorkers() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> g(lock_);
        closing_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void ChunkedPass::serve() {
    const std::function<void()> hook = [this] {
        if (stop_.load(std::memory_order_relaxed)) throw Stopped();
    };
    for (;;) {
        Chunk* c;
        {
            std::unique_lock<std::mutex> g(lock_);
            workReady_.wait(g, [this] { return closing_ || !todo_.empty(); });
            if (closing_) return;
            c = todo_.front();
            todo_.pop_front();
        }
        bool failed = false;
        std::exception_ptr shrank;
        try {
            readChunk(*c, hook, nullptr, work_);
        } catch (const ScriptError& e) {
            failed = true;  // the thread of the run decides what it means
            if (e.kind() == ErrorKind::InputShrank) shrank = std::current_exception();
        } catch (...) {
            failed = true;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            c->failed = failed;
            c->shrank = shrank;
            c->done = true;
        }
        chunkDone_.notify_all();
    }
}

// Reads the records of [c.begin, c.end) as if a record began at c.begin,
// with `work`, or its lines with lineWork_ when `work` is null: the output
// goes to `direct` when given, else into c.output.
void ChunkedPass::readChunk(Chunk& c, const std::function<void()>& hook, ByteSink* direct,
                            const ChunkWork* work) const {
    InputFile part(in_.file, c.begin, c.end - c.begin);
    const std::size_t block = blockSizeFor(
        part, direct ? ctx_.options.blockBytes : std::min(ctx_.options.blockBytes, kWorkerBlock));
    DecodingReader source(part, in_.encoding, block, in_.keepCp932);
    std::optional<RecordReader> records;
    std::optional<LineReader> lines;
    if (work) {
        records.emplace(source, block, ctx_.options.maxRecordBytes);
        records->setBlockHook(hook);
    } else {
        lines.emplace(source, block, ctx_.options.maxRecordBytes);
        lines->setBlockHook(hook);
    }
    // Much more output than input is a keyword that repeats long records:
    // the pass on one thread writes that as it goes.
    const std::uint64_t limit = 4 * (c.end - c.begin) + (std::uint64_t{1} << 20);
    MemorySink sink(out_.path(),
                    static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
    // A worker's chunk: room for output a little larger than the input, made
    // once (a mark or a line end more for each record is the usual most).
    if (!direct && work == work_)
        sink.bytes.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(limit, (c.end - c.begin) + (c.end - c.begin) / 4 + 64)));
    RecordWriter writer(
        direct ? *direct : sink, lineEnd_,
        direct ? ctx_.options.blockBytes : std::min(ctx_.options.blockBytes, kWorkerBlock));
    writer.setFormat(format_);
    writer.setFlushHook(hook);
    if (records)
        (*work)(*records, writer);
    else
        (*lineWork_)(*lines, writer);
    writer.finish();
    c.output = std::move(sink.bytes);
    c.endedInQuotes = records && records->endedInsideQuotes();
}

// Just after the first line end at or after `from`: an LF, a CR LF pair, or
// a CR not followed by LF; or the end of the file.
std::uint64_t ChunkedPass::cutAfterLineEnd(std::uint64_t from) const {
    char buf[4096];
    std::uint64_t off = from;
    while (off < size_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size_ - off));
        const std::size_t n = in_.file.readAt(off, buf, want);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') return off + i + 1;
            if (buf[i] == '\r') {
                const std::uint64_t after = off + i + 1;
                if (after >= size_) return size_;
                char c = 0;
                if (i + 1 < n)
                    c = buf[i + 1];
                else if (in_.file.readAt(after, &c, 1) == 0)
                    return size_;
                return c == '\n' ? after + 1 : after;
            }
        }
        off += n;
    }
    return size_;
}

void ChunkedPass::cutNext() {
    auto c = std::make_unique<Chunk>();
    c->begin = next_;
    c->end = cutAfterLineEnd(next_ + chunkBytes_ - 1);
    next_ = c->end;
    {
        std::lock_guard<std::mutex> g(lock_);
        todo_.push_back(c.get());
        inFlight_.push_back(std::move(c));
    }
    workReady_.notify_one();
}

void ChunkedPass::pollCancel() {
    if (ctx_.host.cancelRequested()) throw RunCancelled();
}

void ChunkedPass::waitFor(Chunk& c) {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            if (chunkDone_.wait_for(g, kPollEvery, [&c] { return c.done; })) return;
        }
        pollCancel();
    }
}

void ChunkedPass::written(std::uint64_t upTo) {
    progress_.done = upTo;
    ctx_.host.progress(progress_);
    pollCancel();
}

void ChunkedPass::run() {
    next_ = in_.textBegin;
    for (;;) {
        while (inFlight_.size() < mostInFlight_ && next_ < size_) cutNext();
        if (inFlight_.empty()) break;
        Chunk& head = *inFlight_.front();
        waitFor(head);
        if (head.shrank) std::rethrow_exception(head.shrank);
        if (head.failed) throw ChunksAbandoned();
        std::uint64_t end = head.end;
        // The end of the file ends a quoted record in any reading.
        if (!head.endedInQuotes || end == size_) {
            if (!head.output.empty()) out_.write(head.output.data(), head.output.size());
        } else {
            end = endOfQuotedRecord(head);
            Chunk again;
            again.begin = head.begin;
            again.end = end;
            readAgain(again, &out_, *work_);  // lines never end inside quotes
        }
        // Chunks read again with the head go too, once their worker is done.
        while (!inFlight_.empty() && inFlight_.front()->end <= end) {
            waitFor(*inFlight_.front());
            std::lock_guard<std::mutex> g(lock_);
            inFlight_.pop_front();
        }
        next_ = std::max(next_, end);
        written(end);
    }
}

// The head ends inside a quoted record: where the reading from the head's
// start first ends where a record ends. The chunks after the head are joined
// to it, twice as many each time, and read for their records alone.
std::uint64_t ChunkedPass::endOfQuotedRecord(const Chunk& head) {
    static const ChunkWork recordsOnly = [](RecordReader& in, RecordWriter&) {
        std::string_view text;
        while (in.nextSpan(text) || in.next(text)) {
        }
    };
    std::uint64_t end = head.end;
    for (std::uint64_t joined = 1;; joined *= 2) {
        for (std::uint64_t k = 0; k < joined && end < size_; ++k)
            end = cutAfterLineEnd(end + chunkBytes_ - 1);  // as cutNext() cuts
        Chunk probe;
        probe.begin = head.begin;
        probe.end = end;
        readAgain(probe, nullptr, recordsOnly);
        if (!probe.endedInQuotes || end == size_) return end;
    }
}

// Reads a chunk again on this thread, writing to `direct` when given.
void ChunkedPass::readAgain(Chunk& c, ByteSink* direct, const ChunkWork& work) {
    try {
        readChunk(
            c, [this] { pollCancel(); }, direct, &work);
    } catch (const RunCancelled&) {
        throw;
    } catch (const ScriptError& e) {
        if (e.kind() == ErrorKind::InputShrank) throw;
        throw ChunksAbandoned();
    } catch (...) {
        throw ChunksAbandoned();
    }
}

}  // namespace

unsigned passJobs(const RunOptions& options) {
    if (options.jobs > 0) return options.jobs;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, kMostDefaultJobs);
}

unsigned passJobs(const PassContext& ctx) {
    if (ctx.view || ctx.report || ctx.output.encoding) return 1;
    return passJobs(ctx.options);
}

bool readableInChunks(Encoding encoding) {
    // A line-end byte is never part of another character in these.
    return encoding == Encoding::Utf8 || encoding == Encoding::Cp932;
}

bool encodingForChunks(DecodingReader& source, Encoding& encoding) {
    if (!source.encodingKnown()) {
        const InputFile& file = source.file();
        const std::uint64_t from = source.position();
        const std::uint64_t rest = file.size() > from ? file.size() - from : 0;
        std::vector<unsigned char> head(
            static_cast<std::size_t>(std::min<std::uint64_t>(rest, kAsciiLook)));
        std::size_t n = 0;
        try {
            while (n < head.size()) {
                const std::size_t r = file.readAt(from + n, head.data() + n, head.size() - n);
                if (r == 0) break;
                n += r;
            }
        } catch (const ScriptError& e) {
            if (e.kind() == ErrorKind::InputShrank) throw;
            return false;
        }
        if (n < rest && simd::asciiRunEnd(head.data(), n) == n) {
            encoding = Encoding::Utf8;
            return true;
        }
    }
    try {
        // Decided from the same bytes as the pass on one thread decides it.
        encoding = source.encoding();
    } catch (const ScriptError& e) {
        if (e.kind() == ErrorKind::InputShrank) throw;
        return false;
    }
    return true;
}

void writeInChunks(PassContext& ctx, const ChunkedInput& in, const OutputFormat& format,
                   LineEnd lineEnd, ByteSink& out, const ChunkWork& work, unsigned jobs) {
    ChunkedPass pass(ctx, in, format, lineEnd, out, &work, nullptr, std::max(jobs, 1u));
    pass.run();
}

void writeInChunks(PassContext& ctx, const ChunkedInput& in, const OutputFormat& format,
                   LineEnd lineEnd, ByteSink& out, const LineChunkWork& work, unsigned jobs) {
    ChunkedPass pass(ctx, in, format, lineEnd, out, nullptr, &work, std::max(jobs, 1u));
    pass.run();
}

namespace {

// The pass of runPassInChunks, with a work for records or for lines.
template <class WorkFor>
bool passInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const WorkFor& workFor) {
    const unsigned jobs = passJobs(ctx);
    if (jobs <= 1) return false;
    // Small inputs go to one thread without being opened here; so do names
    // that do not open, for that pass to report.
    struct stat st;
    if (::stat(inPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) < ctx.options.parallelFromBytes)
        return false;
    InputFile file(inPath);
    if (file.size() < ctx.options.parallelFromBytes) return false;
    DecodingReader source(file, blockSizeFor(file, ctx.options.blockBytes), true, false,
                          ctx.output.inputEncoding);
    const std::uint64_t textBegin = source.position();
    Encoding encoding;
    if (!encodingForChunks(source, encoding) || !readableInChunks(encoding)) return false;
    const OutputFormat format{encoding, source.hasByteOrderMark(),
                              encoding == Encoding::Cp932 ? Encoding::Cp932 : Encoding::Utf8};

    RunProgress p{ctx.scriptLine, ctx.keyword, inPath, 0, file.size()};
    p.record = ctx.record;
    p.recordCount = ctx.recordCount;
    ctx.host.progress(p);
    if (ctx.host.cancelRequested()) throw RunCancelled();

    AtomicOutput out(outPath, file.identity(), ctx.options.syncOutputs, nullptr,
                     ctx.options.keeper);
    const auto work = workFor(format.text);
    try {
        if (format.byteOrderMark) {
            const std::string_view mark = byteOrderMark(format.encoding);
            out.write(mark.data(), mark.size());
        }
        writeInChunks(ctx, {file, textBegin, format.encoding, true}, format,
                      ctx.output.lineEnd.value_or(source.lineEnd()), out, work, jobs);
    } catch (const ChunksAbandoned&) {
        // The pass on one thread opens the input again: not one shortened
        // since this pass opened it.
        file.requireNotShorter();
        return false;
    }
    out.commit();
    return true;
}

}  // namespace

bool runPassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     const ChunkWorkFor& workFor) {
    return passInChunks(ctx, inPath, outPath, workFor);
}

bool runLinePassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                         const LineChunkWorkFor& workFor) {
    return passInChunks(ctx, inPath, outPath, workFor);
}

}  // namespace quondel
