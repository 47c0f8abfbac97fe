#include "engine/files/unchanged_copy.h"

#include <string.h>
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
#include "engine/text/text_buffer.h"

namespace quondel {

namespace {

ssize_t systemCopy(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, std::size_t n,
                   unsigned flags) {
    return ::copy_file_range(inFd, inOffset, outFd, outOffset, n, flags);
}

// What is read and checked at a time, out of a slice: small enough to stay
// in a core's own cache between the read and the checks; a quarter of a
// slice when that is less.
constexpr std::size_t kWindow = std::size_t{256} << 10;

// The lines of the copy checked so far, by offsets in the output, a window
// of it at a time.
struct LineCheck {
    LineEnd lineEnd;
    std::size_t maxRecord;
    std::uint64_t lineAt;   // where the line not ended yet begins
    std::uint64_t scanned;  // where the look for delimiters goes on
    std::uint64_t validAt;  // the text before it is valid UTF-8
    std::uint64_t lines = 0;
    int lineFirst = -1;  // the first byte of the line at lineAt; -1 while none is read

    // Where the next window begins: a character cut off by the last window's
    // end, or a CR whose LF was not in it, is read again.
    std::uint64_t next() const { return std::min(scanned, validAt); }

    // Checks the window [at, to) of the output (at: next()), its bytes in
    // `w`. `last`: `to` is the end of the copy. False when a byte says a
    // record would not go out as it is.
    bool run(const char* w, std::uint64_t at, std::uint64_t to, bool last) {
        const char* const e = w + (to - at);
        const char* const valid = w + (validAt - at);
        const simd::Utf8Check v =
            simd::checkUtf8(std::string_view(valid, static_cast<std::size_t>(e - valid)));
        if (v.invalid) return false;
        validAt += v.validEnd;
        if (last && validAt != to) return false;  // a character cut off at the end
        if (lineFirst < 0 && lineAt >= at && lineAt < to)
            lineFirst = static_cast<unsigned char>(w[lineAt - at]);
        // The line at lineAt ends at `d`: false when it is too long, or
        // begins with a quote (it is read up to its closing one).
        const auto ends = [&](const char* d) {
            const std::uint64_t endAt = at + static_cast<std::uint64_t>(d - w);
            return !(endAt > lineAt && lineFirst == '"') && endAt - lineAt < maxRecord;
        };
        const auto begins = [&](const char* line) {
            lineAt = at + static_cast<std::uint64_t>(line - w);
            lineFirst = line < e ? static_cast<unsigned char>(*line) : -1;
        };
        const char* const from = w + (scanned - at);
        const char* resume = e;  // where the next look for delimiters begins
        if (lineEnd == LineEnd::LF && static_cast<std::size_t>(e - from) < maxRecord) {
            // Most windows: LFs and no other delimiter or quote. Only the line
            // begun before the window can be too long, or begin with a quote.
            const std::size_t n = simd::countPlainLines(from, static_cast<std::size_t>(e - from));
            if (n != simd::kNotPlain) {
                if (n > 0) {
                    if (!ends(simd::findByte(from, e, '\n'))) return false;
                    lines += n;
                    begins(static_cast<const char*>(::memrchr(from, '\n', e - from)) + 1);
                }
                scanned = to;
                return to - lineAt < maxRecord;
            }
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
            if (!ends(d)) return false;
            ++lines;
            begins(next);
            q = next;
        }
        scanned = at + static_cast<std::uint64_t>(resume - w);
        return to - lineAt < maxRecord;
    }
};

// Checks the copy in the output as it grows, on this thread or another,
// reading it back a window at a time.
struct CopyCheck {
    int fd;
    LineCheck lines;
    std::string tail;
    TextBuffer window;  // what is read back at a time

    // Reads [at, to) of the output into `into`; false when it cannot.
    bool readBack(char* into, std::uint64_t at, std::uint64_t to) const {
        while (at < to) {
            const ssize_t n =
                ::pread(fd, into, static_cast<std::size_t>(to - at), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            into += n;
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // Checks the output up to `to` (`last`: the end of the copy). False when
    // a byte says a record would not go out as it is.
    bool upTo(std::uint64_t to, bool last) {
        for (std::uint64_t at = lines.next(); at < to; at = lines.next()) {
            const std::uint64_t windowEnd = std::min<std::uint64_t>(at + window.size(), to);
            if (!readBack(window.data(), at, windowEnd) ||
                !lines.run(window.data(), at, windowEnd, last && windowEnd == to))
                return false;
            if (windowEnd == to) break;
        }
        if (last && lines.validAt != to) return false;
        if (last && lines.lineAt < to) {
            // The last record, without a line end: written by the caller.
            if (lines.lineFirst == '"') return false;
            tail.resize(static_cast<std::size_t>(to - lines.lineAt));
            if (!readBack(tail.data(), lines.lineAt, to)) return false;
        }
        return true;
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
                    LineCheck{lineEnd, maxRecord, start, start, start},
                    {},
                    TextBuffer(std::min(kWindow, slice / 4))};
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
