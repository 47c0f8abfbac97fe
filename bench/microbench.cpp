// Micro-benchmarks of the record splitter, on a file of Japanese-flavoured CSV
// held in the page cache, and of the text kernels on one core, on 1 MiB of
// the same text in memory (in UTF-8, CP932 or UTF-16LE).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "engine/files/input_file.h"
#include "engine/kernels/conversion_kernels.h"
#include "engine/kernels/simd.h"
#include "engine/keywords/keywords.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"

namespace {

// A 32 MB file of lines like the benchmark's, made once.
const std::string& dataFile(bool tabs) {
    // One path for each separator: index 0 holds the comma file, 1 the tab file. Each is made on
    // the first call that asks for it.
    static std::string paths[2];
    std::string& path = paths[tabs];
    if (path.empty()) {
        char name[] = "/tmp/quondel-microbench-XXXXXX";
        // mkstemp writes the chosen name over the X's, so `name` has to be a writable array and
        // not a pointer to a literal.
        int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        std::string chunk;
        const char sep = tabs ? '\t' : ',';
        for (int i = 0; i < 10000; ++i) {
            chunk += 'A';
            // The remainder binds before the addition, so the id always has seven digits. For i =
            // 9999 the product is 79182081, the remainder 7182081 and the id 8182081.
            chunk += std::to_string(1000000 + i * 7919 % 9000000);
            chunk += sep;
            chunk += i % 3 ? "田中花子" : "tanaka.hanako@example.co.jp";
            chunk += sep;
            chunk += "東京都千代田区丸の内1-" + std::to_string(i % 90);
            chunk += sep;
            // Years run from 2010 to 2029 and months from 01 to 09; the fixed 0 before the month
            // relies on i % 9 + 1 being one digit.
            chunk += "20" + std::to_string(10 + i % 20) + "/0" + std::to_string(1 + i % 9) + "/15";
            chunk += sep;
            chunk +=
                i % 2 ? "ワイヤレスイヤホン" : "https://shop.example.jp/item/" + std::to_string(i);
            chunk += sep;
            chunk += std::to_string(i % 50000) + "円\n";
        }
        std::size_t total = 0;
        // The same 10000 lines are repeated until at least 32 MiB are written, so the file ends
        // with a whole line and is a little larger than that.
        while (total < (32u << 20)) {
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                std::abort();
            total += chunk.size();
        }
        ::close(fd);
        // Set only after the file is complete, since a non-empty path marks it as ready.
        path = name;
        // Registered after the static array was constructed, so the handler runs before the array
        // is destroyed. With both files made it runs twice; the second time the removals fail and
        // are ignored.
        std::atexit([] {
            for (auto& p : paths)
                if (!p.empty()) std::remove(p.c_str());
        });
    }
    return path;
}

// The file is opened again in each iteration because a reader is used up by one pass. That setup
// is therefore part of the measured time.
void splitRecords(benchmark::State& state, bool tabs) {
    const std::string& path = dataFile(tabs);
    std::size_t bytes = 0;
    for (auto _ : state) {
        quondel::InputFile file(path);
        quondel::DecodingReader source(file);
        quondel::RecordReader reader(source);
        std::string_view rec;
        std::size_t n = 0;
        while (reader.next(rec)) n += rec.size();
        // Keeps the sum of the record sizes observable, so the compiler cannot drop the reading
        // loop.
        benchmark::DoNotOptimize(n);
        bytes += file.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SplitCsv(benchmark::State& state) { splitRecords(state, false); }
void BM_SplitTsv(benchmark::State& state) { splitRecords(state, true); }
BENCHMARK(BM_SplitCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitTsv)->Unit(benchmark::kMillisecond);

// 1 MiB of text in encoding `e`: the file's (whole lines), or lines of
// kanji and kana alone.
const std::string& kernelText(quondel::Encoding e, bool japanese = false) {
    // Indexed by the numeric value of the encoding, which must stay below 8.
    static std::string texts[2][8];
    std::string& t = texts[japanese][static_cast<int>(e)];
    if (t.empty()) {
        std::string utf8(1u << 20, '\0');
        if (japanese) {
            utf8.clear();
            while (utf8.size() < (1u << 20))
                utf8 += "田中花子東京都千代田区丸の内ワイヤレスイヤホン円\n";
        } else {
            std::FILE* f = std::fopen(dataFile(false).c_str(), "rb");
            utf8.resize(std::fread(utf8.data(), 1, utf8.size(), f));
            std::fclose(f);
        }
        // Cuts after the last line end. A read of exactly 1 MiB may stop inside a line or a
        // multi-byte character, which would spoil the conversion below.
        utf8.resize(utf8.rfind('\n') + 1);
        if (e == quondel::Encoding::Utf8) return t = utf8;
        std::string out;
        char32_t bad = 0;
        if (!quondel::encodeFromUtf8(e, utf8, out, bad)) std::abort();
        t = out;
    }
    return t;
}

template <class F>
void kernel(benchmark::State& state, quondel::Encoding e, F&& f) {
    // Fetched before the timed loop, so building the text is not measured. It reads argument 0, so
    // each benchmark that calls kernel() must be registered with Arg.
    const std::string& t = kernelText(e, state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(f(t));
    // Counts the bytes of the source encoding; the UTF-16 rate is in UTF-16 bytes, not in the
    // UTF-8 produced.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_CheckUtf8(benchmark::State& state) {
    kernel(state, quondel::Encoding::Utf8,
           [](const std::string& t) { return quondel::simd::checkUtf8(t).validEnd; });
}
void BM_CheckCp932(benchmark::State& state) {
    kernel(state, quondel::Encoding::Cp932,
           [](const std::string& t) { return quondel::simd::checkCp932(t).validEnd; });
}
void BM_Utf16ToUtf8(benchmark::State& state) {
    // A two-byte UTF-16 unit gives at most three UTF-8 bytes, so this is ample. The size comes
    // from the file's text but also covers argument 1, whose kanji and kana shrink from three
    // bytes to two in UTF-16.
    std::vector<char> out(3 * kernelText(quondel::Encoding::Utf16LE).size() + 4);
    kernel(state, quondel::Encoding::Utf16LE, [&out](const std::string& t) {
        return quondel::conv::utf16ToUtf8(reinterpret_cast<const unsigned char*>(t.data()),
                                          t.size(), out.data(), false)
            .produced;
    });
}
// Through the reader, as a pass reads: the file's bytes come from the page
// cache (one copy) and are converted block by block.
void BM_Cp932ToUtf8(benchmark::State& state) {
    // Static because the library may call the function several times while it settles the number
    // of iterations; the file is made once.
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/quondel-microbench-cp932-XXXXXX";
        const int fd = ::mkstemp(name);
        const std::string& t = kernelText(quondel::Encoding::Cp932);
        for (int i = 0; i < 32; ++i)
            if (::write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) std::abort();
        ::close(fd);
        path = name;
        std::atexit([] { std::remove(path.c_str()); });
    }
    std::vector<char> out(1u << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        quondel::InputFile file(path);
        quondel::DecodingReader source(file, 1u << 20, false, false, quondel::Encoding::Cp932);
        // Each call overwrites the buffer; only the cost of filling it matters, and 0 ends the
        // file.
        while (source.fill(out.data(), out.size()) > 0) {
        }
        bytes += file.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Argument 0: the file's text; 1: kanji and kana alone.
BENCHMARK(BM_CheckUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_CheckCp932)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf16ToUtf8)->Arg(0)->Arg(1);
// Takes no Arg, since it does not go through kernel().
BENCHMARK(BM_Cp932ToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main(), so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
