#include "engine/files/unchanged_copy.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/files/atomic_output.h"
#include "engine/files/input_file.h"
#include "engine/kernels/simd.h"

namespace quondel {

namespace {

ssize_t systemCopy(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, std::size_t n,
                   unsigned flags) {
    return ::copy_file_range(inFd, inOffset, outFd, outOffset, n, flags);
}

// What is checked at a time, out of a slice: small enough to stay in a core's
// own cache between the look for delimiters and the UTF-8 check.
constexpr std::size_t kWindow = std::size_t{256} << 10;

// The lines of the copy checked so far, by offsets in the output.
struct LineCheck {
    LineEnd lineEnd;
    std::size_t maxRecord;
    std::uint64_t lineAt = 0;   // where the first line not yet checked whole begins
    std::uint64_t scanned = 0;  // where the look for delimiters goes on
    std::uint64_t lines = 0;

    // Checks [scanned, to) of the output, mapped at `map` from offset `base`
    // (lineAt and on are mapped). `last`: `to` is the end of the copy. False
    // when a byte says a record would not go out as it is.
    bool run(const char* map, std::uint64_t base, std::uint64_t to, bool last) {
        const char* const e = map + (to - base);
        const char* const first = map + (lineAt - base);
        const char* line = first;
        const char* resume = e;  // where the next look for delimiters begins
        const char* const from = map + (scanned - base);
        if (lineEnd == LineEnd::LF && static_cast<std::size_t>(e - from) < maxRecord) {
            // Most windows: LFs and no other delimiter or quote. Only the line
            // begun before the window can be too long, or begin with a quote.
            const std::size_t ends =
                simd::countPlainLines(from, static_cast<std::size_t>(e - from));
            if (ends != simd::kNotPlain && ends > 0) {
                const char* firstEnd = simd::findByte(from, e, '\n');
                if (line < firstEnd && *line == '"') return false;
                if (static_cast<std::size_t>(firstEnd - line) >= maxRecord) return false;
                lines += ends;
                line = static_cast<const char*>(::memrchr(from, '\n', e - from)) + 1;
            }
            if (ends != simd::kNotPlain) return checked(first, line, e, map, base, to);
        }
        for (const char* q = from;;) {
            const char* d = simd::findDelimiter(q, e);
            if (d == e) break;
            if (*d == ',') return false;
            const char* next;
            if (lineEnd == LineEnd::LF) {
                if (*d != '\n') return false;
                next = d + 1;
            } else {
                if (*d != '\r') return false;
                if (d + 1 == e && !last) {  // the LF that may follow is not here yet
                    resume = d;
                    break;
                }
                const bool pair = d + 1 < e && d[1] == '\n';
                if (pair != (lineEnd == LineEnd::CRLF)) return false;
                next = d + 1 + pair;
            }
            // A record that begins with a quote is read up to its closing one.
            if (line < d && *line == '"') return false;
            if (static_cast<std::size_t>(d - line) >= maxRecord) return false;
            ++lines;
            line = q = next;
        }
        return checked(first, line, resume, map, base, to);
    }

    // The whole lines [first, line) found, checked as UTF-8; the look for
    // delimiters goes on at `resume`.
    bool checked(const char* first, const char* line, const char* resume, const char* map,
                 std::uint64_t base, std::uint64_t to) {
        // Whole lines end with an ASCII byte: no character is cut off.
        const std::size_t whole = static_cast<std::size_t>(line - first);
        const simd::Utf8Check v = simd::checkUtf8(std::string_view(first, whole));
        if (v.invalid || v.validEnd != whole) return false;
        lineAt += whole;
        scanned = base + static_cast<std::uint64_t>(resume - map);
        return to - lineAt < maxRecord;
    }
};

// Checks the copy in the output as it grows, on this thread or another.
struct CopyCheck {
    int fd;
    std::uint64_t page;
    LineCheck lines;
    std::string tail;

    // Checks the output up to `to` (`last`: the end of the copy). False when
    // a byte says a record would not go out as it is.
    bool upTo(std::uint64_t to, bool last) {
        const std::uint64_t base = lines.lineAt / page * page;
        const std::size_t length = static_cast<std::size_t>(to - base);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                           static_cast<off_t>(base));
        if (map == MAP_FAILED) return false;
        const char* const text = static_cast<const char*>(map);
        bool unchanged = true;
        for (std::uint64_t at = lines.scanned; unchanged && at < to;) {
            const std::uint64_t windowEnd = std::min<std::uint64_t>(at + kWindow, to);
            unchanged = lines.run(text, base, windowEnd, last && windowEnd == to);
            at = windowEnd;
        }
        if (unchanged && last && lines.lineAt < to) {
            // The last record, without a line end: written by the caller.
            const char* t = text + (lines.lineAt - base);
            const std::size_t size = static_cast<std::size_t>(to - lines.lineAt);
            const simd::Utf8Check v = simd::checkUtf8(std::string_view(t, size));
            unchanged = !v.invalid && v.validEnd == size && t[0] != '"';
            if (unchanged) tail.assign(t, size);
        }
        ::munmap(map, length);
        return unchanged;
    }
};

// The check on a thread of its own, following the copy: the copy by the
// system and the check then take their time side by side.
class CheckThread {
public:
    CheckThread(CopyCheck& check, std::size_t slice)
        : check_(check), slice_(slice), thread_([this] { run(); }) {}
    ~CheckThread() { finish(false); }

    // The copy reaches `to` (`last`: its end).
    void copiedTo(std::uint64_t to, bool last) {
        std::lock_guard<std::mutex> lock(m_);
        copied_ = to;
        last_ = last;
        cv_.notify_one();
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(m_);
        return failed_;
    }
    // Waits for the check to end (`all`: of everything copied, else at once);
    // true when it found the copy unchanged.
    bool finish(bool all) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!all) stop_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
        return !failed_ && !stop_;
    }

private:
    void run() {
        std::uint64_t checked = check_.lines.lineAt;
        for (;;) {
            std::uint64_t to;
            bool last;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return stop_ || copied_ > checked || last_; });
                if (stop_) return;
                to = copied_;
                last = last_;
            }
            // A slice at a time: what is mapped stays small.
            if (to - checked > slice_) {
                to = checked + slice_;
                last = false;
            }
            if (to > checked || last) {
                const bool ok = check_.upTo(to, last);
                checked = to;
                if (!ok) {
                    std::lock_guard<std::mutex> lock(m_);
                    failed_ = true;
                    return;
                }
            }
            if (last) return;
        }
    }

    CopyCheck& check_;
    const std::size_t slice_;
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t copied_ = 0;
    bool last_ = false, stop_ = false, failed_ = false;
    std::thread thread_;
};

}  // namespace

ssize_t (*copyFileRangeCall)(int, loff_t*, int, loff_t*, std::size_t, unsigned) = systemCopy;

UnchangedCopyResult copyUnchanged(const InputFile& file, std::uint64_t from, AtomicOutput& out,
                                  LineEnd lineEnd, std::size_t maxRecord, std::size_t slice,
                                  bool checkAside,
                                  const std::function<void(std::uint64_t)>& progress) {
    UnchangedCopyResult r;
    const int inFd = file.descriptor();
    const int outFd = out.copyDescriptor();
    if (inFd < 0 || outFd < 0 || !file.readsWhole() || maxRecord == 0) return r;
    const std::uint64_t end = file.size();
    const std::uint64_t start = out.bytesWritten();
    slice = std::max<std::size_t>(slice, 4096);
    CopyCheck check{outFd,
                    static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)),
                    LineCheck{lineEnd, maxRecord, start, start, 0},
                    {}};
    out.reserve(start + (end - from));
    std::optional<CheckThread> aside;
    if (checkAside && end - from > slice) aside.emplace(check, slice);
    loff_t inAt = static_cast<loff_t>(from), outAt = static_cast<loff_t>(start);
    // The check ends before the output is cut back: it may be reading there.
    auto giveUp = [&] {
        if (aside) aside->finish(false);
        out.setEnd(start);
        return UnchangedCopyResult{};
    };
    while (static_cast<std::uint64_t>(inAt) < end) {
        progress(static_cast<std::uint64_t>(inAt));
        if (aside && aside->failed()) return giveUp();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(slice, end - inAt));
        const ssize_t n = copyFileRangeCall(inFd, &inAt, outFd, &outAt, want, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any failure: the reading the caller falls back to meets it, or not.
        if (n < 0) return giveUp();
        if (n == 0) {  // the file ends before its size when opened
            giveUp();
            file.requireNotShorter();
            return r;
        }
        const bool last = static_cast<std::uint64_t>(inAt) == end;
        if (aside)
            aside->copiedTo(static_cast<std::uint64_t>(outAt), last);
        else if (!check.upTo(static_cast<std::uint64_t>(outAt), last))
            return giveUp();
    }
    if (aside && !aside->finish(true)) return giveUp();
    out.setEnd(check.lines.lineAt);
    r.copied = true;
    r.lines = check.lines.lines;
    r.tail = std::move(check.tail);
    return r;
}

}  // namespace quondel
