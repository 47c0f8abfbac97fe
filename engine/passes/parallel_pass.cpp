#include "engine/passes/parallel_pass.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
#include <type_traits>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/files/file_pattern.h"
#include "engine/files/input_file.h"
#include "engine/kernels/line_scan.h"
#include "engine/kernels/simd.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/script_error.h"
#include "engine/writing/writer_thread.h"

namespace quondel {

namespace {

// Thrown out of a chunk's reading when the pass stops.
struct Stopped {};
// Thrown by a chunk whose output would take more than the budget has left.
struct OverBudget {};

// In a catch block: an input found shorter than when the pass opened it is
// the pass's own error, since the pass on one thread, opening it again,
// would not see it; anything else hands the pass to one thread.
[[noreturn]] void abandonChunks() {
    try {
        throw;
    } catch (const ScriptError& e) {
        if (e.kind() == ErrorKind::InputShrank) throw;
    } catch (...) {
    }
    throw ChunksAbandoned();
}

// The first MiB of text is looked at for a byte that is not ASCII before
// the chunks begin (see encodingForChunks).
constexpr std::size_t kAsciiLook = std::size_t{1} << 20;
// How long the thread of the run waits for a chunk before it polls cancel.
constexpr auto kPollEvery = std::chrono::milliseconds(20);
// The reads and writer blocks of the workers: small enough to stay in a
// core's own cache, and to be set up afresh for each chunk at little cost.
constexpr std::size_t kWorkerBlock = std::size_t{64} << 10;
// Chunks that hold one or two lines each are read faster on one thread: a
// worker grows its buffers to the line for each chunk, copies it through
// them, and has few lines to share out. Two chunks in a row that open with a
// line at least this long (and half a chunk) hand the rest of the pass over.
constexpr std::size_t kLongLine = kWorkerBlock;
// The look for a line end to cut a chunk at reads a little first (the line
// end is usually near), then in large reads: a long line is looked through
// in few calls.
constexpr std::size_t kFirstScan = 4096;
constexpr std::size_t kScanBytes = std::size_t{64} << 10;
// What a chunk's reading holds besides its buffers (readers, writer, work),
// and what the pass holds besides its chunks (queues, threads).
constexpr std::size_t kChunkOverhead = 2048;
constexpr std::size_t kPassOverhead = 4096;
// The chunks' outputs that wait for the writer's thread at most: enough to
// keep it writing while the next one is handed over.
constexpr std::size_t kMostWaitingWrites = 2;

// The bytes the chunks in flight hold, taken and given back on several
// threads, never more than the budget.
class Budget {
public:
    explicit Budget(std::size_t most) : most_(most) {}
    bool take(std::size_t n) {
        std::size_t held = held_.load(std::memory_order_relaxed);
        do {
            if (n > most_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
        return true;
    }
    void give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> held_{0};
    const std::size_t most_;
};

struct Chunk {
    std::uint64_t begin = 0, end = 0;  // offsets in the file
    std::vector<char> output;
    std::size_t charged = 0;     // taken from the budget when cut
    std::size_t held = 0;        // taken in all (the output grows)
    bool endedInQuotes = false;  // the reading ended inside a quoted record
    // Set by the thread of the run before the chunk is queued: read while
    // its text is ASCII (the encoding still open), else in the encoding.
    bool ascii = false;
    // Set under the lock by the worker, once it is done with the chunk.
    bool done = false;
    enum class Outcome { Read, Failed, OverBudget, NotAscii } outcome = Outcome::Read;
    std::uint64_t notAsciiAt = 0;  // for NotAscii: the byte's offset in the file
    std::exception_ptr shrank;     // for Failed: the input became shorter
    ChunkCounts counts;            // for Read, when the pass counts
};

bool isUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

// A chunk's output, in memory, growing only as the budget allows.
class MemorySink final : public ByteSink {
public:
    MemorySink(const std::string& path, Budget& budget, Chunk& c)
        : path_(path), budget_(budget), c_(c) {}
    void write(const char* data, std::size_t n) override {
        std::vector<char>& b = c_.output;
        if (n > b.capacity() - b.size()) grow(n);
        b.insert(b.end(), data, data + n);
    }
    const std::string& path() const override { return path_; }

private:
    // Doubles, or takes just what is needed when the budget has no more; the
    // old and the new block are held at once while the bytes move.
    void grow(std::size_t n) {
        std::vector<char>& b = c_.output;
        const std::size_t old = b.capacity();
        const std::size_t need = b.size() + n;
        std::size_t want = std::max(need, 2 * old);
        if (!budget_.take(want)) {
            want = need;
            if (!budget_.take(want)) throw OverBudget();
        }
        c_.held += want;
        b.reserve(want);
        budget_.give(old);
        c_.held -= old;
    }
    const std::string& path_;
    Budget& budget_;
    Chunk& c_;
};

// Output that goes nowhere: the reading is wanted for where its records end.
class NullSink final : public ByteSink {
public:
    explicit NullSink(const std::string& path) : path_(path) {}
    void write(const char*, std::size_t) override {}
    const std::string& path() const override { return path_; }

private:
    const std::string& path_;
};

// The readers of a part of the input: as records, as records of UTF-16
// kept in its units, or as lines.
struct PartReading {
    InputFile part;
    DecodingReader source;
    std::optional<RecordReader> records;
    std::optional<Utf16RecordReader> utf16;
    std::optional<LineReader> lines;

    // `encoding` none: the text before the part is ASCII, and the reader
    // decides (or stops, see FirstNonAscii) at the first byte that is not.
    PartReading(const InputFile& file, std::uint64_t begin, std::uint64_t end,
                std::optional<Encoding> encoding, FirstNonAscii atFirst, bool keepCp932,
                std::size_t block, std::size_t maxRecord, bool asRecords, bool keepUtf16 = false)
        : part(file, begin, end - begin),
          source(encoding ? DecodingReader(part, *encoding, block, keepCp932, keepUtf16)
                          : DecodingReader(part, atFirst, block, keepCp932)) {
        if (isUtf16(source.textEncoding()))
            utf16.emplace(source, block, maxRecord);
        else if (asRecords)
            records.emplace(source, block, maxRecord);
        else
            lines.emplace(source, block, maxRecord);
    }
    void setBlockHook(const std::function<void()>& hook) {
        if (records)
            records->setBlockHook(hook);
        else if (utf16)
            utf16->setBlockHook(hook);
        else
            lines->setBlockHook(hook);
    }
    // Counts what is read, for a report.
    void count() {
        if (records)
            records->countSpans();
        else if (utf16)
            utf16->countSpans();
        else
            lines->countLines();
    }
    std::uint64_t read() const {
        return records ? records->recordsRead() : utf16 ? utf16->recordsRead() : lines->linesRead();
    }
    bool endedInQuotes() const {
        return records ? records->endedInsideQuotes() : utf16 && utf16->endedInsideQuotes();
    }
};

class ChunkedPass {
public:
    // One of `workFor` and `lineWorkFor` (and of `rest` and `lineRest`) is
    // given: the chunks are read as records or as lines.
    ChunkedPass(PassContext& ctx, const ChunkedInput& in, LineEnd lineEnd, ByteSink& out,
                const ChunkWorkFor* workFor, const LineChunkWorkFor* lineWorkFor,
                const RestWork* rest, const LineRestWork* lineRest, unsigned jobs)
        : ctx_(ctx),
          in_(in),
          lineEnd_(lineEnd),
          out_(out),
          workFor_(workFor),
          lineWorkFor_(lineWorkFor),
          rest_(rest),
          lineRest_(lineRest),
          size_(in.file.size()),
          chunkBytes_(std::max<std::size_t>(ctx.options.chunkBytes, 1)),
          mostInFlight_(2 * std::size_t{jobs} + kMostWaitingWrites),
          jobs_(jobs),
          budgetBytes_(std::max(ctx.options.inFlightBytes, kPassOverhead + 1)),
          budget_(budgetBytes_ - kPassOverhead),
          longest_(longestChunk()),
          encoding_(in.encoding),
          wide_(in.encoding && isUtf16(*in.encoding)),
          big_(in.encoding == Encoding::Utf16BE),
          keptUtf16_(wide_ && in.utf16) {
        progress_.scriptLine = ctx.scriptLine;
        progress_.keyword = ctx.keyword;
        progress_.file = in.file.path();
        progress_.total = size_;
        progress_.record = ctx.record;
        progress_.recordCount = ctx.recordCount;
        makeWork(false, Encoding::Utf8);  // for ASCII: the same in both forms
        if (encoding_) makeWork(true, *encoding_);
        if (keptUtf16_) utf16Work_ = (*in.utf16)(big_);
        threads_.reserve(jobs);
    }
    ~ChunkedPass() { stopWorkers(); }
    ChunkedPass(const ChunkedPass&) = delete;
    ChunkedPass& operator=(const ChunkedPass&) = delete;

    // Returns the input's encoding (UTF-8 for ASCII alone).
    Encoding run();

private:
    void serve();
    void stopWorkers();
    std::size_t chargeFor(std::uint64_t length) const;
    std::uint64_t longestChunk() const;
    void makeWork(bool decided, Encoding e);
    OutputFormat chunkFormat(bool ascii) const;
    void readInWorker(Chunk& c, const std::function<void()>& hook);
    void readOnThisThread(std::uint64_t begin, std::uint64_t end, ByteSink& sink, bool recordsOnly,
                          bool& endedInQuotes);
    void work(PartReading& r, RecordWriter& out, bool decided);
    std::optional<std::uint64_t> endOfQuotedRecord(const Chunk& head);
    std::optional<std::uint64_t> cutAfterLineEnd(std::uint64_t from, std::uint64_t most) const;
    std::optional<std::uint64_t> cutAfterLineEndUnit(std::uint64_t from, std::uint64_t most) const;
    void countInto(const PartReading& r, const RecordWriter& w, ChunkCounts& c) const;
    std::optional<std::uint64_t> cutFrom(std::uint64_t begin) const;
    bool opensWithLongLine(std::uint64_t begin) const;
    bool cutNext();
    void queue(Chunk& c);
    void startWorker();
    void decide(std::uint64_t notAsciiAt);
    void decideIfNotAscii(std::uint64_t from, std::uint64_t to);
    void handOver(std::uint64_t from);
    void dropAll();
    void waitFor(Chunk& c);
    void pollCancel();
    void written(std::uint64_t upTo);

    PassContext& ctx_;
    const ChunkedInput& in_;
    const LineEnd lineEnd_;
    ByteSink& out_;
    const ChunkWorkFor* workFor_;          // null for lines
    const LineChunkWorkFor* lineWorkFor_;  // null for records
    const RestWork* rest_;
    const LineRestWork* lineRest_;
    const std::uint64_t size_;
    const std::size_t chunkBytes_;
    const std::size_t mostInFlight_;
    const unsigned jobs_;
    bool noMoreThreads_ = false;
    const std::size_t budgetBytes_;
    Budget budget_;
    const std::uint64_t longest_;  // the longest chunk the budget holds
    // Decided on this thread; the workers see it through the chunks they
    // are given.
    std::optional<Encoding> encoding_;
    // UTF-16 (known at once, from the mark or the script): cut after line-end
    // units; of the byte order big_; kept in its units, read by utf16Work_.
    const bool wide_, big_, keptUtf16_;
    // [0] for ASCII text while the encoding is open, [1] for the encoding.
    ChunkWork work_[2];
    LineChunkWork lineWork_[2];
    Utf16ChunkWork utf16Work_;
    ChunkCounts counts_;  // of the output written, when counted
    // Where the look for a line end to cut at reads (on this thread).
    const std::unique_ptr<char[]> scanBuffer_ = std::make_unique_for_overwrite<char[]>(kScanBytes);
    RunProgress progress_;
    std::uint64_t next_ = 0;                // where the next chunk begins
    std::optional<std::uint64_t> nextEnd_;  // where it ends, once found
    bool tooLong_ = false;                  // no line end ends the chunk at next_ within the budget
    bool nextLong_ = false;                 // the chunk at next_ opens with a long line
    bool lastLong_ = false;                 // so did the chunk cut before it
    bool longLines_ = false;                // two did: the rest goes to one thread

    std::mutex lock_;
    std::condition_variable workReady_, chunkDone_;
    std::deque<Chunk*> todo_;
    bool closing_ = false;
    std::atomic<bool> stop_{false};
    std::deque<std::unique_ptr<Chunk>> inFlight_;  // in input order
    std::vector<std::thread> threads_;
    // The chunks' output goes to out_ through it, in order; out_ is written
    // directly only once it is drained. Stopped first, with the budget alive.
    // What waits there counts with the chunks in flight (kMostWaitingWrites).
    // It looks ahead for the next output where a processor is left over for
    // it besides the workers and this thread.
    WriterThread writer_{out_, kMostWaitingWrites,
                         jobs_ + 2 <= std::max(1u, std::thread::hardware_concurrency())};
};

// What a chunk of `length` bytes may hold at most: its record buffer grown
// to hold a record as long as the chunk (the old and the new block at once
// while it grows), the writer's buffer grown to a record as long, the output
// it starts with, and the reads' blocks.
std::size_t ChunkedPass::chargeFor(std::uint64_t length) const {
    const std::uint64_t block =
        std::min<std::uint64_t>(std::min(ctx_.options.blockBytes, kWorkerBlock), length + 64);
    const std::uint64_t c =
        3 * length + 2 * length + (length + length / 4 + 64) + 2 * block + kChunkOverhead;
    return static_cast<std::size_t>(std::min<std::uint64_t>(c, SIZE_MAX));
}

std::uint64_t ChunkedPass::longestChunk() const {
    const std::size_t most = budgetBytes_ - kPassOverhead;
    std::uint64_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (chargeFor(mid) <= most)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void ChunkedPass::makeWork(bool decided, Encoding e) {
    const Encoding text = in_.plan.textFor(e) == Encoding::Cp932 ? Encoding::Cp932 : Encoding::Utf8;
    if (workFor_)
        work_[decided] = (*workFor_)(text);
    else
        lineWork_[decided] = (*lineWorkFor_)(text);
}

OutputFormat ChunkedPass::chunkFormat(bool ascii) const {
    const Encoding e = ascii || !encoding_ ? Encoding::Utf8 : *encoding_;
    // The mark, when there is one, is written before the chunks.
    return {in_.plan.writtenFor(e), false, in_.plan.textFor(e)};
}

// Hands the records (or lines) of `r` to the work for the text: decided, or
// ASCII while the encoding is open.
void ChunkedPass::work(PartReading& r, RecordWriter& out, bool decided) {
    if (r.utf16)
        utf16Work_(*r.utf16, out);
    else if (r.records)
        work_[decided](*r.records, out);
    else
        lineWork_[decided](*r.lines, out);
}

void ChunkedPass::countInto(const PartReading& r, const RecordWriter& w, ChunkCounts& c) const {
    if (!in_.counts) return;
    c.read += r.read();
    c.written += w.recordsWritten();
}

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
        Chunk::Outcome outcome = Chunk::Outcome::Read;
        std::exception_ptr shrank;
        try {
            readInWorker(*c, hook);
        } catch (const NotAscii& e) {
            outcome = Chunk::Outcome::NotAscii;
            c->notAsciiAt = c->begin + e.offset;
        } catch (const OverBudget&) {
            outcome = Chunk::Outcome::OverBudget;
        } catch (const std::bad_alloc&) {
            outcome = Chunk::Outcome::OverBudget;  // the system's budget
        } catch (const ScriptError& e) {
            outcome = Chunk::Outcome::Failed;
            if (e.kind() == ErrorKind::InputShrank) shrank = std::current_exception();
        } catch (...) {
            outcome = Chunk::Outcome::Failed;  // the thread of the run decides what it means
        }
        if (outcome != Chunk::Outcome::Read) {
            std::vector<char>().swap(c->output);
            budget_.give(c->held - c->charged);
            c->held = c->charged;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            c->outcome = outcome;
            c->done = true;
        }
        chunkDone_.notify_all();
    }
}

// Reads the records (or lines) of [c.begin, c.end) as if a record began at
// c.begin, into c.output.
void ChunkedPass::readInWorker(Chunk& c, const std::function<void()>& hook) {
    const std::uint64_t length = c.end - c.begin;
    const std::size_t block = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(ctx_.options.blockBytes, kWorkerBlock), length + 64));
    PartReading r(
        in_.file, c.begin, c.end, c.ascii ? std::nullopt : encoding_, FirstNonAscii::Stop,
        in_.plan.keepsCp932(), block,
        in_.plan.recordLimit(ctx_.options.maxRecordBytes, c.ascii ? std::nullopt : encoding_),
        workFor_ != nullptr, keptUtf16_);
    r.setBlockHook(hook);
    if (in_.counts) r.count();
    // Room for output a little larger than the input, made once (a mark or a
    // line end more for each record is the usual most): part of the charge.
    c.output.reserve(static_cast<std::size_t>(length + length / 4 + 64));
    MemorySink sink(out_.path(), budget_, c);
    RecordWriter writer(sink, lineEnd_, block);
    writer.setFormat(chunkFormat(c.ascii));
    writer.setFlushHook(hook);
    if (in_.counts) writer.countSpans();
    work(r, writer, !c.ascii);
    writer.finish();
    c.endedInQuotes = r.endedInQuotes();
    c.counts = {};
    countInto(r, writer, c.counts);
}

// Reads [begin, end) on this thread as a chunk, to `sink` (and counted),
// with the work for the text (the text is decided, or ASCII), or only for
// where its records end (`recordsOnly`).
void ChunkedPass::readOnThisThread(std::uint64_t begin, std::uint64_t end, ByteSink& sink,
                                   bool recordsOnly, bool& endedInQuotes) {
    const std::size_t block = blockSizeFor(in_.file, ctx_.options.blockBytes);
    try {
        PartReading r(in_.file, begin, end, encoding_.value_or(Encoding::Utf8), FirstNonAscii::Stop,
                      in_.plan.keepsCp932(), block,
                      in_.plan.recordLimit(ctx_.options.maxRecordBytes, encoding_),
                      recordsOnly || workFor_, keptUtf16_);
        r.setBlockHook([this] { pollCancel(); });
        if (in_.counts && !recordsOnly) r.count();
        RecordWriter writer(sink, lineEnd_, block);
        writer.setFormat(chunkFormat(!encoding_));
        writer.setFlushHook([this] { pollCancel(); });
        if (in_.counts && !recordsOnly) writer.countSpans();
        const auto skip = [](std::string_view) {};
        if (recordsOnly && r.utf16) {
            forEachPiece(*r.utf16, skip, skip);
        } else if (recordsOnly) {
            forEachPiece(*r.records, skip, skip);
        } else {
            work(r, writer, encoding_.has_value());
        }
        writer.finish();
        endedInQuotes = r.endedInQuotes();
        if (!recordsOnly) countInto(r, writer, counts_);
    } catch (const RunCancelled&) {
        throw;
    } catch (...) {
        abandonChunks();
    }
}

// Just after the first line end at or after `from` (an LF, a CR LF pair, or
// a CR not followed by LF), or the end of the file; none when no line end
// begins before offset `most`.
std::optional<std::uint64_t> ChunkedPass::cutAfterLineEnd(std::uint64_t from,
                                                          std::uint64_t most) const {
    char* const buf = scanBuffer_.get();
    std::uint64_t off = from;
    // A line end is usually near: a small read first, large ones after it.
    for (std::size_t read = kFirstScan; off < size_; read = kScanBytes) {
        if (off >= most) return std::nullopt;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(read, std::min(size_, most) - off));
        const std::size_t n = in_.file.readAt(off, buf, want);
        if (n == 0) break;
        const std::size_t i = static_cast<std::size_t>(lines::findLineEnd(buf, buf + n) - buf);
        if (i < n) {
            if (buf[i] == '\n') return off + i + 1;
            const std::uint64_t after = off + i + 1;  // after a CR
            if (after >= size_) return size_;
            char c = 0;
            if (i + 1 < n)
                c = buf[i + 1];
            else if (in_.file.readAt(after, &c, 1) == 0)
                return size_;
            // The LF of a pair belongs to the chunk even past `most`.
            return c == '\n' ? after + 1 : after;
        }
        off += n;
    }
    return size_;
}

// Where the chunk that begins at `begin` ends: at the first line end after
// chunkBytes_; none when there is none within the longest chunk the budget
// holds.
std::optional<std::uint64_t> ChunkedPass::cutFrom(std::uint64_t begin) const {
    if (wide_) {
        // The unit that holds the chunk's last byte (`begin` starts a unit).
        const std::uint64_t from = begin + ((chunkBytes_ - 1) & ~std::size_t{1});
        return cutAfterLineEndUnit(from, begin + longest_);
    }
    return cutAfterLineEnd(begin + chunkBytes_ - 1, begin + longest_);
}

// The same in UTF-16, whose units begin at `from`: just after the first
// line-end unit at or after it (an LF, the LF of a CR LF pair, or a CR not
// followed by LF), never inside a unit nor a pair of surrogates. The end of
// the file ends a chunk wherever it is; an odd byte left over is the last
// chunk's, and its reading gives the error.
std::optional<std::uint64_t> ChunkedPass::cutAfterLineEndUnit(std::uint64_t from,
                                                              std::uint64_t most) const {
    unsigned char* const buf = reinterpret_cast<unsigned char*>(scanBuffer_.get());
    auto unit = [this](const unsigned char* p) -> unsigned {
        return big_ ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
    };
    std::uint64_t off = from;
    for (std::size_t read = kFirstScan; off + 1 < size_; read = kScanBytes) {
        if (off >= most) return std::nullopt;
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(read, std::min(size_, most + 1) - off));
        want &= ~std::size_t{1};
        if (want == 0) want = 2;
        const std::size_t n = in_.file.readAt(off, buf, want) & ~std::size_t{1};
        if (n == 0) break;
        for (std::size_t i = 0; i < n; i += 2) {
            const unsigned u = unit(buf + i);
            if (u == '\n') return off + i + 2;
            if (u == '\r') {
                const std::uint64_t after = off + i + 2;
                unsigned char next[2];
                if (after + 1 >= size_) return size_;
                if (i + 3 < n) {
                    next[0] = buf[i + 2], next[1] = buf[i + 3];
                } else if (in_.file.readAt(after, next, 2) < 2) {
                    return size_;
                }
                // The LF of a pair belongs to the chunk even past `most`.
                return unit(next) == '\n' ? after + 2 : after;
            }
        }
        off += n;
    }
    return size_;
}

// True when no line end begins in the first kLongLine bytes (and half a
// chunk) from `begin`, where a line begins.
bool ChunkedPass::opensWithLongLine(std::uint64_t begin) const {
    const std::uint64_t most = begin + std::max(kLongLine, chunkBytes_ / 2);
    return !(wide_ ? cutAfterLineEndUnit(begin, most) : cutAfterLineEnd(begin, most));
}

// Cuts the chunk at next_ and queues it, when the budget holds it; false
// when it does not (now, or ever: tooLong_), or when the chunks hold long
// lines (longLines_).
bool ChunkedPass::cutNext() {
    if (!nextEnd_) {
        nextEnd_ = cutFrom(next_);
        if (!nextEnd_) {
            tooLong_ = true;
            return false;
        }
        nextLong_ = opensWithLongLine(next_);
    }
    if (nextLong_ && lastLong_) {
        longLines_ = true;
        return false;
    }
    const std::size_t charge = chargeFor(*nextEnd_ - next_);
    if (!budget_.take(charge)) return false;
    auto c = std::make_unique<Chunk>();
    c->begin = next_;
    c->end = *nextEnd_;
    c->charged = c->held = charge;
    next_ = c->end;
    nextEnd_.reset();
    lastLong_ = nextLong_;
    Chunk& added = *c;
    {
        std::lock_guard<std::mutex> g(lock_);
        inFlight_.push_back(std::move(c));
    }
    queue(added);
    return true;
}

// The workers start with the chunks they are to read: a pass that hands
// everything to this thread at once takes no more than the pass on one thread.
void ChunkedPass::startWorker() {
    if (noMoreThreads_ || threads_.size() >= jobs_) return;
#if defined(__GLIBC__)
    // The workers share one arena of the allocator besides the main one:
    // each arena of its own reserves 64 MiB of address space, which a limit
    // on memory (ulimit -v) counts, and eight of them would leave the pass
    // less than one thread has. A worker allocates a few blocks a chunk.
    static const bool sharedArena = (::mallopt(M_ARENA_MAX, 2), true);
    (void)sharedArena;
#endif
    try {
        threads_.emplace_back([this] { serve(); });
    } catch (...) {
        // No more threads to be had (a limit on processes or on memory):
        // those started do the work, or one thread alone when none was.
        noMoreThreads_ = true;
        if (threads_.empty()) throw ChunksAbandoned();
    }
}

void ChunkedPass::queue(Chunk& c) {
    startWorker();
    {
        std::lock_guard<std::mutex> g(lock_);
        c.ascii = !encoding_;
        c.done = false;
        c.outcome = Chunk::Outcome::Read;
        todo_.push_back(&c);
    }
    workReady_.notify_one();
}

// The text before `notAsciiAt` is ASCII and the byte there is not: the
// encoding is decided from there, as the pass on one thread decides it.
// Chunks not begun yet are read in it; those that stopped at a byte that is
// not ASCII are read again.
void ChunkedPass::decide(std::uint64_t notAsciiAt) {
    Encoding e;
    try {
        e = in_.source.encodingFrom(notAsciiAt);
    } catch (const ScriptError&) {
        abandonChunks();  // the pass on one thread gives the error
    }
    // UTF-16 is known at once, not from a byte that is not ASCII.
    if (!readableInChunks(e) || isUtf16(e)) throw ChunksAbandoned();
    encoding_ = e;
    makeWork(true, e);
    std::vector<Chunk*> again;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (Chunk* c : todo_) c->ascii = false;
        for (auto& c : inFlight_)
            if (c->done && c->outcome == Chunk::Outcome::NotAscii) again.push_back(c.get());
    }
    for (Chunk* c : again) queue(*c);
}

// Decides the encoding when [from, to) holds a byte that is not ASCII and
// it is still open.
void ChunkedPass::decideIfNotAscii(std::uint64_t from, std::uint64_t to) {
    if (encoding_) return;
    char buf[4096];
    for (std::uint64_t off = from; off < to;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - off));
        std::size_t n;
        try {
            n = in_.file.readAt(off, buf, want);
        } catch (const ScriptError&) {
            abandonChunks();
        }
        if (n == 0) return;
        const std::size_t i = simd::asciiRunEnd(buf, n);
        if (i < n) return decide(off + i);
        off += n;
    }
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

// Stops the workers and lets go of every chunk in flight.
void ChunkedPass::dropAll() {
    stopWorkers();
    for (auto& c : inFlight_) budget_.give(c->held);
    inFlight_.clear();
    todo_.clear();
}

// The rest of the input, from `from` (where a record begins) to its end, on
// this thread, as the pass on one thread reads it: with its blocks, and
// deciding the encoding where that pass would when it is still open.
void ChunkedPass::handOver(std::uint64_t from) {
    dropAll();
    writer_.drain();
    const std::size_t block = blockSizeFor(in_.file, ctx_.options.blockBytes);
    const std::size_t limit = in_.plan.recordLimit(ctx_.options.maxRecordBytes, encoding_);
    try {
        PartReading r(in_.file, from, size_, encoding_, FirstNonAscii::Decide,
                      in_.plan.keepsCp932(), block, limit, rest_ != nullptr, keptUtf16_);
        r.setBlockHook([this, from, &r] {
            progress_.done = from + r.source.position();
            ctx_.host.progress(progress_);
            pollCancel();
        });
        if (in_.counts) r.count();
        RecordWriter writer(out_, lineEnd_, block);
        writer.setFormat(chunkFormat(!encoding_));
        writer.setFlushHook([this] { pollCancel(); });
        if (in_.counts) writer.countSpans();
        if (r.utf16)
            utf16Work_(*r.utf16, writer);
        else if (r.records)
            (*rest_)(r.source, *r.records, writer);
        else
            (*lineRest_)(r.source, *r.lines, writer);
        writer.finish();
        countInto(r, writer, counts_);
        if (!encoding_ && r.source.encodingKnown()) encoding_ = r.source.encoding();
    } catch (const RunCancelled&) {
        throw;
    } catch (const ScriptError& e) {
        // A record too long, from the text's start and at the script's own
        // limit, is the one-thread reading's error (the record is numbered by
        // reading the file from its start): given at once, not found again by
        // that reading. Kept CP932 is read to a third of the limit, and past
        // it read again decoded; other errors may name an offset from where
        // this reading began.
        if (from == in_.textBegin && e.kind() == ErrorKind::RecordTooLong &&
            limit == ctx_.options.maxRecordBytes)
            throw;
        abandonChunks();
    } catch (...) {
        abandonChunks();
    }
    written(size_);
}

Encoding ChunkedPass::run() {
    next_ = in_.textBegin;
    for (;;) {
        // The outputs waiting to be written count as chunks in flight.
        while (!tooLong_ && !longLines_ && inFlight_.size() + writer_.waiting() < mostInFlight_ &&
               next_ < size_ && cutNext()) {
        }
        if (inFlight_.empty() && next_ < size_ && writer_.waiting() > 0) {
            // The budget may be held by output not written yet.
            writer_.drain();
            continue;
        }
        if (inFlight_.empty()) {
            // A chunk the budget cannot hold even alone, or long lines.
            if (next_ < size_) handOver(next_);
            break;
        }
        Chunk& head = *inFlight_.front();
        waitFor(head);
        if (head.outcome == Chunk::Outcome::Failed) {
            if (head.shrank) std::rethrow_exception(head.shrank);
            throw ChunksAbandoned();
        }
        if (head.outcome == Chunk::Outcome::OverBudget) {
            handOver(head.begin);
            break;
        }
        if (head.outcome == Chunk::Outcome::NotAscii) {
            // The chunks before it were ASCII: it holds the first byte that
            // is not, unless the encoding was decided since it began.
            if (!encoding_)
                decide(head.notAsciiAt);
            else
                queue(head);
            continue;
        }
        std::uint64_t end = head.end;
        // The end of the file ends a quoted record in any reading.
        if (!head.endedInQuotes || end == size_) {
            // Written on the writer's thread, in a block of its own size:
            // the rest of the chunk's budget goes back now, that block's once
            // it is written.
            if (!head.output.empty()) {
                if (head.output.size() < head.output.capacity() / 2) head.output.shrink_to_fit();
                const std::size_t kept = std::min(head.output.capacity(), head.held);
                budget_.give(head.held - kept);
                head.held = 0;
                writer_.write(std::move(head.output), [this, kept] { budget_.give(kept); });
            }
            counts_.read += head.counts.read;
            counts_.written += head.counts.written;
        } else {
            const std::optional<std::uint64_t> joined = endOfQuotedRecord(head);
            if (!joined) {
                handOver(head.begin);
                break;
            }
            end = *joined;
            bool inQuotes = false;
            writer_.drain();
            readOnThisThread(head.begin, end, out_, false, inQuotes);
        }
        // Chunks read again with the head go too, once their worker is done.
        while (!inFlight_.empty() && inFlight_.front()->end <= end) {
            Chunk& c = *inFlight_.front();
            waitFor(c);
            budget_.give(c.held);
            std::lock_guard<std::mutex> g(lock_);
            inFlight_.pop_front();
        }
        if (end > next_) {
            next_ = end;
            nextEnd_.reset();
            tooLong_ = longLines_ = false;
        }
        written(end);
    }
    writer_.drain();
    if (in_.counts) {
        in_.counts->read += counts_.read;
        in_.counts->written += counts_.written;
    }
    return encoding_.value_or(Encoding::Utf8);
}

// The head ends inside a quoted record: where the reading from the head's
// start first ends where a record ends. The chunks after the head are joined
// to it, twice as many each time, and read for their records alone; none
// when the joined chunks grow past the longest chunk the budget holds.
std::optional<std::uint64_t> ChunkedPass::endOfQuotedRecord(const Chunk& head) {
    NullSink nowhere(out_.path());
    std::uint64_t end = head.end;
    for (std::uint64_t joined = 1;; joined *= 2) {
        for (std::uint64_t k = 0; k < joined && end < size_; ++k) {
            const std::optional<std::uint64_t> cut = cutFrom(end);  // as cutNext() cuts
            if (!cut) return std::nullopt;
            end = *cut;
            if (end - head.begin > longest_) return std::nullopt;
        }
        decideIfNotAscii(head.begin, end);
        bool inQuotes = false;
        readOnThisThread(head.begin, end, nowhere, true, inQuotes);
        if (!inQuotes || end == size_) return end;
    }
}

}  // namespace

unsigned passJobs(const RunOptions& options) {
    if (options.jobs > 0) return options.jobs;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, kMostDefaultJobs);
}

unsigned passJobs(const PassContext& ctx) { return passJobs(ctx.options); }

bool readableInChunks(Encoding encoding) {
    // A line-end byte (a line-end unit in UTF-16) is never part of another
    // character in these.
    return encoding == Encoding::Utf8 || encoding == Encoding::Cp932 || isUtf16(encoding);
}

bool encodingForChunks(DecodingReader& source, std::optional<Encoding>& encoding,
                       bool decideFirst) {
    encoding.reset();
    if (!source.encodingKnown() && !decideFirst) {
        const InputFile& file = source.file();
        const std::uint64_t from = source.position();
        const std::uint64_t look =
            std::min<std::uint64_t>(file.size() > from ? file.size() - from : 0, kAsciiLook);
        char buf[4096];
        for (std::uint64_t off = 0; off < look;) {
            std::size_t n;
            try {
                n = file.readAt(
                    from + off, buf,
                    static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, look - off)));
            } catch (const ScriptError& e) {
                if (e.kind() == ErrorKind::InputShrank) throw;
                return false;
            }
            if (n == 0) break;
            const std::size_t ascii = simd::asciiRunEnd(buf, n);
            if (ascii < n) {
                try {
                    encoding = source.encodingFrom(from + off + ascii);
                } catch (const ScriptError& e) {
                    if (e.kind() == ErrorKind::InputShrank) throw;
                    return false;
                }
                return true;
            }
            off += n;
        }
        return true;  // the chunks decide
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

Encoding writeInChunks(PassContext& ctx, const ChunkedInput& in, LineEnd lineEnd, ByteSink& out,
                       const ChunkWorkFor& workFor, const RestWork& rest, unsigned jobs) {
    ChunkedPass pass(ctx, in, lineEnd, out, &workFor, nullptr, &rest, nullptr, std::max(jobs, 1u));
    return pass.run();
}

Encoding writeInChunks(PassContext& ctx, const ChunkedInput& in, LineEnd lineEnd, ByteSink& out,
                       const LineChunkWorkFor& workFor, const LineRestWork& rest, unsigned jobs) {
    ChunkedPass pass(ctx, in, lineEnd, out, nullptr, &workFor, nullptr, &rest, std::max(jobs, 1u));
    return pass.run();
}

namespace {

// The pass of runPassInChunks, with a work for records or for lines.
template <class WorkFor, class Rest>
bool passInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const OutputPlan& plan, const WorkFor& workFor, const Rest& rest,
                  bool decideFirst, const Utf16ChunkWorkFor* utf16) {
    constexpr bool lines = std::is_same_v<WorkFor, LineChunkWorkFor>;
    const unsigned jobs = passJobs(ctx);
    if (jobs <= 1) return false;
    // Small inputs go to one thread without being opened here; so do names
    // that do not open, for that pass to report. A dry run's view may hold
    // the file under another name: it is opened to be seen.
    struct stat st;
    if (!ctx.view && (::stat(inPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                      static_cast<std::uint64_t>(st.st_size) < ctx.options.parallelFromBytes))
        return false;
    std::optional<InputFile> opened;
    try {
        opened.emplace(inPath, ctx.view);
    } catch (const ScriptError&) {
        if (ctx.view) return false;
        throw;
    }
    InputFile& file = *opened;
    requireListedFile(file.identity(), ctx.listedInput, inPath);
    if (file.stream() || file.size() < ctx.options.parallelFromBytes) return false;
    DecodingReader source(file, blockSizeFor(file, ctx.options.blockBytes), plan.keepsCp932(),
                          false, plan.choice().inputEncoding);
    const std::uint64_t textBegin = source.position();
    std::optional<Encoding> encoding;
    if (!encodingForChunks(source, encoding, decideFirst) ||
        (encoding && !readableInChunks(*encoding)))
        return false;
    // UTF-16 is kept in its units for an output in the same encoding.
    if (!utf16 || !encoding || !plan.keepsUtf16(*encoding)) utf16 = nullptr;

    RunProgress p{ctx.scriptLine, ctx.keyword, inPath, 0, file.size()};
    p.record = ctx.record;
    p.recordCount = ctx.recordCount;
    p.fileIndex = ctx.file;
    p.fileCount = ctx.fileCount;
    ctx.host.progress(p);
    if (ctx.host.cancelRequested()) throw RunCancelled();

    AtomicOutput out(outPath, file.identity(), ctx.options.syncOutputs, ctx.view,
                     ctx.options.keeper);
    ChunkCounts counts;
    Encoding read;
    const bool mark = plan.markFor(source.hasByteOrderMark());
    const LineEnd lineEnd = plan.lineEndFor(source.lineEnd());
    try {
        if (mark) {
            const std::string_view m = byteOrderMark(plan.writtenFor(*encoding));
            out.write(m.data(), m.size());
        }
        ChunkedInput in{
            file, textBegin, encoding, plan, source, utf16, ctx.report ? &counts : nullptr};
        read = writeInChunks(ctx, in, lineEnd, out, workFor, rest, jobs);
    } catch (const ChunksAbandoned&) {
        // The pass on one thread opens the input again: not one shortened
        // since this pass opened it.
        file.requireNotShorter();
        return false;
    }
    out.commit();
    if (PassReport* r = ctx.report) {
        r->recordsRead = counts.read;
        r->recordsWritten = counts.written;
        r->bytesWritten = out.bytesWritten();
        r->replaced = out.existed();
        r->encoding = plan.writtenFor(read);
        r->byteOrderMark = mark;
        r->lineEnd = lineEnd;
        if (lines) r->countsLines = true;
    }
    return true;
}

}  // namespace

bool runPassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     const OutputPlan& plan, const ChunkWorkFor& workFor, const RestWork& rest,
                     bool decideFirst, const Utf16ChunkWorkFor* utf16) {
    return passInChunks(ctx, inPath, outPath, plan, workFor, rest, decideFirst, utf16);
}

bool runLinePassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                         const OutputPlan& plan, const LineChunkWorkFor& workFor,
                         const LineRestWork& rest, bool decideFirst) {
    return passInChunks(ctx, inPath, outPath, plan, workFor, rest, decideFirst, nullptr);
}

}  // namespace quondel
