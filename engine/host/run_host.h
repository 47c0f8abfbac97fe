// What a front end supplies to a run (the host: folder, status, progress,
// cancel) and the options it runs with. Every stage of a pass may see these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/files/undo_journal.h"
#include "engine/host/pass_report.h"

namespace quondel {

inline constexpr const char* kStatusRunning = "処理中";
inline constexpr const char* kStatusWaiting = "待機中";

struct RunProgress {
    long scriptLine = 0;      // line of the script record in progress
    std::string keyword;      // its keyword, e.g. "strsrc"
    std::string file;         // the input file being read (full name)
    std::uint64_t done = 0;   // bytes of that file read so far
    std::uint64_t total = 0;  // its size in bytes (0 when unknown)
    int record = 0;           // place of the record in the script table (1-based)
    int recordCount = 0;      // records in the script table
    // For a record whose InFile is a pattern: the file's place among the
    // files it matched (1-based) and their count; 0 for a single file.
    int fileIndex = 0;
    int fileCount = 0;
};

// The longest record (or script line) read, in bytes of UTF-8 text, unless
// the options say otherwise.
inline constexpr std::size_t kDefaultMaxRecordBytes = std::size_t{256} << 20;

// The size of each read from a file and of each write, and what the record
// buffer starts with: large enough that system calls cost little, small
// enough to stay in the processor's caches.
inline constexpr std::size_t kDefaultBlockBytes = std::size_t{1} << 20;

// Inputs smaller than this are read on one thread: starting threads and
// cutting chunks would cost more than they save.
inline constexpr std::uint64_t kDefaultParallelFromBytes = std::uint64_t{8} << 20;
// The size of the chunks a large input is cut into for the threads.
inline constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;
// The most bytes the chunks in flight hold at once (their outputs and the
// buffers they are read in), beyond what the pass on one thread holds.
inline constexpr std::size_t kDefaultInFlightBytes = std::size_t{64} << 20;
// The most threads a pass takes unless told otherwise: more gain nothing on
// one output file.
inline constexpr unsigned kMostDefaultJobs = 8;

// Reads a thread count such as "4" (1 to 256).
bool parseJobCount(const std::string& text, unsigned& jobs);

// How a run treats its files. Front ends fill it from their options and the
// environment; the defaults are the program's.
struct RunOptions {
    // A record (or a script line) longer than this many bytes stops the run.
    std::size_t maxRecordBytes = kDefaultMaxRecordBytes;
    // Block size of the reads, the record buffer and the writes (see
    // kDefaultBlockBytes); small blocks serve the fuzz targets.
    std::size_t blockBytes = kDefaultBlockBytes;
    // Each output is made durable (data, then its folder) before it replaces
    // the old file.
    bool syncOutputs = false;
    // A dry run: every output goes to an unnamed temporary that later
    // records read in its place and that is never linked; "delete" only hides
    // files from later records. Nothing in the folders changes.
    bool dryRun = false;
    // Each processing record and "delete" is reported to RunHost::recordDone
    // (records are then counted in full, which costs a little time).
    bool reportRecords = false;
    // With reportRecords in a dry run: each processing record's report holds
    // the first this many lines of its input and of its output (see
    // text_preview.h), read while the run still keeps the output.
    std::size_t previewLines = 0;
    // Threads a pass over one large input may use: 0 for the machine's cores
    // up to kMostDefaultJobs, 1 for the pass on the thread of the run alone.
    unsigned jobs = 0;
    // An input of at least this many bytes is read on several threads, in
    // chunks of about `chunkBytes` cut at line ends (see parallel_pass.h);
    // small values serve the tests.
    std::uint64_t parallelFromBytes = kDefaultParallelFromBytes;
    std::size_t chunkBytes = kDefaultChunkBytes;
    // What the chunks in flight may hold (see kDefaultInFlightBytes); a chunk
    // that would need more hands the rest of the pass to the thread of the
    // run. Small values serve the tests.
    std::size_t inFlightBytes = kDefaultInFlightBytes;
    // A file register's "-" names standard input or output (quondel-run);
    // where it does not, "-" is an error. Standard input is not to be read
    // when the script itself came from it.
    bool standardStreams = false;
    bool scriptFromStandardInput = false;
    // What a replaced or deleted file leaves beside it ("NAME~", "NAME.~N~").
    BackupMode backup = BackupMode::None;
    // The run keeps a record that undoes it (see undo_journal.h).
    bool keepUndo = false;
    // Set by the run itself: where every change goes (null in a dry run, and
    // when neither backups nor undo are asked for).
    FileKeeper* keeper = nullptr;
};

// Reads a byte count such as "4096", "64K", "256M" or "1G" (binary units).
bool parseByteCount(const std::string& text, std::size_t& bytes);

// The options as the environment sets them: QUONDEL_MAX_RECORD (a byte count),
// QUONDEL_SYNC=1, QUONDEL_JOBS (a thread count) and QUONDEL_BACKUP (simple,
// numbered or none). Values that cannot be read leave the default.
RunOptions runOptionsFromEnvironment();

// What the caller of a run supplies. The runner may call these from the
// thread it runs on; a host that runs it on a worker thread marshals them.
class RunHost {
public:
    virtual ~RunHost() = default;
    // The processing directory, asked for afresh at every open and delete.
    virtual std::string processingDirectory() = 0;
    // Shows a status text ("処理中" at the start, "待機中" at the end).
    virtual void showStatus(const std::string& text) = 0;
    // Called about once per block read (1 MiB) and when a pass starts.
    virtual void progress(const RunProgress& /*p*/) {}
    // Polled as often as progress; true stops the run with RunCancelled.
    virtual bool cancelRequested() { return false; }
    // The options of this run; asked once when the run starts.
    virtual RunOptions options() { return {}; }
    // What a processing record or "delete" did, once it has completed; only
    // with RunOptions::reportRecords.
    virtual void recordDone(const PassReport& /*report*/) {}
    // A warning line (a file the run cannot keep for undo, say), before the
    // change it is about.
    virtual void warning(const std::string& /*text*/) {}
};

}  // namespace quondel
