#include "unchanged_copy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "atomic_output.h"
#include "input_file.h"
#include "simd.h"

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
        for (const char* q = map + (scanned - base);;) {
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
        // Whole lines end with an ASCII byte: no character is cut off.
        const std::size_t whole = static_cast<std::size_t>(line - first);
        const simd::Utf8Check v = simd::checkUtf8(std::string_view(first, whole));
        if (v.invalid || v.validEnd != whole) return false;
        lineAt += whole;
        scanned = base + static_cast<std::uint64_t>(resume - map);
        return to - lineAt < maxRecord;
    }
};

}  // namespace

ssize_t (*copyFileRangeCall)(int, loff_t*, int, loff_t*, std::size_t, unsigned) = systemCopy;

UnchangedCopyResult copyUnchanged(const InputFile& file, std::uint64_t from, AtomicOutput& out,
                                  LineEnd lineEnd, std::size_t maxRecord, std::size_t slice,
                                  const std::function<void(std::uint64_t)>& progress) {
    UnchangedCopyResult r;
    const int inFd = file.descriptor();
    const int outFd = out.copyDescriptor();
    if (inFd < 0 || outFd < 0 || !file.readsWhole() || maxRecord == 0) return r;
    const std::uint64_t end = file.size();
    const std::uint64_t start = out.bytesWritten();
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    slice = std::max<std::size_t>(slice, 4096);
    LineCheck check{lineEnd, maxRecord, start, start, 0};
    loff_t inAt = static_cast<loff_t>(from), outAt = static_cast<loff_t>(start);
    auto giveUp = [&] {
        out.setEnd(start);
        return UnchangedCopyResult{};
    };
    while (static_cast<std::uint64_t>(inAt) < end) {
        progress(static_cast<std::uint64_t>(inAt));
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
        const std::uint64_t to = static_cast<std::uint64_t>(outAt);
        const std::uint64_t base = check.lineAt / page * page;
        const std::size_t length = static_cast<std::size_t>(to - base);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, outFd,
                           static_cast<off_t>(base));
        if (map == MAP_FAILED) return giveUp();
        const bool last = static_cast<std::uint64_t>(inAt) == end;
        bool unchanged = true;
        for (std::uint64_t at = check.scanned; unchanged && at < to;) {
            const std::uint64_t windowEnd = std::min<std::uint64_t>(at + kWindow, to);
            unchanged =
                check.run(static_cast<const char*>(map), base, windowEnd, last && windowEnd == to);
            at = windowEnd;
        }
        if (unchanged && last && check.lineAt < to) {
            // The last record, without a line end: written by the caller.
            const char* tail = static_cast<const char*>(map) + (check.lineAt - base);
            const std::size_t size = static_cast<std::size_t>(to - check.lineAt);
            const simd::Utf8Check v = simd::checkUtf8(std::string_view(tail, size));
            unchanged = !v.invalid && v.validEnd == size && tail[0] != '"';
            if (unchanged) r.tail.assign(tail, size);
        }
        ::munmap(map, length);
        if (!unchanged) return giveUp();
    }
    out.setEnd(check.lineAt);
    r.copied = true;
    r.lines = check.lines;
    return r;
}

}  // namespace quondel
