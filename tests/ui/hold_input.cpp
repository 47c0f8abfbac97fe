// Loaded into the program by the end-to-end test (LD_PRELOAD), never
// installed: holds each read of one input file until the test lets it go, so
// that a run is surely in progress while the test acts on it, and tells the
// test when the program has taken a quit signal.
//
// QUONDEL_TEST_HOLD_INPUT names the file; QUONDEL_TEST_HOLD_DIR a folder
// holding the FIFO "gate". Before read N of the file waits, the file "held-N"
// appears in the folder; the test writes "step" into the gate to let that one
// read go on (the next is held again) or "all" to hold no more reads. Once
// the main thread has read from its quit-signal socket pair and gone back to
// waiting for events, so that the signal's request has been acted on, the
// file "quit-taken" appears.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Held {
    bool wanted = false;
    dev_t dev = 0;
    ino_t ino = 0;
    char dir[4096] = {};
};

Held g_held;
std::atomic<bool> g_letAllGo{false};
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned g_readsHeld = 0;

constexpr int kMaxQuitFds = 8;
std::atomic<int> g_quitFds[kMaxQuitFds];
std::atomic<int> g_quitFdCount{0};
std::atomic<bool> g_quitRead{false};
std::atomic<bool> g_quitTaken{false};

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

__attribute__((constructor)) void start() {
    const char* input = std::getenv("QUONDEL_TEST_HOLD_INPUT");
    const char* dir = std::getenv("QUONDEL_TEST_HOLD_DIR");
    if (!dir || std::strlen(dir) >= sizeof g_held.dir - 32) return;
    std::strcpy(g_held.dir, dir);
    struct stat st;
    if (input && ::stat(input, &st) == 0) {
        g_held.wanted = true;
        g_held.dev = st.st_dev;
        g_held.ino = st.st_ino;
    }
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void mark(const char* name) {
    char path[sizeof g_held.dir + 32];
    std::snprintf(path, sizeof path, "%s/%s", g_held.dir, name);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Waits, when `fd` is the held file, until the test lets this read go on.
void holdIfWanted(int fd) {
    if (!g_held.wanted || g_letAllGo.load()) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != g_held.dev || st.st_ino != g_held.ino) return;
    // One read at a time: the test lets them go in order.
    pthread_mutex_lock(&g_lock);
    if (!g_letAllGo.load()) {
        char name[32];
        std::snprintf(name, sizeof name, "held-%u", ++g_readsHeld);
        mark(name);
        char gate[sizeof g_held.dir + 32];
        std::snprintf(gate, sizeof gate, "%s/gate", g_held.dir);
        int g;
        do g = ::open(gate, O_RDONLY | O_CLOEXEC);
        while (g < 0 && errno == EINTR);
        char word[16] = {};
        std::size_t got = 0;
        if (g >= 0) {
            for (;;) {
                const ssize_t r = ::syscall(SYS_read, g, word + got, sizeof word - 1 - got);
                if (r > 0 && got + static_cast<std::size_t>(r) < sizeof word - 1) {
                    got += static_cast<std::size_t>(r);
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                break;
            }
            ::close(g);
        }
        // No gate to wait at: nothing more is held.
        if (g < 0 || std::strncmp(word, "all", 3) == 0) g_letAllGo = true;
    }
    pthread_mutex_unlock(&g_lock);
}

bool isQuitFd(int fd) {
    const int n = g_quitFdCount.load();
    for (int i = 0; i < n && i < kMaxQuitFds; ++i)
        if (g_quitFds[i].load() == fd) return true;
    return false;
}

void noteRead(int fd, ssize_t r) {
    if (r > 0 && !g_quitRead.load() && g_quitFdCount.load() > 0 && onMainThread() && isQuitFd(fd))
        g_quitRead = true;
}

void noteWaiting() {
    if (g_quitRead.load() && !g_quitTaken.exchange(true) && g_held.dir[0]) mark("quit-taken");
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t n) {
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    holdIfWanted(fd);
    const ssize_t r = next(fd, buf, n);
    noteRead(fd, r);
    return r;
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    holdIfWanted(fd);
    return next(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    holdIfWanted(fd);
    return next(fd, buf, n, offset);
}

ssize_t readv(int fd, const struct iovec* iov, int count) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("readv");
    holdIfWanted(fd);
    const ssize_t r = next(fd, iov, count);
    noteRead(fd, r);
    return r;
}

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t)>("preadv");
    holdIfWanted(fd);
    return next(fd, iov, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* iov, int count, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off64_t)>("preadv64");
    holdIfWanted(fd);
    return next(fd, iov, count, offset);
}

int socketpair(int domain, int type, int protocol, int sv[2]) {
    static const auto next = real<int (*)(int, int, int, int[2])>("socketpair");
    const int r = next(domain, type, protocol, sv);
    if (r == 0 && domain == AF_UNIX && onMainThread()) {
        const int i = g_quitFdCount.load();
        if (i < kMaxQuitFds) {
            g_quitFds[i] = sv[0];
            g_quitFdCount = i + 1;
        }
    }
    return r;
}

int poll(struct pollfd* fds, nfds_t n, int timeout) {
    static const auto next = real<int (*)(struct pollfd*, nfds_t, int)>("poll");
    if (onMainThread()) noteWaiting();
    return next(fds, n, timeout);
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    static const auto next =
        real<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    if (onMainThread()) noteWaiting();
    return next(fds, n, timeout, mask);
}

}  // extern "C"
