#include "script_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>

#include "decoding_reader.h"
#include "display_text.h"
#include "error_texts.h"
#include "file_delete.h"
#include "input_file.h"
#include "output_choice.h"
#include "record_reader.h"
#include "script_record.h"
#include "utf8.h"
#include "width_forms.h"

namespace quondel {

namespace {

// The texts of the findings, in one place.
namespace checkTexts {

std::string quoted(std::string_view name) { return "「" + displayText(name) + "」"; }

std::string lookAlike(std::string_view head, const std::vector<std::string_view>& keywords) {
    std::string s = quoted(head) + "はキーワードではありません。";
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (i) s += "か";
        s += quoted(keywords[i]);
    }
    return s + "ですか？";
}

std::string argumentMissing(std::string_view keyword) {
    return std::string(keyword) + " の" + texts::kArgumentMissing + "（実行はここで止まります）";
}

std::string emptySearchText(std::string_view keyword) {
    return std::string(keyword) +
           (keyword == "strsrc"
                ? " の ValueA が空です（各レコードを、その文字の数だけ書き出します）"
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

std::string deleteRemoves(std::string_view pattern, const std::vector<std::string>& files) {
    std::string s = "delete " + quoted(pattern) + "は " + std::to_string(files.size()) +
                    " 個のファイルを削除します: ";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) s += "、";
        s += displayText(files[i]);
    }
    return s;
}

std::string tooManyRecords(long count) {
    return std::string(texts::kTooManyRecords) + "（全部で " + std::to_string(count) +
           " レコード、" + std::to_string(kMaxScriptRecords + 1) +
           " 番目がこの行です）。このままでは読み込めません";
}

}  // namespace checkTexts

struct Registers {
    std::string ValueA, ValueB, InFile, OutFile, MergeFile;
};

enum class Kind {
    Parameter,
    Output,  // otcode, otline: a value checked when it is set
    Delete,
    Search,
    Replace,
    Separator,
    Affix,
    Merge,
    LineSearch,  // a whole-line keyword that searches for ValueA (linsrc, lincng)
    LineCopy,
    LineWidth,  // linwid: the forms of ValueA
};

struct KeywordInfo {
    std::string_view text;
    Kind kind;
    std::string* (*reg)(Registers&) = nullptr;  // for Kind::Parameter
    // For Kind::Output: takes the value, and the values it accepts.
    bool (*set)(std::string_view, OutputChoice&) = nullptr;
    const char* accepted = nullptr;
};

// The keywords a run knows, and the register each parameter keyword sets.
const KeywordInfo kKeywords[] = {
    {"valuea", Kind::Parameter, [](Registers& r) { return &r.ValueA; }},
    {"valueb", Kind::Parameter, [](Registers& r) { return &r.ValueB; }},
    {"infile", Kind::Parameter, [](Registers& r) { return &r.InFile; }},
    {"otfile", Kind::Parameter, [](Registers& r) { return &r.OutFile; }},
    {"mgfile", Kind::Parameter, [](Registers& r) { return &r.MergeFile; }},
    {"otcode", Kind::Output, nullptr, &setOutEncoding, texts::kOutEncodingValues},
    {"otline", Kind::Output, nullptr, &setOutLineEnd, texts::kOutLineEndValues},
    {"delete", Kind::Delete},
    {"strsrc", Kind::Search},
    {"strcng", Kind::Replace},
    {"endsep", Kind::Separator},
    {"chrsep", Kind::Separator},
    {"mrgdat", Kind::Merge},
    {"strpls", Kind::Affix},
    {"linsrc", Kind::LineSearch},
    {"lincng", Kind::LineSearch},
    {"lincpy", Kind::LineCopy},
    {"linwid", Kind::LineWidth},
};

const KeywordInfo* keywordOf(std::string_view record) {
    if (record.size() < 6) return nullptr;
    std::string_view head = record.substr(0, 6);
    for (const KeywordInfo& k : kKeywords)
        if (head == k.text) return &k;
    return nullptr;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// One letter changed, or two neighbouring letters swapped.
bool oneEditApart(std::string_view a, std::string_view b) {
    std::size_t diff[3], n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            if (n == 2) return false;
            diff[n++] = i;
        }
    if (n == 1) return true;
    return n == 2 && diff[1] == diff[0] + 1 && a[diff[0]] == b[diff[1]] && a[diff[1]] == b[diff[0]];
}

// The keywords that the first six characters of `record` were probably meant
// to be; empty when they are a keyword or look like none.
std::vector<std::string_view> meantKeywords(std::string_view record) {
    std::vector<std::string_view> meant;
    if (record.size() < 6 || keywordOf(record)) return meant;
    std::string head(record.substr(0, 6));
    bool upper = false;
    for (char& c : head) {
        if (isUpper(c)) {
            upper = true;
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!isLower(c)) {
            return meant;
        }
    }
    for (const KeywordInfo& k : kKeywords)
        if (upper ? head == k.text : oneEditApart(head, k.text)) meant.push_back(k.text);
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

// The files of the processing folder as the records before the current one
// leave them: what is on disk, with what they write and delete laid over it.
class FolderState {
public:
    explicit FolderState(std::string dir) : dir_(std::move(dir)) {}

    bool exists(const std::string& name) const {
        auto it = changed_.find(name);
        if (it != changed_.end()) return it->second;
        struct stat st;
        return name.find('\0') == std::string::npos && ::stat(path(name).c_str(), &st) == 0;
    }

    // Whether the name is still the file on disk (not written or deleted by
    // an earlier record), and that file's status when it is there.
    bool onDisk(const std::string& name, struct stat& st) const {
        return !changed_.count(name) && name.find('\0') == std::string::npos &&
               ::stat(path(name).c_str(), &st) == 0;
    }

    void written(const std::string& name) { changed_[name] = true; }

    // The names a delete of `pattern` removes at this point, sorted, as the
    // pattern's folder part followed by the name; the folder is listed, never
    // changed.
    std::vector<std::string> matching(const std::string& pattern) const {
        std::vector<std::string> out;
        if (pattern.find('\0') != std::string::npos) return out;
        auto slash = pattern.rfind('/');
        std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
        std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
        if (last.empty()) return out;
        const bool wild = last.find_first_of("*?") != std::string::npos;
        auto take = [&](const std::string& name) {
            if (wild ? wildcardMatch(last, name) : name == last) out.push_back(folder + name);
        };
        const std::string listed = path(folder);
        int fd = ::open(listed.empty() ? "." : listed.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (DIR* d = fd < 0 ? nullptr : ::fdopendir(fd)) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                struct stat st;
                if (name == "." || name == ".." || changed_.count(folder + name)) continue;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISDIR(st.st_mode))
                    take(name);
            }
            ::closedir(d);
        } else if (fd >= 0) {
            ::close(fd);
        }
        for (const auto& [name, present] : changed_) {
            if (!present || name.compare(0, folder.size(), folder) != 0) continue;
            std::string rest = name.substr(folder.size());
            if (!rest.empty() && rest.find('/') == std::string::npos) take(rest);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    void deleted(const std::vector<std::string>& names) {
        for (const auto& n : names) changed_[n] = false;
    }

private:
    std::string path(const std::string& name) const { return dir_ + name; }

    std::string dir_;
    std::map<std::string, bool> changed_;  // name -> there after the earlier records
};

void checkProcessing(const KeywordInfo& k, long line, const Registers& r, FolderState& folder,
                     std::vector<Finding>& out) {
    const bool merge = k.kind == Kind::Merge;
    bool empty = false;
    auto require = [&](const std::string& value, const char* name, const char* setter) {
        if (!value.empty()) return;
        out.push_back(finding(line, FindingKind::RegisterEmpty,
                              texts::registerEmpty(name, setter, std::string(k.text))));
        empty = true;
    };
    require(r.InFile, "InFile", "infile");
    require(r.OutFile, "OutFile", "otfile");
    if (merge) require(r.MergeFile, "MergeFile", "mgfile");

    if ((k.kind == Kind::Search || k.kind == Kind::Replace) && r.ValueA.empty())
        out.push_back(
            finding(line, FindingKind::EmptySearchText, checkTexts::emptySearchText(k.text)));
    if (k.kind == Kind::LineSearch && r.ValueA.empty()) {
        out.push_back(finding(line, FindingKind::EmptySearchText,
                              texts::searchTextEmpty(std::string(k.text))));
        empty = true;  // the run stops there
    }
    std::vector<width::Form> forms;
    std::string badForm;
    if (k.kind == Kind::LineWidth && !width::parseForms(r.ValueA, forms, badForm)) {
        out.push_back(finding(line, FindingKind::UnknownValue,
                              texts::widthForms(std::string(k.text), badForm)));
        empty = true;  // the run stops there
    }
    if (k.kind == Kind::Separator && utf8::countCodePoints(r.ValueA) != 1)
        out.push_back(finding(line, FindingKind::SeparatorNotOneCharacter,
                              checkTexts::separatorNotOneCharacter(k.text, r.ValueA)));
    if (empty) return;

    // The same file under two names is caught when both are the files on disk.
    auto same = [&folder](const std::string& a, const std::string& b) {
        struct stat sa, sb;
        return a == b || (folder.onDisk(a, sa) && folder.onDisk(b, sb) && sa.st_dev == sb.st_dev &&
                          sa.st_ino == sb.st_ino);
    };
    // The run stops there; nothing else about the record matters.
    if (same(r.InFile, r.OutFile) || (merge && same(r.MergeFile, r.OutFile))) {
        out.push_back(
            finding(line, FindingKind::OutputIsInput,
                    checkTexts::outputIsInput(k.text, r.OutFile, !same(r.InFile, r.OutFile))));
        return;
    }
    if (!folder.exists(r.InFile))
        out.push_back(finding(line, FindingKind::InputMissing,
                              checkTexts::inputMissing(k.text, r.InFile, false)));
    if (merge && r.MergeFile != r.InFile && !folder.exists(r.MergeFile))
        out.push_back(finding(line, FindingKind::InputMissing,
                              checkTexts::inputMissing(k.text, r.MergeFile, true)));
    struct stat st;
    if (folder.onDisk(r.OutFile, st) && S_ISREG(st.st_mode) && st.st_nlink > 1)
        out.push_back(finding(line, FindingKind::HardLinkedOutput,
                              checkTexts::hardLinked(k.text, r.OutFile,
                                                     static_cast<unsigned long>(st.st_nlink - 1))));
    folder.written(r.OutFile);
}

}  // namespace

std::string Finding::shown() const {
    std::string s = std::to_string(line) + " 行目";
    if (text.compare(0, 3, "「") != 0) s += ' ';
    return s + text;
}

bool ScriptCheck::hasProblems() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.problem; });
}

ScriptForCheck readScriptForCheck(const std::string& path, std::size_t maxRecordBytes) {
    InputFile file(path);
    const std::size_t block = blockSizeFor(file, kDefaultBlockBytes);
    DecodingReader source(file, block);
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

ScriptForCheck scriptOf(const Module1& module) {
    ScriptForCheck script;
    for (int i = 1; i <= module.ScriptCount; ++i)
        script.records.push_back({module.ScriptLineNumber[i], module.ScriptLine[i]});
    script.recordCount = module.ScriptCount;
    return script;
}

std::vector<Finding> lookAlikeKeywords(const ScriptForCheck& script) {
    std::vector<Finding> out;
    for (const ScriptRecord& rec : script.records) {
        auto meant = meantKeywords(rec.text);
        if (!meant.empty())
            out.push_back(finding(rec.line, FindingKind::LookAlikeKeyword,
                                  checkTexts::lookAlike(rec.text.substr(0, 6), meant)));
    }
    return out;
}

ScriptCheck checkScript(const ScriptForCheck& script, const std::string& processingDirectory) {
    ScriptCheck check;
    Registers r;
    OutputChoice output;
    FolderState folder(processingDirectory);
    auto& out = check.findings;
    for (const ScriptRecord& rec : script.records) {
        const KeywordInfo* k = keywordOf(rec.text);
        if (!k) {
            auto meant = meantKeywords(rec.text);
            if (!meant.empty())
                out.push_back(finding(rec.line, FindingKind::LookAlikeKeyword,
                                      checkTexts::lookAlike(rec.text.substr(0, 6), meant)));
            continue;
        }
        CheckedRecord checked;
        checked.line = rec.line;
        checked.keyword = std::string(k->text);
        const bool takesArgument = k->kind == Kind::Parameter || k->kind == Kind::Delete;
        if (takesArgument) {
            checked.hasArgument = recordArgument(rec.text, checked.argument);
            if (!checked.hasArgument)
                out.push_back(finding(rec.line, FindingKind::ArgumentMissing,
                                      checkTexts::argumentMissing(k->text)));
        }
        if (k->kind == Kind::Output)  // the keyword alone: the output follows the input
            checked.hasArgument = recordArgument(rec.text, checked.argument);
        check.records.push_back(checked);
        if (takesArgument && !checked.hasArgument) continue;
        switch (k->kind) {
            case Kind::Parameter: *k->reg(r) = checked.argument; break;
            case Kind::Output:
                if (!k->set(checked.argument, output))
                    out.push_back(finding(
                        rec.line, FindingKind::UnknownValue,
                        texts::unknownValue(std::string(k->text), checked.argument, k->accepted) +
                            "（実行はここで止まります）"));
                break;
            case Kind::Delete: {
                auto files = folder.matching(checked.argument);
                if (files.empty()) {
                    out.push_back(finding(rec.line, FindingKind::NothingToDelete,
                                          checkTexts::nothingToDelete(checked.argument)));
                } else {
                    Finding f = finding(rec.line, FindingKind::DeleteRemoves,
                                        checkTexts::deleteRemoves(checked.argument, files), false);
                    f.files = files;
                    out.push_back(std::move(f));
                    folder.deleted(files);
                }
                break;
            }
            default: checkProcessing(*k, rec.line, r, folder, out); break;
        }
    }
    if (script.firstExcessLine)
        out.push_back(finding(script.firstExcessLine, FindingKind::TooManyRecords,
                              checkTexts::tooManyRecords(script.recordCount)));
    return check;
}

}  // namespace quondel
