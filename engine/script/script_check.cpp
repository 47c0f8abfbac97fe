#include "engine/script/script_check.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "engine/encoding/output_choice.h"
#include "engine/encoding/width_forms.h"
#include "engine/files/file_delete.h"
#include "engine/files/file_pattern.h"
#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/script/keyword_registry.h"
#include "engine/script/script_record.h"
#include "engine/text/display_text.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

// The texts of the findings, in one place.
namespace checkTexts {

std::string quoted(std::string_view name) { return "「" + displayText(name) + "」"; }

std::string lookAlike(std::string_view head, bool blanks, bool wide,
                      const std::vector<std::string_view>& keywords) {
    std::string s = quoted(head) + "はキーワードではありません";
    if (blanks && wide)
        s += "（先頭に空白があり、全角の文字で書かれています）";
    else if (blanks)
        s += "（先頭に空白があります）";
    else if (wide)
        s += "（全角の文字で書かれています）";
    s += "。";
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (i) s += "か";
        s += quoted(keywords[i]);
    }
    return s + "ですか？";
}

std::string argumentMissing(std::string_view keyword) {
    return std::string(keyword) + " の" + texts::kArgumentMissing + "（実行はここで止まります）";
}

std::string emptySearchText(std::string_view keyword, bool withValueB) {
    return std::string(keyword) +
           (!withValueB ? " の ValueA が空です（各レコードを、その文字の数だけ書き出します）"
                        : " の ValueA が空です（各レコードを、その文字の数だけ、ValueB を一文字ずつ"
                          "前に入れて書き出します）");
}

std::string separatorNotOneCharacter(std::string_view keyword, std::string_view value) {
    return std::string(keyword) + " の ValueA " + quoted(value) +
           "が一文字ではありません（何も書き出しません）";
}

std::string outputIsInput(std::string_view keyword, std::string_view out, bool merge) {
    return std::string(keyword) + " の出力ファイル" + quoted(out) +
           (merge ? "は結合ファイルと同じです" : "は入力ファイルと同じです") +
           "（実行はここで止まります）";
}

std::string inputMissing(std::string_view keyword, std::string_view in, bool merge) {
    return std::string(keyword) + (merge ? " の結合ファイル" : " の入力ファイル") + quoted(in) +
           "がありません（処理ディレクトリにも、前のレコードの出力にもありません。"
           "実行はここで止まります）";
}

std::string hardLinked(std::string_view keyword, std::string_view out, unsigned long others) {
    return std::string(keyword) + " の出力ファイル" + quoted(out) + "には、ほかに " +
           std::to_string(others) +
           " 個のハードリンクがあります（置き換えると新しいファイルになり、ほかの名前は"
           "古い内容のままです）";
}

std::string nothingToDelete(std::string_view pattern) {
    return "delete " + quoted(pattern) +
           "に当てはまるファイルがありません（実行はここで止まります）";
}

std::string deleteFails(std::string_view pattern, std::string_view why, std::string_view name) {
    return "delete " + quoted(pattern) + "：" + std::string(why) + "：" + displayText(name) +
           "（実行はここで止まります）";
}

std::string deleteRemoves(std::string_view pattern, const std::vector<std::string>& files) {
    std::string s = "delete " + quoted(pattern) + "は " + std::to_string(files.size()) +
                    " 個のファイルを削除します: ";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) s += "、";
        s += displayText(files[i]);
    }
    return s;
}

std::string registerOf(bool merge) { return merge ? " の MergeFile" : " の InFile"; }

std::string patternMatches(std::string_view keyword, bool merge, std::string_view pattern,
                           const std::vector<std::string>& files) {
    std::string s = std::string(keyword) + registerOf(merge) + quoted(pattern) + "に当てはまる" +
                    "ファイルは " + std::to_string(files.size()) + " 個です: ";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) s += "、";
        s += displayText(files[i]);
    }
    return s;
}

std::string patternMatchesNothing(std::string_view keyword, bool merge, std::string_view pattern) {
    return std::string(keyword) + registerOf(merge) + quoted(pattern) +
           "に当てはまるファイルがありません（実行はここで止まります）";
}

std::string stopsHere(std::string_view keyword, const ScriptError& e) {
    const unsigned char first = e.message().empty() ? 0 : e.message()[0];
    std::string s = std::string(keyword) + (first < 0x80 ? " の " : " の") + e.message();
    if (!e.path().empty()) s += "：" + displayText(e.path());
    return s + "（実行はここで止まります）";
}

std::string nothingActs(bool nul) {
    std::string s =
        "処理を行うレコードがありません（ファイルを読み書きするキーワードも delete もないので、"
        "実行しても何も変わりません）";
    if (nul)
        s += "。NUL 文字を含むレコードがあります。文字コードを判別できなかったのかもしれません"
             "（UTF-16 のスクリプトにはバイト順マークが要ります）";
    return s;
}

std::string tooManyRecords(long count) {
    return std::string(texts::kTooManyRecords) + "（全部で " + std::to_string(count) +
           " レコード、" + std::to_string(kMaxScriptRecords + 1) +
           " 番目がこの行です）。このままでは読み込めません";
}

}  // namespace checkTexts

using Registers = ScriptRegisters;

// The first word of a record as a look-alike is judged: what precedes it
// and how it is written, and the word in lower-case ASCII.
struct FirstWord {
    std::size_t end = 0;  // where the word ends in the record
    std::string folded;
    bool blanks = false;  // blanks or ideographic spaces before it
    bool wide = false;    // full-width letters in it
};

// Blanks, tabs and ideographic spaces, then a run of letters, ASCII or
// full-width, in either case.
FirstWord firstWord(std::string_view record) {
    FirstWord w;
    std::size_t i = 0;
    for (;;) {
        if (i < record.size() && (record[i] == ' ' || record[i] == '\t'))
            i += 1;
        else if (record.substr(i, 3) == "\xe3\x80\x80")
            i += 3;
        else
            break;
    }
    w.blanks = i > 0;
    while (i < record.size()) {
        const unsigned char c = static_cast<unsigned char>(record[i]);
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            w.folded += static_cast<char>(c | 0x20);
            i += 1;
            continue;
        }
        // U+FF21 to U+FF3A and U+FF41 to U+FF5A: EF BC A1..BA, EF BD 81..9A.
        if (c != 0xEF || i + 2 >= record.size()) break;
        const unsigned char b = static_cast<unsigned char>(record[i + 1]),
                            t = static_cast<unsigned char>(record[i + 2]);
        if (b == 0xBC && t >= 0xA1 && t <= 0xBA)
            w.folded += static_cast<char>('a' + (t - 0xA1));
        else if (b == 0xBD && t >= 0x81 && t <= 0x9A)
            w.folded += static_cast<char>('a' + (t - 0x81));
        else
            break;
        w.wide = true;
        i += 3;
    }
    w.end = i;
    return w;
}

// At most one edit apart: a letter changed, added or dropped, or two
// neighbours swapped.
bool withinOneEdit(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (i == a.size()) return true;
    if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
    return a.substr(i + 1) == b.substr(i + 1) ||
           (i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
            a.substr(i + 2) == b.substr(i + 2));
}

// English words one edit from a keyword, which a comment may well begin with.
constexpr std::string_view kEnglishWords[] = {
    "deleted", "deletes", "deplete", "encode", "lining", "online", "outline",
    "string",  "strong",  "strung",  "value",  "valued", "values",
};

// The keywords that the first word of a record that is no keyword was
// probably meant to be; empty when it looks like none.
std::vector<std::string_view> meantKeywords(std::string_view record, const FirstWord& w) {
    std::vector<std::string_view> meant;
    if (w.folded.size() < 5 || w.folded.size() > 7 || keywordOf(record)) return meant;
    for (std::string_view english : kEnglishWords)
        if (w.folded == english) return meant;
    for (std::string_view k : scriptKeywords()) {
        if (w.folded == k) return {k};  // written another way, or after blanks
        if (withinOneEdit(w.folded, k)) meant.push_back(k);
    }
    return meant;
}

Finding finding(long line, FindingKind kind, std::string text, bool problem = true) {
    Finding f;
    f.line = line;
    f.kind = kind;
    f.text = std::move(text);
    f.problem = problem;
    return f;
}

// The finding for a script in which no record reads, writes or deletes a
// file, if it is one.
void addNothingActs(const ScriptForCheck& script, std::vector<Finding>& out) {
    bool nul = false;
    for (const ScriptRecord& rec : script.records) {
        const KeywordSpec* k = keywordOf(rec.text);
        if (k && k->kind == KeywordKind::Processing) return;
        nul = nul || rec.text.find('\0') != std::string::npos;
    }
    out.push_back(finding(0, FindingKind::NothingActs, checkTexts::nothingActs(nul)));
}

// The look-alike finding for a record that is no keyword, if it is one.
void addLookAlike(const ScriptRecord& rec, std::vector<Finding>& out) {
    const FirstWord w = firstWord(rec.text);
    auto meant = meantKeywords(rec.text, w);
    if (!meant.empty())
        out.push_back(finding(rec.line, FindingKind::LookAlikeKeyword,
                              checkTexts::lookAlike(std::string_view(rec.text).substr(0, w.end),
                                                    w.blanks, w.wide, meant)));
}

// The files of the processing folder as the records before the current one
// leave them: what is on disk, with what they write and delete laid over it.
// Names are matched as a run matches them (the folder's identity and the last
// name, after symbolic links), and a delete lists and matches the files as a
// dry run's does; the folder is read, never changed.
class FolderState {
public:
    explicit FolderState(std::string dir) : dir_(std::move(dir)) {}

    bool exists(const std::string& name) const {
        FileView::Found f;
        struct stat st;
        if (!find(name, f)) return toCome(name);
        return !f.hidden && (f.written || ::stat(path(name).c_str(), &st) == 0);
    }

    // Whether the name is still the file on disk (not written or deleted by
    // an earlier record), and that file's status when it is there.
    bool onDisk(const std::string& name, struct stat& st) const {
        FileView::Found f;
        return find(name, f) && !f.hidden && !f.written && ::stat(path(name).c_str(), &st) == 0;
    }

    // Whether a run takes the two names for one file: they lead to the same
    // place, whether or not a file is there yet, or to the same file on disk.
    bool same(const std::string& a, const std::string& b) const {
        FileView::Found fa, fb;
        if (!find(a, fa) || !find(b, fb)) return false;
        if (fa.place == fb.place) return true;
        struct stat sa, sb;
        return onDisk(a, sa) && onDisk(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    void written(const std::string& name) {
        FileView::Found f;
        if (find(name, f))
            view_.expect(f.place);
        else  // in a folder a pattern's record makes
            foldersToCome_[folderPart(name)].insert(lastPart(name));
    }

    // Deletes `pattern` from the view: the names removed, as the pattern's
    // folder part followed by the name, sorted. Throws the ScriptError the
    // run would (nothing matches, or a file that cannot be deleted).
    std::vector<std::string> remove(const std::string& pattern) {
        std::vector<std::string> names;
        const std::string folder = folderPart(pattern);
        try {
            deleteMatching(path(pattern), &view_, &names);
        } catch (const ScriptError& e) {
            // The outputs of an earlier record in a folder it makes.
            auto it = foldersToCome_.find(folder);
            if (e.kind() != ErrorKind::FileNotFound || it == foldersToCome_.end()) throw;
            const std::string last = lastPart(pattern);
            for (auto n = it->second.begin(); n != it->second.end();) {
                if (wildcardMatch(last, *n)) {
                    names.push_back(*n);
                    n = it->second.erase(n);
                } else {
                    ++n;
                }
            }
            if (names.empty()) throw;
        }
        for (auto& n : names) n = folder + n;
        return names;
    }

    const std::string& directory() const { return dir_; }

    // The files `pattern` matches now, as the run would list them (with the
    // outputs and deletes of the records before); throws as the run would.
    std::vector<MatchedFile> matches(const std::string& pattern) const {
        try {
            return matchFiles(dir_, pattern, &view_);
        } catch (const ScriptError&) {
            // The outputs of an earlier record in a folder it makes.
            auto it = foldersToCome_.find(folderPart(pattern));
            if (it == foldersToCome_.end()) throw;
            std::vector<MatchedFile> files;
            for (const std::string& name : it->second)
                if (wildcardMatch(lastPart(pattern), name)) files.push_back({it->first + name, {}});
            if (files.empty()) throw;
            return files;
        }
    }

    // Throws the run's error when the outputs are one file or an input.
    void checkOutputs(const std::vector<MatchedFile>& inputs,
                      const std::vector<std::string>& outputs,
                      const std::vector<std::string>& merge) const {
        quondel::checkOutputs(dir_, inputs, outputs, &view_, merge);
    }

private:
    std::string path(const std::string& name) const { return dir_ + name; }

    bool find(const std::string& name, FileView::Found& f) const {
        return name.find('\0') == std::string::npos && view_.lookUp(path(name), f);
    }

    static std::string folderPart(const std::string& name) {
        auto slash = name.rfind('/');
        return slash == std::string::npos ? "" : name.substr(0, slash + 1);
    }
    static std::string lastPart(const std::string& name) {
        return name.substr(folderPart(name).size());
    }
    bool toCome(const std::string& name) const {
        auto it = foldersToCome_.find(folderPart(name));
        return it != foldersToCome_.end() && it->second.count(lastPart(name)) != 0;
    }

    std::string dir_;
    FileView view_;
    // The outputs in folders that do not exist yet, by the folder as the
    // script names it (a run makes them); sorted as a listing is.
    std::map<std::string, std::set<std::string>> foldersToCome_;
};

// The files a pattern matches now (a notice naming them), or the finding
// that it matches none; false then.
bool addMatches(std::string_view keyword, long line, bool merge, const std::string& pattern,
                const FolderState& folder, std::vector<MatchedFile>& files,
                std::vector<Finding>& out) {
    try {
        files = folder.matches(pattern);
    } catch (const ScriptError&) {
        out.push_back(finding(line, FindingKind::PatternMatchesNothing,
                              checkTexts::patternMatchesNothing(keyword, merge, pattern)));
        return false;
    }
    std::vector<std::string> names;
    for (const MatchedFile& f : files) names.push_back(f.name);
    Finding f = finding(line, FindingKind::PatternMatches,
                        checkTexts::patternMatches(keyword, merge, pattern, names), false);
    f.files = std::move(names);
    out.push_back(std::move(f));
    return true;
}

// A processing record whose InFile or MergeFile is a pattern, in the run's
// order: the OutFile's form, the files matched, the outputs worked out.
void checkPatterns(const KeywordSpec& k, long line, const Registers& r, FolderState& folder,
                   std::vector<Finding>& out) {
    const bool merge = k.readsRegister(ScriptRegister::MergeFile);
    const bool mergePattern = merge && isFilePattern(r.MergeFile);
    std::vector<MatchedFile> inputs, merged;
    std::vector<std::string> outputs{r.OutFile};
    if (isFilePattern(r.InFile)) {
        try {
            requireOutputForm(r.InFile, r.OutFile);
        } catch (const ScriptError& e) {
            out.push_back(
                finding(line, FindingKind::OutputFormWrong, checkTexts::stopsHere(k.name, e)));
            return;
        }
        if (merge && r.MergeFile == "-") {
            // Standard input is read once: it cannot be merged into each.
            out.push_back(finding(line, FindingKind::StandardStream, texts::kStandardInputRead));
            return;
        }
        if (!addMatches(k.name, line, false, r.InFile, folder, inputs, out)) return;
        std::vector<std::string> mergeNames;
        if (mergePattern) {
            if (!addMatches(k.name, line, true, r.MergeFile, folder, merged, out)) return;
            for (const MatchedFile& m : merged) mergeNames.push_back(m.name);
        } else if (merge) {
            mergeNames.push_back(r.MergeFile);
            if (!folder.exists(r.MergeFile))
                out.push_back(finding(line, FindingKind::InputMissing,
                                      checkTexts::inputMissing(k.name, r.MergeFile, true)));
        }
        outputs = outputNames(r.InFile, r.OutFile, inputs);
        try {
            folder.checkOutputs(inputs, outputs, mergeNames);
        } catch (const ScriptError& e) {
            out.push_back(
                finding(line, FindingKind::OutputsCollide, checkTexts::stopsHere(k.name, e)));
            return;
        }
    } else {
        // One input, and a MergeFile pattern.
        if (r.InFile != "-" && !folder.exists(r.InFile)) {
            out.push_back(finding(line, FindingKind::InputMissing,
                                  checkTexts::inputMissing(k.name, r.InFile, false)));
        } else if (r.InFile != "-" && r.OutFile != "-" && folder.same(r.InFile, r.OutFile)) {
            out.push_back(finding(line, FindingKind::OutputIsInput,
                                  checkTexts::outputIsInput(k.name, r.OutFile, false)));
            return;
        }
        if (!addMatches(k.name, line, true, r.MergeFile, folder, merged, out)) return;
        for (const MatchedFile& m : merged)
            if (r.OutFile != "-" && folder.same(m.name, r.OutFile)) {
                out.push_back(finding(line, FindingKind::OutputIsInput,
                                      checkTexts::outputIsInput(k.name, r.OutFile, true)));
                return;
            }
    }
    for (const std::string& o : outputs)
        if (o != "-") folder.written(o);
}

void checkProcessing(const KeywordSpec& k, long line, const Registers& r, FolderState& folder,
                     std::vector<Finding>& out) {
    const bool merge = k.readsRegister(ScriptRegister::MergeFile);
    bool empty = false;
    for (ScriptRegister file :
         {ScriptRegister::InFile, ScriptRegister::OutFile, ScriptRegister::MergeFile}) {
        if (!k.readsRegister(file) || !r[file].empty()) continue;
        out.push_back(finding(
            line, FindingKind::RegisterEmpty,
            texts::registerEmpty(registerName(file), std::string(setterOf(file)->name).c_str(),
                                 std::string(k.name))));
        empty = true;
    }

    if ((k.valueA == ValueAUse::EachCharacter || k.valueA == ValueAUse::EachCharacterAndB) &&
        r.ValueA.empty())
        out.push_back(
            finding(line, FindingKind::EmptySearchText,
                    checkTexts::emptySearchText(k.name, k.valueA == ValueAUse::EachCharacterAndB)));
    if (k.valueA == ValueAUse::SearchText && r.ValueA.empty()) {
        out.push_back(finding(line, FindingKind::EmptySearchText,
                              texts::searchTextEmpty(std::string(k.name))));
        empty = true;  // the run stops there
    }
    std::vector<width::Form> forms;
    std::string badForm;
    if (k.valueA == ValueAUse::WidthForms && !width::parseForms(r.ValueA, forms, badForm)) {
        out.push_back(finding(line, FindingKind::UnknownValue,
                              texts::widthForms(std::string(k.name), badForm)));
        empty = true;  // the run stops there
    }
    if (k.valueA == ValueAUse::OneCharacter && utf8::countCodePoints(r.ValueA) != 1)
        out.push_back(finding(line, FindingKind::SeparatorNotOneCharacter,
                              checkTexts::separatorNotOneCharacter(k.name, r.ValueA)));
    if (empty) return;
    if (isFilePattern(r.InFile) || (merge && isFilePattern(r.MergeFile))) {
        checkPatterns(k, line, r, folder, out);
        return;
    }

    // In the run's order: the input is opened, then the output, then the
    // merge file is compared with the output; each of these stops the run.
    // Standard input and output ("-") are no files of the folder.
    auto stream = [](const std::string& name) { return name == "-"; };
    const bool inputThere = stream(r.InFile) || folder.exists(r.InFile);
    if (!inputThere)
        out.push_back(finding(line, FindingKind::InputMissing,
                              checkTexts::inputMissing(k.name, r.InFile, false)));
    else if (!stream(r.InFile) && !stream(r.OutFile) && folder.same(r.InFile, r.OutFile)) {
        out.push_back(finding(line, FindingKind::OutputIsInput,
                              checkTexts::outputIsInput(k.name, r.OutFile, false)));
        return;
    }
    if (merge && !stream(r.MergeFile) && !stream(r.OutFile) &&
        folder.same(r.MergeFile, r.OutFile)) {
        out.push_back(finding(line, FindingKind::OutputIsInput,
                              checkTexts::outputIsInput(k.name, r.OutFile, true)));
        return;
    }
    if (merge && !stream(r.MergeFile) &&
        (stream(r.InFile) || !folder.same(r.MergeFile, r.InFile)) && !folder.exists(r.MergeFile))
        out.push_back(finding(line, FindingKind::InputMissing,
                              checkTexts::inputMissing(k.name, r.MergeFile, true)));
    if (r.OutFile == "-") return;
    struct stat st;
    if (folder.onDisk(r.OutFile, st) && S_ISREG(st.st_mode) && st.st_nlink > 1)
        out.push_back(finding(line, FindingKind::HardLinkedOutput,
                              checkTexts::hardLinked(k.name, r.OutFile,
                                                     static_cast<unsigned long>(st.st_nlink - 1))));
    folder.written(r.OutFile);
}

}  // namespace

std::string Finding::shown() const {
    if (line == 0) return text;
    std::string s = std::to_string(line) + " 行目";
    if (text.compare(0, 3, "「") != 0) s += ' ';
    return s + text;
}

bool ScriptCheck::hasProblems() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.problem; });
}

namespace {

ScriptForCheck readRecords(const InputFile& file, std::optional<Encoding> named,
                           std::size_t maxRecordBytes) {
    const std::size_t block = blockSizeFor(file, kDefaultBlockBytes);
    DecodingReader source(file, block, false, false, named);
    RecordReader reader(source, block, maxRecordBytes);
    ScriptForCheck script;
    std::string_view rec;
    while (reader.next(rec)) {
        ++script.recordCount;
        if (script.records.size() < kMaxScriptRecords)
            script.records.push_back({reader.recordLine(), std::string(rec)});
        else if (!script.firstExcessLine)
            script.firstExcessLine = reader.recordLine();
    }
    return script;
}

}  // namespace

ScriptForCheck readScriptForCheck(const std::string& path, std::size_t maxRecordBytes) {
    return readRecords(InputFile(path), std::nullopt, maxRecordBytes);
}

ScriptForCheck scriptForCheckOfText(std::string_view text, std::size_t maxRecordBytes) {
    // The text goes through the file reader itself, from a file in memory
    // that no other process can name, so that no second splitter of records
    // can come to differ from it.
    const int fd = ::memfd_create("quondel-script", MFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
        done += static_cast<std::size_t>(n);
    }
    return readRecords(InputFile("/proc/self/fd/" + std::to_string(fd)), Encoding::Utf8,
                       maxRecordBytes);
}

ScriptForCheck scriptOf(const LoadedScript& module) {
    ScriptForCheck script;
    for (int i = 1; i <= module.ScriptCount; ++i)
        script.records.push_back({module.ScriptLineNumber[i], module.ScriptLine[i]});
    script.recordCount = module.ScriptCount;
    return script;
}

std::vector<Finding> lookAlikeKeywords(const ScriptForCheck& script) {
    std::vector<Finding> out;
    for (const ScriptRecord& rec : script.records) addLookAlike(rec, out);
    return out;
}

std::vector<Finding> runWarnings(const ScriptForCheck& script) {
    std::vector<Finding> out = lookAlikeKeywords(script);
    addNothingActs(script, out);
    return out;
}

ScriptCheck checkScript(const ScriptForCheck& script, const std::string& processingDirectory) {
    ScriptCheck check;
    Registers r;
    OutputChoice output;
    FolderState folder(processingDirectory);
    int standardInputReads = 0;
    auto& out = check.findings;
    for (const ScriptRecord& rec : script.records) {
        const KeywordSpec* k = keywordOf(rec.text);
        if (!k) {
            addLookAlike(rec, out);
            continue;
        }
        CheckedRecord checked;
        checked.line = rec.line;
        checked.keyword = std::string(k->name);
        const bool takesArgument = k->argument == KeywordArgument::Required;
        if (takesArgument) {
            checked.hasArgument = recordArgument(rec.text, checked.argument);
            if (!checked.hasArgument)
                out.push_back(finding(rec.line, FindingKind::ArgumentMissing,
                                      checkTexts::argumentMissing(k->name)));
        }
        if (k->argument ==
            KeywordArgument::Optional)  // the keyword alone: the output follows the input
            checked.hasArgument = recordArgument(rec.text, checked.argument);
        check.records.push_back(checked);
        if (takesArgument && !checked.hasArgument) continue;
        switch (k->pass) {
            case KeywordPass::None:
                if (k->kind == KeywordKind::Register)
                    r[k->sets] = checked.argument;
                else if (!k->setOutput(checked.argument, output))
                    out.push_back(finding(
                        rec.line, FindingKind::UnknownValue,
                        texts::unknownValue(std::string(k->name), checked.argument, k->accepted) +
                            "（実行はここで止まります）"));
                break;
            case KeywordPass::Delete: {
                if (checked.argument == "-") {
                    out.push_back(finding(rec.line, FindingKind::StandardStream,
                                          texts::kDeleteStandardStream));
                    break;
                }
                std::vector<std::string> files;
                try {
                    files = folder.remove(checked.argument);
                } catch (const ScriptError& e) {
                    if (e.kind() != ErrorKind::DeleteFailed)
                        out.push_back(finding(rec.line, FindingKind::NothingToDelete,
                                              checkTexts::nothingToDelete(checked.argument)));
                    else
                        out.push_back(
                            finding(rec.line, FindingKind::DeleteFails,
                                    checkTexts::deleteFails(
                                        checked.argument, e.message(),
                                        e.path().substr(std::min(e.path().size(),
                                                                 folder.directory().size())))));
                    break;
                }
                Finding f = finding(rec.line, FindingKind::DeleteRemoves,
                                    checkTexts::deleteRemoves(checked.argument, files), false);
                f.files = files;
                out.push_back(std::move(f));
                break;
            }
            default:
                // Standard input is read once in a run.
                for (const std::string* name :
                     {&r.InFile,
                      k->readsRegister(ScriptRegister::MergeFile) ? &r.MergeFile : nullptr})
                    if (name && *name == "-" && ++standardInputReads >= 2)
                        out.push_back(finding(rec.line, FindingKind::StandardStream,
                                              texts::kStandardInputRead));
                checkProcessing(*k, rec.line, r, folder, out);
                break;
        }
    }
    if (script.firstExcessLine)
        out.push_back(finding(script.firstExcessLine, FindingKind::TooManyRecords,
                              checkTexts::tooManyRecords(script.recordCount)));
    addNothingActs(script, out);
    return check;
}

}  // namespace quondel
