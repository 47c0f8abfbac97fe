#include "engine/script/runner.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/encoding/output_choice.h"
#include "engine/encoding/width_forms.h"
#include "engine/files/file_delete.h"
#include "engine/files/file_pattern.h"
#include "engine/files/input_file.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/passes/line_pass.h"
#include "engine/passes/record_pass.h"
#include "engine/reading/text_preview.h"
#include "engine/script/script_record.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

struct Registers {
    std::string ValueA, ValueB, InFile, OutFile, MergeFile;
    std::string OutEncoding, OutLineEnd, InEncoding;
    OutputChoice output;             // what OutEncoding, OutLineEnd and InEncoding ask for
    bool standardInputRead = false;  // by a pass of this run
};

enum class Keyword {
    ValueA,
    ValueB,
    InFile,
    OtFile,
    MgFile,
    OtCode,
    OtLine,
    InCode,
    Delete,
    MrgDat,
    LinMrg,
    RecordPass,
};

// A processing keyword's pass over InFile into OutFile, with the value registers.
using RecordPass = void (*)(PassContext&, const std::string& in, const std::string& out,
                            const Registers&);

template <class KeywordType>
void recordPass(PassContext& ctx, const std::string& in, const std::string& out,
                const Registers& r) {
    ctx.writesOnlyAscii = utf8::isAscii(r.ValueA) && utf8::isAscii(r.ValueB);
    runRecordPass(ctx, in, out, KeywordType(r.ValueA, r.ValueB));
}

// A whole-line keyword's pass; an empty ValueA for one that searches stops
// the run before any file is opened.
template <class KeywordType>
void linePass(PassContext& ctx, const std::string& in, const std::string& out, const Registers& r) {
    if (KeywordType::kSearches && r.ValueA.empty())
        throw ScriptError(ErrorKind::RegisterEmpty, texts::searchTextEmpty(ctx.keyword), "");
    ctx.writesOnlyAscii = !KeywordType::kWritesValueB || utf8::isAscii(r.ValueB);
    runLinePass(ctx, in, out, KeywordType(r.ValueA, r.ValueB));
}

// "linwid": the forms of ValueA, read before any file is opened.
void lineWidthPass(PassContext& ctx, const std::string& in, const std::string& out,
                   const Registers& r) {
    std::vector<width::Form> forms;
    std::string bad;
    if (!width::parseForms(r.ValueA, forms, bad))
        throw ScriptError(bad.empty() ? ErrorKind::RegisterEmpty : ErrorKind::UnknownValue,
                          texts::widthForms(ctx.keyword, bad), "");
    ctx.writesOnlyAscii = !width::widensAscii(forms);
    runLinePass(ctx, in, out, LineWidthKeyword(forms));
}

struct KeywordEntry {
    std::string_view text;
    Keyword kind;
    RecordPass pass = nullptr;  // for Keyword::RecordPass
};

// The keywords in the order they are tried; the first match wins.
constexpr KeywordEntry kKeywords[] = {
    {"valuea", Keyword::ValueA},
    {"valueb", Keyword::ValueB},
    {"infile", Keyword::InFile},
    {"otfile", Keyword::OtFile},
    {"mgfile", Keyword::MgFile},
    {"otcode", Keyword::OtCode},
    {"otline", Keyword::OtLine},
    {"incode", Keyword::InCode},
    {"delete", Keyword::Delete},
    {"strsrc", Keyword::RecordPass, &recordPass<SearchKeyword>},
    {"strcng", Keyword::RecordPass, &recordPass<ReplaceKeyword>},
    {"endsep", Keyword::RecordPass, &recordPass<CutAfterSeparatorsKeyword>},
    {"chrsep", Keyword::RecordPass, &recordPass<TextBetweenSeparatorsKeyword>},
    {"mrgdat", Keyword::MrgDat},
    {"strpls", Keyword::RecordPass, &recordPass<AffixKeyword>},
    {"linsrc", Keyword::RecordPass, &linePass<LineSearchKeyword>},
    {"lincng", Keyword::RecordPass, &linePass<LineReplaceKeyword>},
    {"lincpy", Keyword::RecordPass, &linePass<LineCopyKeyword>},
    {"linmrg", Keyword::LinMrg},
    {"linwid", Keyword::RecordPass, &lineWidthPass},
};

const KeywordEntry* keywordOf(std::string_view record) {
    if (record.size() < 6) return nullptr;
    std::string_view head = record.substr(0, 6);
    for (const KeywordEntry& entry : kKeywords)
        if (head == entry.text) return &entry;
    return nullptr;
}

// A processing keyword needs a file name in each file register it uses; an
// empty one would name the processing folder itself.
void requireFileName(const std::string& value, const char* registerName, const char* setter,
                     const std::string& keyword) {
    if (value.empty())
        throw ScriptError(ErrorKind::RegisterEmpty,
                          texts::registerEmpty(registerName, setter, keyword), "");
}

// The full name of the file a register names for a pass: "-" is standard
// input or output where the front end has them, read once in a run.
std::string passFile(const std::string& name, bool input, Registers& r, RunHost& host,
                     const RunOptions& options) {
    if (name != "-") return host.processingDirectory() + name;
    if (!options.standardStreams)
        throw ScriptError(ErrorKind::PathNotFound, texts::kNoStandardStreams, name);
    if (!input) return kStandardOutputPath;
    if (options.scriptFromStandardInput)
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kStandardInputHoldsScript, name);
    if (r.standardInputRead)
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kStandardInputRead, name);
    r.standardInputRead = true;
    return kStandardInputPath;
}

// The record's argument (see script_record.h); the keyword alone is an error.
std::string argumentOf(std::string_view record) {
    std::string arg;
    if (!recordArgument(record, arg))
        throw ScriptError(ErrorKind::ArgumentMissing, texts::kArgumentMissing, "");
    return arg;
}

// The folder part of a script's file name ("" or ending in "/").
std::string folderOf(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// "otcode" and "otline": the keyword alone leaves the register empty, and a
// value the output cannot take stops the run here, before any file is touched.
void setOutputRegister(std::string_view record, const std::string& keyword, std::string& reg,
                       OutputChoice& choice, bool (*set)(std::string_view, OutputChoice&),
                       const char* accepted) {
    std::string arg;
    recordArgument(record, arg);
    if (!set(arg, choice))
        throw ScriptError(ErrorKind::UnknownValue, texts::unknownValue(keyword, arg, accepted), "");
    reg = std::move(arg);
}

// The error of the file a pattern's record stopped at, told where it stopped:
// the outputs before it are whole, the later files were not read.
ScriptError stoppedAt(const ScriptError& e, int file, int count, bool dryRun) {
    std::string where = "（" + std::to_string(count) + " 個のファイルの " + std::to_string(file) +
                        " 個目で止まりました。";
    if (file == 1)
        where += "出力したファイルはありません）";
    else
        where += "前の " + std::to_string(file - 1) +
                 (dryRun ? " 個は処理済みです）" : " 個は出力済みです）");
    return ScriptError(e.kind(), e.message() + where, e.path());
}

// The folder a pattern's outputs go to, `folder` (ending in "/"), made when
// it is missing: one level, with the process's umask. A dry run makes
// nothing: it then returns the prefix under which its outputs are written
// beside that folder instead (unnamed temporaries, never linked), or "" when
// the folder is there.
std::string prepareOutputFolder(const std::string& folder, bool dryRun) {
    if (folder.empty()) return "";
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return "";
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (!dryRun) {
        if (::mkdir(bare.c_str(), 0777) == 0 || errno == EEXIST) return "";
        if (errno == ENOENT || errno == ENOTDIR)
            throw ScriptError(ErrorKind::PathNotFound, texts::kPathNotFound, folder);
        throw ScriptError(ErrorKind::WriteFailed,
                          texts::withErrno("フォルダーを作成できません", errno), folder);
    }
    const std::string parent = folderOf(bare);
    if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ScriptError(ErrorKind::PathNotFound, texts::kPathNotFound, folder);
    return parent + "." + bare.substr(parent.size()) + "-";
}

// A processing record whose InFile is a pattern: `pass` runs once for each
// file it matches, in name order. Every output name is worked out and
// checked before the first file is read; each file that completes is
// reported on its own when the front end asks. `merge` names the merge
// files, which no output may be.
void runEachFile(
    PassContext& ctx, const Registers& r, const std::string& dir, PassReport* report,
    const std::function<void(PassContext&, const std::string&, const std::string&)>& pass,
    const std::vector<std::string>& merge = {}) {
    requireOutputForm(r.InFile, r.OutFile);
    const std::vector<MatchedFile> inputs = matchFiles(dir, r.InFile, ctx.view);
    const std::vector<std::string> outputs = outputNames(r.InFile, r.OutFile, inputs);
    try {
        checkOutputs(dir, inputs, outputs, ctx.view, merge);
    } catch (const ScriptError& e) {
        throw ScriptError(e.kind(), e.message() + "（どのファイルも書き出していません）", e.path());
    }
    const std::string outFolder = folderOf(r.OutFile);
    const std::string standIn =
        prepareOutputFolder(outFolder.empty() ? "" : dir + outFolder, ctx.view != nullptr);
    if (!standIn.empty()) ctx.view->standIn(dir + outFolder, standIn);
    const int count = static_cast<int>(inputs.size());
    ctx.fileCount = count;
    for (int k = 0; k < count; ++k) {
        ctx.file = k + 1;
        ctx.listedInput = &inputs[k].identity;
        PassReport fileReport;
        if (report) {
            fileReport = *report;
            fileReport.input = inputs[k].name;
            fileReport.output = outputs[k];
            fileReport.file = k + 1;
            fileReport.fileCount = count;
            ctx.report = &fileReport;
        }
        const std::string out =
            standIn.empty() ? dir + outputs[k] : standIn + outputs[k].substr(outFolder.size());
        // A dry run's preview, file by file: the input before the pass, the
        // output once it is kept.
        const bool preview = report && ctx.view && ctx.options.previewLines > 0;
        if (preview)
            fileReport.inputPreview = previewFile(dir + inputs[k].name, ctx.view,
                                                  r.output.inputEncoding, ctx.options.previewLines);
        const auto start = std::chrono::steady_clock::now();
        try {
            pass(ctx, dir + inputs[k].name, out);
        } catch (const ScriptError& e) {
            throw stoppedAt(e, k + 1, count, ctx.view != nullptr);
        }
        if (report) {
            fileReport.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (preview)
                fileReport.outputPreview = previewKeptOutput(*ctx.view, out, fileReport.encoding,
                                                             ctx.options.previewLines);
            ctx.host.recordDone(fileReport);
        }
    }
}

// The merge files a record names: MergeFile, or the files it matches in name
// order when it is a pattern.
std::vector<FileToRead> mergeFiles(const std::string& dir, const std::string& merge,
                                   const FileView* view) {
    if (!isFilePattern(merge)) return {{dir + merge, {}}};
    std::vector<FileToRead> files;
    for (MatchedFile& m : matchFiles(dir, merge, view)) files.push_back({dir + m.name, m.identity});
    return files;
}

// `index` is the record's place in the script table of `count` records;
// `view` is the dry run's, `report` is filled when the front end asks.
// True when the record reported its files itself (a pattern's record).
bool runRecord(std::string_view record, long line, int index, int count, Registers& r,
               RunHost& host, const RunOptions& options, FileView* view, PassReport* report) {
    const KeywordEntry* entry = keywordOf(record);
    if (!entry) return false;
    // Standard output cannot take back what a pass in chunks may abandon.
    RunOptions passOptions = options;
    if (r.OutFile == "-") passOptions.jobs = 1;
    PassContext ctx{host, passOptions, line, std::string(entry->text), index, count};
    ctx.view = view;
    ctx.report = report;
    ctx.output = r.output;
    auto dir = [&host] { return host.processingDirectory(); };
    switch (entry->kind) {
        case Keyword::ValueA: r.ValueA = argumentOf(record); return false;
        case Keyword::ValueB: r.ValueB = argumentOf(record); return false;
        case Keyword::InFile: r.InFile = argumentOf(record); return false;
        case Keyword::OtFile: r.OutFile = argumentOf(record); return false;
        case Keyword::MgFile: r.MergeFile = argumentOf(record); return false;
        case Keyword::OtCode:
            setOutputRegister(record, ctx.keyword, r.OutEncoding, r.output, &setOutEncoding,
                              texts::kOutEncodingValues);
            return false;
        case Keyword::OtLine:
            setOutputRegister(record, ctx.keyword, r.OutLineEnd, r.output, &setOutLineEnd,
                              texts::kOutLineEndValues);
            return false;
        case Keyword::InCode:
            setOutputRegister(record, ctx.keyword, r.InEncoding, r.output, &setInEncoding,
                              texts::kInEncodingValues);
            return false;
        case Keyword::Delete: {
            std::string arg = argumentOf(record);
            if (arg == "-")
                throw ScriptError(ErrorKind::DeleteFailed, texts::kDeleteStandardStream, arg);
            std::vector<std::string> removed;
            deleteMatching(dir() + arg, view, report ? &removed : nullptr, options.keeper);
            if (report) {
                report->input = arg;
                for (auto& name : removed) report->deleted.push_back(folderOf(arg) + name);
            }
            return false;
        }
        case Keyword::MrgDat:
        case Keyword::LinMrg: {
            requireFileName(r.InFile, "InFile", "infile", ctx.keyword);
            requireFileName(r.OutFile, "OutFile", "otfile", ctx.keyword);
            requireFileName(r.MergeFile, "MergeFile", "mgfile", ctx.keyword);
            // Standard input cannot be both: refused before anything is read.
            if (r.InFile == "-" && r.MergeFile == "-" && options.standardStreams &&
                !options.scriptFromStandardInput)
                throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kStandardInputRead, "-");
            if (report) report->merge = r.MergeFile;
            // Every file a pattern matches, or the one file (standard input
            // for "-"), asked for once the input has been read.
            auto mergePaths = [&]() -> std::vector<FileToRead> {
                if (isFilePattern(r.MergeFile)) return mergeFiles(dir(), r.MergeFile, view);
                return {{passFile(r.MergeFile, true, r, host, options), {}}};
            };
            auto merge = [&](PassContext& c, const std::string& in, const std::string& out) {
                if (entry->kind == Keyword::MrgDat)
                    runMerge(c, in, out, mergePaths);
                else
                    runLineMerge(c, in, out, mergePaths);
            };
            if (isFilePattern(r.InFile)) {
                // Standard input is read once: it cannot be merged into each.
                if (r.MergeFile == "-")
                    throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kStandardInputRead, "-");
                std::vector<std::string> names{r.MergeFile};
                if (isFilePattern(r.MergeFile)) {
                    names.clear();
                    for (MatchedFile& m : matchFiles(dir(), r.MergeFile, view))
                        names.push_back(std::move(m.name));
                }
                runEachFile(ctx, r, dir(), report, merge, names);
                return true;
            }
            std::string out = passFile(r.OutFile, false, r, host, options);
            std::string in = passFile(r.InFile, true, r, host, options);
            merge(ctx, in, view ? view->standInPath(out) : out);
            return false;
        }
        case Keyword::RecordPass: {
            requireFileName(r.InFile, "InFile", "infile", ctx.keyword);
            requireFileName(r.OutFile, "OutFile", "otfile", ctx.keyword);
            auto pass = [&](PassContext& c, const std::string& in, const std::string& out) {
                entry->pass(c, in, out, r);
            };
            if (isFilePattern(r.InFile)) {
                runEachFile(ctx, r, dir(), report, pass);
                return true;
            }
            std::string out = passFile(r.OutFile, false, r, host, options);
            std::string in = passFile(r.InFile, true, r, host, options);
            pass(ctx, in, view ? view->standInPath(out) : out);
            return false;
        }
    }
    return false;
}

// Runs a record and tells the host what it did: for processing records and
// "delete" only.
void runAndReport(std::string_view record, long line, int index, int count, Registers& r,
                  RunHost& host, const RunOptions& options, FileView* view) {
    const KeywordEntry* entry = keywordOf(record);
    if (!entry || (entry->kind != Keyword::Delete && entry->kind != Keyword::MrgDat &&
                   entry->kind != Keyword::LinMrg && entry->kind != Keyword::RecordPass)) {
        runRecord(record, line, index, count, r, host, options, view, nullptr);
        return;
    }
    PassReport report;
    report.scriptLine = line;
    report.keyword = std::string(entry->text);
    if (entry->kind != Keyword::Delete) {
        report.input = r.InFile;
        report.output = r.OutFile;
    }
    // The input is read for the preview before the record runs, which may
    // write over it; the output once it is kept.
    const bool preview = view && options.previewLines > 0 && entry->kind != Keyword::Delete;
    if (preview && !r.InFile.empty() && r.InFile != "-" && !isFilePattern(r.InFile))
        report.inputPreview = previewFile(host.processingDirectory() + r.InFile, view,
                                          r.output.inputEncoding, options.previewLines);
    const auto start = std::chrono::steady_clock::now();
    if (runRecord(record, line, index, count, r, host, options, view, &report)) return;
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (preview && r.OutFile != "-")
        report.outputPreview = previewKeptOutput(*view, host.processingDirectory() + r.OutFile,
                                                 report.encoding, options.previewLines);
    host.recordDone(report);
}

}  // namespace

std::span<const std::string_view> scriptKeywords() {
    static const auto names = [] {
        std::array<std::string_view, std::size(kKeywords)> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kKeywords[i].text;
        return out;
    }();
    return names;
}

std::optional<KeywordKind> keywordKind(std::string_view keyword) {
    const KeywordEntry* entry = keyword.size() == 6 ? keywordOf(keyword) : nullptr;
    if (!entry) return std::nullopt;
    switch (entry->kind) {
        case Keyword::ValueA:
        case Keyword::ValueB:
        case Keyword::InFile:
        case Keyword::OtFile:
        case Keyword::MgFile: return KeywordKind::Register;
        case Keyword::OtCode:
        case Keyword::OtLine:
        case Keyword::InCode: return KeywordKind::Parameter;
        case Keyword::Delete:
        case Keyword::MrgDat:
        case Keyword::LinMrg:
        case Keyword::RecordPass: return KeywordKind::Processing;
    }
    return std::nullopt;
}

RunSummary runScript(const Module1& module, RunHost& host) {
    host.showStatus(kStatusRunning);
    RunSummary summary;
    const int count = module.ScriptCount;
    Registers registers;  // empty at the start of every run
    RunOptions options = host.options();
    std::optional<FileView> view;  // a dry run's outputs and deletes
    if (options.dryRun) view.emplace();
    std::optional<FileKeeper> keeper;  // backups and the record for undo
    options.keeper = nullptr;
    if (!options.dryRun && (options.keepUndo || options.backup != BackupMode::None)) {
        keeper.emplace(host.processingDirectory(), options.backup, options.keepUndo,
                       [&host](const std::string& text) { host.warning(text); });
        options.keeper = &*keeper;
    }
    FileView* files = view ? &*view : nullptr;
    for (int i = 1; i <= count; ++i) {
        const std::string& record = module.ScriptLine[i];
        const long line = module.ScriptLineNumber[i];
        try {
            if (options.reportRecords)
                runAndReport(record, line, i, count, registers, host, options, files);
            else
                runRecord(record, line, i, count, registers, host, options, files, nullptr);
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
        if (const KeywordEntry* entry = keywordOf(record))
            if (entry->kind == Keyword::MrgDat || entry->kind == Keyword::RecordPass)
                ++summary.processingRecords;
    }
    host.showStatus(kStatusWaiting);
    return summary;
}

}  // namespace quondel
