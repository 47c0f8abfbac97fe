#include "standard_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "engine/script/loaded_script.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel::cli {

namespace {

// The most bytes a script the loader accepts can take: every record at the
// limit, each byte of it as four (a doubled quote in UTF-16), with a line end.
std::size_t largestScript(std::size_t maxRecordBytes) {
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    const std::size_t perRecord = maxRecordBytes > (most - 8) / 4 ? most : maxRecordBytes * 4 + 8;
    return perRecord > most / (kMaxScriptRecords + 1) ? most : perRecord * (kMaxScriptRecords + 1);
}

[[noreturn]] void fail(const char* what, int err) {
    throw ScriptError(ErrorKind::ReadFailed, texts::withErrno(what, err), "-");
}

}  // namespace

StandardInputCopy::StandardInputCopy(std::size_t maxRecordBytes) {
    // An unnamed file in memory: nothing on disk for another process to
    // replace or read, and gone when the program ends.
    fd_ = ::memfd_create("quondel-script", MFD_CLOEXEC);
    if (fd_ < 0) fail(texts::kCreateFailed, errno);
    const std::size_t limit = largestScript(maxRecordBytes);
    std::vector<char> buf(1 << 16);
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(texts::kReadFailed, errno);
        }
        total += static_cast<std::size_t>(n);
        if (total > limit)
            throw ScriptError(ErrorKind::TooManyRecords,
                              "スクリプトが大きすぎます（500 レコードを超えるか、長すぎる"
                              "レコードがあります）",
                              "-");
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd_, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail(texts::kWriteFailed, errno);
            done += w;
        }
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

StandardInputCopy::~StandardInputCopy() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quondel::cli
