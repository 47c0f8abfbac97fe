// Micro-benchmarks of the record splitter and the keyword loops, on a file of
// Japanese-flavoured CSV held in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/decoding_reader.h"
#include "engine/input_file.h"
#include "engine/keywords.h"
#include "engine/record_reader.h"

namespace {

// A 32 MB file of lines like the benchmark's, made once.
const std::string& dataFile(bool tabs) {
    static std::string paths[2];
    std::string& path = paths[tabs];
    if (path.empty()) {
        char name[] = "/tmp/quondel-microbench-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        std::string chunk;
        const char sep = tabs ? '\t' : ',';
        for (int i = 0; i < 10000; ++i) {
            chunk += 'A';
            chunk += std::to_string(1000000 + i * 7919 % 9000000);
            chunk += sep;
            chunk += i % 3 ? "田中花子" : "tanaka.hanako@example.co.jp";
            chunk += sep;
            chunk += "東京都千代田区丸の内1-" + std::to_string(i % 90);
            chunk += sep;
            chunk += "20" + std::to_string(10 + i % 20) + "/0" + std::to_string(1 + i % 9) + "/15";
            chunk += sep;
            chunk +=
                i % 2 ? "ワイヤレスイヤホン" : "https://shop.example.jp/item/" + std::to_string(i);
            chunk += sep;
            chunk += std::to_string(i % 50000) + "円\n";
        }
        std::size_t total = 0;
        while (total < (32u << 20)) {
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                std::abort();
            total += chunk.size();
        }
        ::close(fd);
        path = name;
        std::atexit([] {
            for (auto& p : paths)
                if (!p.empty()) std::remove(p.c_str());
        });
    }
    return path;
}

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
        benchmark::DoNotOptimize(n);
        bytes += file.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SplitCsv(benchmark::State& state) { splitRecords(state, false); }
void BM_SplitTsv(benchmark::State& state) { splitRecords(state, true); }
BENCHMARK(BM_SplitCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitTsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
