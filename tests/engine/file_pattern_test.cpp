// Records whose InFile (or MergeFile) is a pattern: the files matched and
// their order, the output forms, the checks made before any file is read,
// a failure in the middle of the files, the reports and the progress.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/script/script_loader.h"
#include "test_support.h"

using quondel::testing::RecordingHost;
using quondel::testing::runIn;
using quondel::testing::ScratchDir;
using quondel::testing::snapshot;

namespace {

// Keeps the reports and what the progress told of the files.
class FilesHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void progress(const quondel::RunProgress& p) override {
        RecordingHost::progress(p);
        if (onProgress) onProgress(p);
        if (p.fileCount && (files.empty() || files.back().first != p.fileIndex))
            files.emplace_back(p.fileIndex, p.fileCount);
    }
    void recordDone(const quondel::PassReport& r) override { reports.push_back(r); }

    std::function<void(const quondel::RunProgress&)> onProgress;
    std::vector<std::pair<int, int>> files;  // (file, count) as progress told them
    std::vector<quondel::PassReport> reports;
};

std::string runIn(const ScratchDir& dir, const std::string& script) {
    FilesHost host(dir.path());
    return runIn(script, host);
}

void makeFolder(const ScratchDir& dir, const std::string& name) {
    ASSERT_EQ(::mkdir((dir / name).c_str(), 0777), 0) << name;
}

// data/ with a.csv, b.csv, b.txt, and entries a pattern never matches: a
// hidden file, a folder, a link to a regular file.
void fillData(const ScratchDir& dir) {
    makeFolder(dir, "data");
    dir.write("data/a.csv", "A\n");
    dir.write("data/b.csv", "B\n");
    dir.write("data/b.txt", "T\n");
    dir.write("data/.h.csv", "H\n");
    makeFolder(dir, "data/sub.csv");
    ASSERT_EQ(::symlink("a.csv", (dir / "data/link.csv").c_str()), 0);
}

// The files under out/ (path -> content).
std::map<std::string, std::string> outputs(const ScratchDir& dir) {
    std::map<std::string, std::string> out;
    for (auto& [name, content] : snapshot(dir.path()))
        if (name.rfind("out/", 0) == 0) out[name] = content;
    return out;
}

using Files = std::map<std::string, std::string>;

}  // namespace

// Each pattern and OutFile form: the outputs written, or the error, with
// nothing written.
TEST(FilePattern, OutputForms) {
    struct Case {
        std::string infile, otfile;
        Files written;      // under out/
        std::string error;  // a part of the error text; "" for none
    } cases[] = {
        {"data/*.csv", "out/", {{"out/a.csv", "A\n"}, {"out/b.csv", "B\n"}}, ""},
        {"data/*.csv",
         "out/*-utf8.csv",
         {{"out/a-utf8.csv", "A\n"}, {"out/b-utf8.csv", "B\n"}},
         ""},
        {"data/?.csv", "out/", {{"out/a.csv", "A\n"}, {"out/b.csv", "B\n"}}, ""},
        {"data/b.*", "out/b-*", {{"out/b-csv", "B\n"}, {"out/b-txt", "T\n"}}, ""},
        {"data/*", "out/", {{"out/a.csv", "A\n"}, {"out/b.csv", "B\n"}, {"out/b.txt", "T\n"}}, ""},
        {"data/.*", "out/", {{"out/.h.csv", "H\n"}}, ""},
        {"data/?.csv", "out/*.csv", {}, "「/」で終わるフォルダーにしてください"},
        {"data/*.*", "out/*", {}, "「/」で終わるフォルダーにしてください"},
        {"data/*.csv", "out/all.csv", {}, "「*」を一つだけ含む名前にしてください"},
        {"data/*.csv", "out/*-*.csv", {}, "「*」を一つだけ含む名前にしてください"},
        {"data/*.csv", "out/?.csv", {}, "「*」を一つだけ含む名前にしてください"},
        {"data/*.xls", "out/", {}, "ワイルドカードに当てはまるファイルがありません: "},
        {"data/sub*", "out/", {}, "ワイルドカードに当てはまるファイルがありません"},
        {"data/link*", "out/", {}, "ワイルドカードに当てはまるファイルがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.infile + " -> " + c.otfile);
        ScratchDir dir;
        fillData(dir);
        const auto before = snapshot(dir.path());
        const std::string error =
            runIn(dir, "infile " + c.infile + "\notfile " + c.otfile + "\nlincpy\n");
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(outputs(dir), c.written);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

// Outputs that would be one file, or one of the inputs, are refused before
// anything is read: the message names both files and the folders stay as
// they were.
TEST(FilePattern, CollisionsAndInPlaceAreRefusedWithTheFoldersUnchanged) {
    struct Case {
        const char* name;
        std::string otfile;
        std::function<void(const ScratchDir&)> prepare;
        std::string error;
    } cases[] = {
        {"the input folder", "data/", nullptr,
         "出力ファイル「data/a.csv」は入力ファイル「data/a.csv」と同じファイルです"},
        {"the input's own name", "data/*.csv", nullptr,
         "出力ファイル「data/a.csv」は入力ファイル「data/a.csv」と同じファイルです"},
        {"a link to another input", "out/",
         [](const ScratchDir& d) {
             makeFolder(d, "out");
             ASSERT_EQ(::symlink("../data/b.csv", (d / "out/a.csv").c_str()), 0);
         },
         "出力ファイル「out/a.csv」は入力ファイル「data/b.csv」と同じファイルです"},
        {"a hard link to an input", "out/",
         [](const ScratchDir& d) {
             makeFolder(d, "out");
             ASSERT_EQ(::link((d / "data/a.csv").c_str(), (d / "out/b.csv").c_str()), 0);
         },
         "出力ファイル「out/b.csv」は入力ファイル「data/a.csv」と同じファイルです"},
        {"an output folder that is a link to the input folder", "out/",
         [](const ScratchDir& d) { ASSERT_EQ(::symlink("data", (d / "out").c_str()), 0); },
         "出力ファイル「out/a.csv」は入力ファイル「data/a.csv」と同じファイルです"},
        {"two outputs one file", "out/",
         [](const ScratchDir& d) {
             makeFolder(d, "out");
             ASSERT_EQ(::symlink("a.csv", (d / "out/b.csv").c_str()), 0);
         },
         "入力ファイル「data/a.csv」と「data/b.csv」の出力が同じファイル「out/b.csv」になります"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fillData(dir);
        if (c.prepare) c.prepare(dir);
        const auto before = snapshot(dir.path());
        const std::string error =
            runIn(dir, "infile data/*.csv\notfile " + c.otfile + "\nlincpy\n");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find("どのファイルも書き出していません"), std::string::npos) << error;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// With a pattern InFile, a merge file that is one of the outputs, or a
// MergeFile pattern that matches nothing, is found before anything is read.
TEST(FilePattern, MergeFilesAreCheckedBeforeTheFirstFile) {
    struct Case {
        std::string mgfile, error;
    } cases[] = {
        {"out/b.csv", "出力ファイル「out/b.csv」は結合ファイル「out/b.csv」と同じファイルです"},
        {"out/*.csv", "出力ファイル「out/b.csv」は結合ファイル「out/b.csv」と同じファイルです"},
        {"none/*.csv", "ワイルドカードに当てはまるファイルがありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mgfile);
        ScratchDir dir;
        fillData(dir);
        makeFolder(dir, "out");
        makeFolder(dir, "none");
        dir.write("out/b.csv", "old\n");
        const auto before = snapshot(dir.path());
        const std::string error =
            runIn(dir, "infile data/*.csv\nmgfile " + c.mgfile + "\notfile out/\nmrgdat\n");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// An error in the second of three files: the first output is whole, the
// later ones are not written (an old file keeps its content), and the error
// names the file and says where the run stopped.
TEST(FilePattern, AnErrorInTheMiddleFileKeepsTheEarlierOutputsAndNoLaterOne) {
    ScratchDir dir;
    makeFolder(dir, "data");
    makeFolder(dir, "out");
    dir.write("data/1.txt", "one\n");
    dir.write("data/2.txt", "\xEF\xBB\xBFtwo \xFF\n");  // UTF-8 by its mark, with a bad byte
    dir.write("data/3.txt", "three\n");
    dir.write("out/3.txt", "old\n");
    const std::string error = runIn(dir, "infile data/*.txt\notfile out/\notcode cp932\nlincpy\n");
    EXPECT_NE(error.find("3 個のファイルの 2 個目で止まりました。前の 1 個は出力済みです"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("data/2.txt"), std::string::npos) << error;
    EXPECT_EQ(outputs(dir), (Files{{"out/1.txt", "one\n"}, {"out/3.txt", "old\n"}}));
}

// Names with blanks, commas and bytes that are not UTF-8 go through as they
// are, in both forms; the output folder is made, with the umask.
TEST(FilePattern, NamesAreKeptByteForByteAndTheOutputFolderIsMade) {
    const std::string sjis = "\x82\xA0";  // "あ" in CP932: not UTF-8
    for (const std::string otfile : {"out/", "out/*.bak"}) {
        SCOPED_TRACE(otfile);
        ScratchDir dir;
        makeFolder(dir, "data");
        dir.write("data/a b", "1\n");
        dir.write("data/x,y", "2\n");
        dir.write("data/" + sjis, "3\n");
        const std::string suffix = otfile == "out/" ? "" : ".bak";
        const mode_t mask = ::umask(027);
        const std::string error = runIn(dir, "infile data/*\notfile " + otfile + "\nlincpy\n");
        ::umask(mask);
        EXPECT_EQ(error, "");
        EXPECT_EQ(outputs(dir), (Files{{"out/a b" + suffix, "1\n"},
                                       {"out/x,y" + suffix, "2\n"},
                                       {"out/" + sjis + suffix, "3\n"}}));
        struct stat st;
        ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
}

// Only one level of folder is made; a record of one file keeps the error of
// a missing folder.
TEST(FilePattern, MissingFoldersBeyondOneLevelAreErrors) {
    for (const std::string script : {"infile data/*.csv\notfile new/deeper/\nlincpy\n",
                                     "infile data/a.csv\notfile out/a.csv\nlincpy\n"}) {
        SCOPED_TRACE(script);
        ScratchDir dir;
        fillData(dir);
        const auto before = snapshot(dir.path());
        EXPECT_NE(runIn(dir, script).find("フォルダーが見つかりません"), std::string::npos);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// A dry run and a verbose run report each file on its own, with its place
// among the files (and a dry run's preview, its input and output lines); the
// progress counts the files; a dry run writes nothing and makes no folder.
TEST(FilePattern, ReportsAndProgressAreByFile) {
    for (bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        ScratchDir dir;
        fillData(dir);
        dir.write("data/c.csv", "C\nD\n");
        const auto before = snapshot(dir.path());
        FilesHost host(dir.path());
        host.runOptions.reportRecords = true;
        host.runOptions.dryRun = dryRun;
        host.runOptions.previewLines = dryRun ? 5 : 0;
        EXPECT_EQ(runIn("infile data/*.csv\notfile out/*.txt\nlincpy\n", host), "");
        std::vector<std::string> shown;
        for (const auto& r : host.reports) {
            shown.push_back(std::to_string(r.file) + "/" + std::to_string(r.fileCount) + " " +
                            r.input + " " + r.output + " " + std::to_string(r.recordsWritten));
            if (!dryRun) continue;
            EXPECT_EQ(r.inputPreview.lines, r.outputPreview.lines);
            EXPECT_EQ(r.inputPreview.lines.size(), r.recordsWritten);
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"1/3 data/a.csv out/a.txt 1",
                                                   "2/3 data/b.csv out/b.txt 1",
                                                   "3/3 data/c.csv out/c.txt 2"}));
        EXPECT_EQ(host.files, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
        if (dryRun)
            EXPECT_EQ(snapshot(dir.path()), before);
        else
            EXPECT_EQ(outputs(dir).size(), 3u);
    }
}

// A file replaced by a link after the pattern listed it is not read.
TEST(FilePattern, AFileReplacedAfterTheListingIsNotRead) {
    ScratchDir dir;
    fillData(dir);
    dir.write("secret", "secret\n");
    FilesHost host(dir.path());
    host.onProgress = [&](const quondel::RunProgress& p) {
        if (p.fileIndex != 1) return;
        ASSERT_EQ(::unlink((dir / "data/b.csv").c_str()), 0);
        ASSERT_EQ(::symlink("../secret", (dir / "data/b.csv").c_str()), 0);
    };
    const std::string error = runIn("infile data/*.csv\notfile out/\nlincpy\n", host);
    EXPECT_NE(error.find("置き換えられています"), std::string::npos) << error;
    EXPECT_EQ(outputs(dir), (Files{{"out/a.csv", "A\n"}}));
}

// mrgdat and linmrg with a pattern MergeFile merge every file it matches,
// in name order, each read in its own encoding, into the one output; with a
// pattern InFile too, each input gets the merge files.
TEST(FilePattern, MergeFilePatternMergesEveryMatchInNameOrder) {
    for (const std::string keyword : {"mrgdat", "linmrg"}) {
        SCOPED_TRACE(keyword);
        ScratchDir dir;
        makeFolder(dir, "months");
        makeFolder(dir, "heads");
        dir.write("heads/h1.csv", "月 件数\n");
        dir.write("heads/h2.csv", "件数\n");
        dir.write("months/2025-02.csv", "2月 2\n");
        dir.write("months/2025-03.csv", "3月 3\n");
        dir.write("months/2025-01.csv", quondel::testing::convert("UTF-8", "CP932", "1月 1\n"));
        dir.write("months/notes.txt", "x\n");
        EXPECT_EQ(runIn(dir,
                        "infile heads/h1.csv\nmgfile months/*.csv\notfile all.csv\n"
                        "otcode utf-8\n" +
                            keyword + "\n"),
                  "");
        EXPECT_EQ(dir.read("all.csv"), "月 件数\n1月 1\n2月 2\n3月 3\n");
        EXPECT_EQ(runIn(dir,
                        "infile heads/*.csv\nmgfile months/*.csv\notfile out/\n"
                        "otcode utf-8\n" +
                            keyword + "\n"),
                  "");
        EXPECT_EQ(outputs(dir), (Files{{"out/h1.csv", "月 件数\n1月 1\n2月 2\n3月 3\n"},
                                       {"out/h2.csv", "件数\n1月 1\n2月 2\n3月 3\n"}}));
        EXPECT_NE(runIn(dir, "infile heads/h1.csv\nmgfile months/*.xls\notfile all.csv\n" +
                                 keyword + "\n")
                      .find("ワイルドカードに当てはまるファイルがありません"),
                  std::string::npos);
        EXPECT_EQ(dir.read("all.csv"), "月 件数\n1月 1\n2月 2\n3月 3\n");
    }
}
