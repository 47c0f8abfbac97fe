// Arbitrary script text loaded and run against a few fixed files.
//
// Every run must end normally or with the engine's error (a failed run names
// the script record it stopped at), and must leave no temporary file behind.
// Scripts that name ".." are not run, so that a run stays inside the scratch
// folder; the host stops a run whose files grow past a few MiB. Each script
// is run twice: with every pass on one thread, and with every pass in chunks
// of a few bytes on several threads; the two must leave the same files and
// give the same error.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/files/atomic_output.h"
#include "engine/script/loaded_script.h"
#include "engine/script/runner.h"
#include "engine/script/script_loader.h"
#include "engine/text/script_error.h"
#include "fuzz_support.h"

using namespace quondel;
using quondel::fuzz::fail;

namespace {

// Stops runs that would write without bound: an input of more than 4 MiB, or
// more than 16 output blocks in one pass.
class BoundedHost : public RunHost {
public:
    BoundedHost(std::string dir, std::size_t chunk) : dir_(std::move(dir)), chunk_(chunk) {}
    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string&) override {}
    void progress(const RunProgress& p) override {
        polls_ = 0;
        if (p.total > (4u << 20)) stop_ = true;
    }
    bool cancelRequested() override { return stop_ || ++polls_ > 16; }
    // Small blocks: a pass over the tiny fixtures allocates little, and the
    // block edges are met often.
    RunOptions options() override {
        RunOptions o;
        o.blockBytes = 4096;
        o.jobs = chunk_ ? 3 : 1;
        o.parallelFromBytes = 0;
        o.chunkBytes = chunk_ ? chunk_ : 1;
        return o;
    }
    bool stopped() const { return stop_ || polls_ > 16; }

private:
    std::string dir_;
    std::size_t chunk_;
    int polls_ = 0;
    bool stop_ = false;
};

// A few files in each encoding, with quotes, commas, empty records and the
// three line ends; names short enough to be found by chance.
void writeFixtures(const fuzz::ScratchFolder& f) {
    f.write("a", "banana,apple\n\"q,\"\"x\"\"\"tail\nplan/東京/大阪\n\n晴れ。雨。\n");
    f.write("b",
            "\xEF\xBB\xBF"
            "b1\r\nb2,\r\n");
    f.write("c", "\x93\x8c\x8b\x9e\r\x95\x5c\x8e\xa6\r");  // CP932, CR
    f.write("d", std::string("\xFF\xFE"
                             "a\0,\0\x71\x67\r\0\n\0",
                             12));  // UTF-16LE
    // UTF-16BE: a pair of surrogates, CR LF, a line end inside quotes.
    f.write("f", std::string("\xFE\xFF\xD8\x3D\xDE\x00\x00,\x00\r\x00\n\x00\"\x00"
                             "a\x00\n\x00"
                             "b\x00\"\x00\r\x00\n",
                             26));
    f.write("e", "");
    f.write("x", "\xFF\xFE\xFD");  // valid in no encoding
}

// What a run left: its error and every file of the folder with its bytes.
struct Outcome {
    bool cancelled = false;
    std::string error;
    std::map<std::string, std::string> files;
};

Outcome runOnce(const fuzz::ScratchFolder& folder, std::string_view script,
                const LoadedScript& module, std::size_t chunk) {
    folder.clear();
    writeFixtures(folder);
    folder.write("s", script);
    BoundedHost host(folder.path(), chunk);
    Outcome o;
    try {
        runScript(module, host);
    } catch (const ScriptError& e) {
        if (!e.hasRecord() || e.scriptLine() < 1) fail("error without its script record", e.what());
        o.error = e.what();
    } catch (const RunCancelled&) {
        o.cancelled = true;
    }
    for (const auto& name : folder.list()) {
        if (name.find(kTempMarker) != std::string::npos) fail("temporary file left behind", name);
        if (name.back() == '/') {  // a folder a pattern's record made
            o.files[name];
            continue;
        }
        std::ifstream f(folder / name, std::ios::binary);
        o.files[name].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder folder;
    static LoadedScript module;
    folder.clear();
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    folder.write("s", script);

    try {
        loadScript(module, folder / "s");
    } catch (const ScriptError& e) {
        if (e.hasRecord()) fail("a failed load names a script record", e.what());
        return 0;
    }
    for (int i = 1; i <= module.ScriptCount; ++i)
        if (module.ScriptLine[i].find("..") != std::string::npos) return 0;

    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    const Outcome one = runOnce(folder, script, module, 0);
    const Outcome many = runOnce(folder, script, module, 1 + h % 16);
    if (one.cancelled || many.cancelled) return 0;  // stopped for its size
    if (one.error != many.error || one.files != many.files)
        fail("a run in chunks differs from the run on one thread",
             "one thread: " + one.error + "\n  in chunks:  " + many.error);
    return 0;
}
