// Arbitrary bytes through the record splitter with encoding detection.
//
// The same file is read with several block and buffer sizes, from one byte to
// more than the whole file; every reading must give the same records, record lines, encoding,
// mark and line end, or the same error. A CP932 file is also read in its own
// bytes, and a UTF-16 one in its own units, and those records read back must
// be the decoded ones. Files shorter than the 64 KiB
// detection window are also checked against an independent reading: glibc's
// iconv decodes the file whole and a plain character-at-a-time splitter cuts
// it into records. Every file also goes through a pass in chunks of a few
// bytes to a few KiB on several threads, which must write the output file of
// the pass on one thread, or give its error, and so must a pass that writes
// its output in another encoding (UTF-8, CP932 or UTF-16BE, picked from the
// input) with CR LF line ends. linwid on a CP932 file in its
// own bytes must write what it writes on the file decoded.
#include <iconv.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/passes/line_pass.h"
#include "engine/passes/parallel_pass.h"
#include "engine/passes/record_pass.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/text/script_error.h"
#include "fuzz_support.h"

using namespace quondel;
using quondel::fuzz::fail;

namespace {

struct Reading {
    bool failed = false;
    ErrorKind kind{};
    std::string message;
    std::vector<std::string> records;
    std::vector<long> lines;
    Encoding encoding{};
    bool mark = false;
    LineEnd lineEnd{};
};

Reading readWith(const std::string& path, std::size_t block, std::size_t buffer,
                 bool askEncodingFirst, bool keepCp932 = false, bool keepUtf16 = false) {
    Reading r;
    try {
        InputFile file(path);
        DecodingReader source(file, block, keepCp932, keepUtf16);
        if (askEncodingFirst) r.encoding = source.encoding();
        auto readAll = [&r](auto& reader) {
            std::string_view rec;
            while (reader.next(rec)) {
                r.records.emplace_back(rec);
                r.lines.push_back(reader.recordLine());
            }
        };
        const Encoding text = source.textEncoding();
        if (text == Encoding::Utf16LE || text == Encoding::Utf16BE) {
            Utf16RecordReader reader(source, buffer);
            readAll(reader);
        } else {
            RecordReader reader(source, buffer);
            readAll(reader);
        }
        r.encoding = source.encoding();
        r.mark = source.hasByteOrderMark();
        r.lineEnd = source.lineEnd();
    } catch (const ScriptError& e) {
        r.failed = true;
        r.kind = e.kind();
        r.message = e.message();
        r.records.clear();
        r.lines.clear();
    }
    return r;
}

std::string describe(const Reading& r) {
    if (r.failed) return "error: " + r.message;
    std::string s = std::to_string(r.records.size()) + " records, encoding " +
                    encodingName(r.encoding) + (r.mark ? " with mark" : "") + ", line end " +
                    std::to_string(static_cast<int>(r.lineEnd)) + ":";
    for (std::size_t i = 0; i < r.records.size(); ++i)
        s += " [" + std::to_string(r.lines[i]) + "]\"" + r.records[i] + "\"";
    return s;
}

bool sameOutcome(const Reading& a, const Reading& b) {
    if (a.failed || b.failed)
        return a.failed == b.failed && a.kind == b.kind && a.message == b.message;
    return a.records == b.records && a.lines == b.lines && a.encoding == b.encoding &&
           a.mark == b.mark && a.lineEnd == b.lineEnd;
}

// Converts `bytes` whole with iconv; nothing when they are invalid.
std::optional<std::string> iconvConvert(const char* from, const char* to, std::string_view bytes) {
    // Opening a converter is slow: each is opened once and closed at exit.
    struct Converters {
        std::map<std::string, iconv_t> open;
        ~Converters() {
            for (auto& [name, cd] : open)
                if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    };
    static Converters converters;
    auto [it, added] = converters.open.try_emplace(std::string(from) + ">" + to);
    if (added) it->second = iconv_open(to, from);
    iconv_t cd = it->second;
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("iconv_open", from);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size(), outLeft = out.size();
    char* o = out.data();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Decodes `bytes` to UTF-8. The way through UTF-32 rejects what glibc's UTF-8
// decoder lets pass but Unicode does not hold: sequences of five and six
// bytes, code points above U+10FFFF, surrogates.
std::optional<std::string> iconvDecode(const char* from, std::string_view bytes) {
    auto wide = iconvConvert(from, "UTF-32LE", bytes);
    if (!wide) return std::nullopt;
    return iconvConvert("UTF-32LE", "UTF-8", *wide);
}

struct Expected {
    bool valid = false;
    Encoding encoding = Encoding::Utf8;
    bool mark = false;
    std::string text;
};

Expected decodeWhole(std::string_view b) {
    Expected e;
    std::optional<std::string> t;
    if (b.substr(0, 3) == "\xEF\xBB\xBF") {
        e.mark = true, e.encoding = Encoding::Utf8, t = iconvDecode("UTF-8", b.substr(3));
    } else if (b.substr(0, 2) == "\xFF\xFE") {
        e.mark = true, e.encoding = Encoding::Utf16LE, t = iconvDecode("UTF-16LE", b.substr(2));
    } else if (b.substr(0, 2) == "\xFE\xFF") {
        e.mark = true, e.encoding = Encoding::Utf16BE, t = iconvDecode("UTF-16BE", b.substr(2));
    } else if ((t = iconvDecode("UTF-8", b))) {
        e.encoding = Encoding::Utf8;
    } else if ((t = iconvDecode("CP932", b))) {
        e.encoding = Encoding::Cp932;
    }
    if (t) e.valid = true, e.text = std::move(*t);
    return e;
}

// The record rules, one character at a time over the whole text.
void splitWhole(const std::string& t, Reading& r) {
    const std::size_t n = t.size();
    auto lineOf = [&](std::size_t pos) {
        long line = 1;
        for (std::size_t i = 0; i < pos; ++i)
            if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= n || t[i + 1] != '\n'))) ++line;
        return line;
    };
    auto isEnd = [](char c) { return c == ',' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        std::string rec;
        if (t[i] == '"') {
            bool closed = false;
            ++i;
            while (i < n) {
                if (t[i] == '"') {
                    if (i + 1 < n && t[i + 1] == '"') {
                        rec += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                rec += t[i++];
            }
            if (!closed) {  // runs to the end of the file
                r.records.push_back(rec);
                r.lines.push_back(lineOf(start));
                return;
            }
        }
        while (i < n && !isEnd(t[i])) rec += t[i++];
        r.records.push_back(rec);
        r.lines.push_back(lineOf(start));
        if (i == n) return;
        char d = t[i++];
        if (d == '\r' && i < n && t[i] == '\n') ++i;
        if (d == ',' && i == n) {  // a trailing comma ends with an empty record
            r.records.emplace_back();
            r.lines.push_back(lineOf(i));
        }
    }
}

LineEnd firstLineEnd(const std::string& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') return LineEnd::LF;
        if (t[i] == '\r') return i + 1 < t.size() && t[i + 1] == '\n' ? LineEnd::CRLF : LineEnd::CR;
    }
    return LineEnd::LF;
}

class QuietHost : public RunHost {
public:
    explicit QuietHost(std::string dir) : dir_(std::move(dir)) {}
    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string&) override {}

private:
    std::string dir_;
};

// A pass writing every record behind a mark (so that the output shows where
// records were cut) from `in` to `out`, or with `lines` one copying each line
// that holds "a": on one thread when `chunk` is 0, else in chunks of that
// size, holding at most `budget` bytes in flight; in encoding `to` with CR LF
// line ends when given. The output file's bytes, or "error: " and the text.
std::string chunkedPass(const fuzz::ScratchFolder& folder, const std::string& in,
                        const std::string& out, std::size_t chunk, std::size_t block, bool lines,
                        bool& inChunks, std::size_t budget = kDefaultInFlightBytes,
                        std::optional<Encoding> to = std::nullopt) {
    QuietHost host(folder.path());
    RunOptions o;
    o.blockBytes = block;
    o.jobs = chunk ? 3 : 1;
    o.parallelFromBytes = 0;
    o.chunkBytes = chunk ? chunk : 1;
    o.inFlightBytes = budget;
    PassContext ctx{host, o, 1, "strpls"};
    if (to) {
        ctx.output.encoding = to;
        ctx.output.lineEnd = LineEnd::CRLF;
    }
    const AffixKeyword keyword("|", "F");
    const LineSearchKeyword lineKeyword("a", "");
    std::string result;
    try {
        inChunks = lines ? runLinesInChunks(ctx, in, out, lineKeyword)
                         : runInChunks(ctx, in, out, keyword);
        if (!inChunks) {
            o.jobs = 1;
            if (lines)
                runLinePass(ctx, in, out, lineKeyword);
            else
                runRecordPass(ctx, in, out, keyword);
        }
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const ScriptError& e) {
        result = std::string("error: ") + e.what();
        // An error of the output names it: the two passes write two files.
        for (std::size_t at; (at = result.find(out)) != std::string::npos;)
            result.replace(at, out.size(), "<output>");
    }
    return result;
}

// A linwid pass that joins kana and narrows letters and spaces, from `in` to
// `out`: the file's own CP932 bytes kept, or (`decoded`) decoded and written
// in UTF-8. The output file's bytes; `error` is the text of its error.
std::string widthPass(const fuzz::ScratchFolder& folder, const std::string& in,
                      const std::string& out, bool decoded, std::string& error) {
    QuietHost host(folder.path());
    RunOptions o;
    o.jobs = 1;
    PassContext ctx{host, o, 1, "linwid"};
    if (decoded) ctx.output.encoding = Encoding::Utf8;
    static const LineWidthKeyword keyword(
        {width::Form::Ascii, width::Form::Kana, width::Form::Space});
    std::string result;
    try {
        runLinePass(ctx, in, out, keyword);
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const ScriptError& e) {
        error = e.what();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFolder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    folder.write("input.txt", bytes);
    const std::string path = folder / "input.txt";

    std::uint32_t h = 2166136261u;  // picks the odd block sizes from the input itself
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;

    // The reading the program does: blocks and a record buffer larger than
    // the whole input (as its 1 MiB ones are for these inputs), sized to the
    // input so that each reading allocates little.
    const Reading base = readWith(path, size + 16, size + 64, false);
    struct Variant {
        std::size_t block, buffer;
        bool askFirst;
    };
    const Variant variants[] = {
        {size <= 4096 ? 1u : 7u, 64, false},
        {2 + h % 61, 64 + (h >> 8) % 200, true},
        {16 + (h >> 16) % 4000, 64, false},
        {65536, 65536, true},
    };
    for (const auto& v : variants) {
        Reading r = readWith(path, v.block, v.buffer, v.askFirst);
        if (!sameOutcome(base, r))
            fail("block size changes the reading",
                 "block " + std::to_string(v.block) + " buffer " + std::to_string(v.buffer) +
                     "\n  whole: " + describe(base) + "\n  other: " + describe(r));
        // The CP932 records in their own bytes, read back as CP932 by iconv.
        Reading kept = readWith(path, v.block, v.buffer, v.askFirst, true);
        if (!kept.failed && kept.encoding == Encoding::Cp932) {
            for (std::string& rec : kept.records) {
                auto text = iconvDecode("CP932", rec);
                if (!text) fail("a record kept in CP932 is not CP932", rec);
                rec = std::move(*text);
            }
        }
        if (!sameOutcome(base, kept))
            fail("CP932 kept in its bytes reads otherwise than decoded",
                 "block " + std::to_string(v.block) + " buffer " + std::to_string(v.buffer) +
                     "\n  decoded: " + describe(base) + "\n  kept:    " + describe(kept));
        // The UTF-16 records in their own units, read back by iconv.
        Reading units = readWith(path, v.block, v.buffer, v.askFirst, false, true);
        if (!units.failed &&
            (units.encoding == Encoding::Utf16LE || units.encoding == Encoding::Utf16BE)) {
            for (std::string& rec : units.records) {
                auto text = iconvDecode(encodingName(units.encoding), rec);
                if (!text) fail("a record kept in UTF-16 is not UTF-16", rec);
                rec = std::move(*text);
            }
        }
        if (!sameOutcome(base, units))
            fail("UTF-16 kept in its units reads otherwise than decoded",
                 "block " + std::to_string(v.block) + " buffer " + std::to_string(v.buffer) +
                     "\n  decoded: " + describe(base) + "\n  kept:    " + describe(units));
    }

    const Encoding conversions[] = {Encoding::Utf8, Encoding::Cp932, Encoding::Utf16BE};
    for (int pass = 0; pass < 3; ++pass) {
        const bool lines = pass == 1;
        // The third pass: records converted to another encoding.
        const std::optional<Encoding> to =
            pass == 2 ? std::optional<Encoding>(conversions[(h >> 4) % 3]) : std::nullopt;
        bool inChunks = false;
        const std::size_t block = 16 + (h >> 12) % 2000;
        // A conversion can meet two errors, a character the output cannot
        // hold and a byte the input may not have; one thread gives the one
        // it meets first, and a block is checked whole before its records
        // are written, so which comes first depends on the block: there one
        // thread reads at the chunks' block size.
        const std::string one = chunkedPass(folder, path, folder / "out1", 0, to ? block : 4096,
                                            lines, inChunks, kDefaultInFlightBytes, to);
        const std::size_t chunk = 1 + h % (size <= 64 ? 8 : 4096);
        // Budgets that hold chunks of a few bytes to a few KiB: the rest of
        // the pass is handed to one thread where a line outgrows them.
        const std::size_t budget =
            (h >> 24) % 4 == 0 ? kDefaultInFlightBytes : 4200 + (h >> 20) % 16384;
        const std::string many =
            chunkedPass(folder, path, folder / "out2", chunk, block, lines, inChunks, budget, to);
        if (many != one)
            fail(to      ? "chunks convert otherwise than one thread"
                 : lines ? "chunks write otherwise than one thread (lines)"
                         : "chunks write otherwise than one thread",
                 "chunk " + std::to_string(chunk) + ", budget " + std::to_string(budget) +
                     "\n  one thread: " + one + "\n  in chunks:  " + many);
        // A file that reads and writes without error is read in chunks to
        // the end.
        if (!inChunks && one.rfind("error: ", 0) != 0 && !base.failed)
            fail("a readable file was left to one thread", describe(base));
        for (const char* name : {"out1", "out2"}) ::unlink((folder / name).c_str());
    }

    // The width forms on CP932 bytes change the characters they change
    // decoded: a pair's second byte is never taken for a character.
    if (!base.failed && base.encoding == Encoding::Cp932) {
        std::string keptError, decodedError;
        const std::string kept = widthPass(folder, path, folder / "out1", false, keptError);
        const std::string decoded = widthPass(folder, path, folder / "out2", true, decodedError);
        const auto text = iconvDecode("CP932", kept);
        if (!text || *text != decoded || keptError != decodedError)
            fail("linwid on CP932 bytes writes otherwise than decoded",
                 "\n  bytes:   " + kept + keptError + "\n  decoded: " + decoded + decodedError);
        for (const char* name : {"out1", "out2"}) ::unlink((folder / name).c_str());
    }

    if (size < 60 * 1024) {
        Expected e = decodeWhole(bytes);
        Reading want;
        if (!e.valid) {
            if (!base.failed) fail("invalid bytes read without error", describe(base));
            if (base.kind != ErrorKind::InvalidBytes && base.kind != ErrorKind::UnknownEncoding)
                fail("unexpected error kind", base.message);
        } else {
            want.encoding = size == 0 ? Encoding::Utf8 : e.encoding;
            want.mark = e.mark;
            want.lineEnd = firstLineEnd(e.text);
            splitWhole(e.text, want);
            if (!sameOutcome(want, base))
                fail("reading differs from the whole-file reference",
                     "\n  engine:    " + describe(base) + "\n  reference: " + describe(want));
        }
    }
    return 0;
}
