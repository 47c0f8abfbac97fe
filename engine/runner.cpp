#include "runner.h"

#include <string_view>

#include "error_texts.h"
#include "file_delete.h"
#include "keywords.h"
#include "record_pass.h"
#include "script_error.h"
#include "utf8.h"

namespace quondel {

namespace {

struct Registers {
    std::string ValueA, ValueB, InFile, OutFile, MergeFile;
};

enum class Keyword {
    None, ValueA, ValueB, InFile, OtFile, MgFile, Delete,
    StrSrc, StrCng, EndSep, ChrSep, MrgDat, StrPls,
};

// The keywords in the order they are tried; the first match wins.
constexpr std::pair<std::string_view, Keyword> kKeywords[] = {
    {"valuea", Keyword::ValueA}, {"valueb", Keyword::ValueB}, {"infile", Keyword::InFile},
    {"otfile", Keyword::OtFile}, {"mgfile", Keyword::MgFile}, {"delete", Keyword::Delete},
    {"strsrc", Keyword::StrSrc}, {"strcng", Keyword::StrCng}, {"endsep", Keyword::EndSep},
    {"chrsep", Keyword::ChrSep}, {"mrgdat", Keyword::MrgDat}, {"strpls", Keyword::StrPls},
};

Keyword keywordOf(std::string_view record) {
    if (record.size() < 6) return Keyword::None;
    std::string_view head = record.substr(0, 6);
    for (const auto& [text, kw] : kKeywords)
        if (head == text) return kw;
    return Keyword::None;
}

// The record from its eighth character on; the seventh is never examined.
std::string argumentOf(std::string_view record) {
    if (record.size() == 6)
        throw ScriptError(ErrorKind::ArgumentMissing, texts::kArgumentMissing, "");
    std::size_t sep = 6 + utf8::sequenceLength(static_cast<unsigned char>(record[6]));
    return std::string(sep < record.size() ? record.substr(sep) : std::string_view());
}

void runRecord(std::string_view record, long line, Registers& r, RunHost& host,
               const RunOptions& options) {
    Keyword kw = keywordOf(record);
    if (kw == Keyword::None) return;
    PassContext ctx{host, options, line, std::string(record.substr(0, 6))};
    auto dir = [&host] { return host.processingDirectory(); };
    switch (kw) {
        case Keyword::None: return;
        case Keyword::ValueA: r.ValueA = argumentOf(record); return;
        case Keyword::ValueB: r.ValueB = argumentOf(record); return;
        case Keyword::InFile: r.InFile = argumentOf(record); return;
        case Keyword::OtFile: r.OutFile = argumentOf(record); return;
        case Keyword::MgFile: r.MergeFile = argumentOf(record); return;
        case Keyword::Delete: {
            std::string arg = argumentOf(record);
            deleteMatching(dir() + arg);
            return;
        }
        case Keyword::MrgDat: {
            std::string in = dir() + r.InFile;
            runMerge(ctx, in, dir() + r.OutFile, [&] { return dir() + r.MergeFile; });
            return;
        }
        default: break;
    }
    std::string in = dir() + r.InFile;
    std::string out = dir() + r.OutFile;
    const std::string& a = r.ValueA;
    const std::string& b = r.ValueB;
    switch (kw) {
        case Keyword::StrSrc:
            runRecordPass(
                ctx, in, out, [&](std::string_view rec, RecordWriter& w) { searchRecord(rec, a, w); },
                [&](std::string_view s, RecordWriter& w) { searchSpan(s, a, w); });
            break;
        case Keyword::StrCng:
            runRecordPass(
                ctx, in, out, [&](std::string_view rec, RecordWriter& w) { replaceRecord(rec, a, b, w); },
                [&](std::string_view s, RecordWriter& w) { replaceSpan(s, a, b, w); });
            break;
        case Keyword::EndSep:
            runRecordPass(
                ctx, in, out, [&](std::string_view rec, RecordWriter& w) { cutAfterSeparators(rec, a, w); },
                [&](std::string_view s, RecordWriter& w) { cutAfterSeparatorsInSpan(s, a, w); });
            break;
        case Keyword::ChrSep:
            runRecordPass(
                ctx, in, out, [&](std::string_view rec, RecordWriter& w) { textBetweenSeparators(rec, a, w); },
                [&](std::string_view s, RecordWriter& w) { textBetweenSeparatorsInSpan(s, a, w); });
            break;
        case Keyword::StrPls:
            runRecordPass(
                ctx, in, out, [&](std::string_view rec, RecordWriter& w) { affixRecord(rec, a, b, w); },
                [&](std::string_view s, RecordWriter& w) { affixSpan(s, a, b, w); });
            break;
        default: break;
    }
}

}  // namespace

void runScript(const Module1& module, RunHost& host) {
    host.showStatus(kStatusRunning);
    const int count = module.ScriptCount;
    Registers registers;  // empty at the start of every run
    const RunOptions options = host.options();
    for (int i = 1; i <= count; ++i) {
        const std::string& record = module.ScriptLine[i];
        try {
            runRecord(record, module.ScriptLineNumber[i], registers, host, options);
        } catch (ScriptError& e) {
            e.setRecord(module.ScriptLineNumber[i], record);
            throw;
        } catch (const RunCancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Memory running out, say: reported as the engine's errors are,
            // with the record. The pass has been unwound and its memory freed.
            ScriptError error = texts::unexpectedError(e);
            error.setRecord(module.ScriptLineNumber[i], record);
            throw error;
        }
    }
    host.showStatus(kStatusWaiting);
}

}  // namespace quondel
