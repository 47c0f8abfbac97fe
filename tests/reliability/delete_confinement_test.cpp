// "delete" with real files: links to folders and dangling links, no reach
// below the last path part, no hidden file through a wildcard, and no reach
// outside the folder when it is swapped for a link during the delete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/files/file_delete.h"
#include "test_support.h"

using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;
using quondel::testing::snapshot;
using Names = std::vector<std::string>;

namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

TEST(DeleteConfinement, ALinkIsDeletedItselfAndNeverWhatItPointsTo) {
    struct Case {
        const char* pattern;
        Names left;  // in the folder afterwards
    } cases[] = {
        {"folderlink", {"file.txt", "filelink", "real", "script.txt"}},
        {"folder*", {"file.txt", "filelink", "real", "script.txt"}},
        {"filelink", {"file.txt", "folderlink", "real", "script.txt"}},
        {"*link", {"file.txt", "real", "script.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        ScratchDir dir;
        ::mkdir((dir / "real").c_str(), 0755);
        dir.write("real/kept.txt", "inside\n");
        dir.write("file.txt", "target\n");
        ASSERT_EQ(::symlink("real", (dir / "folderlink").c_str()), 0);
        ASSERT_EQ(::symlink("file.txt", (dir / "filelink").c_str()), 0);
        EXPECT_EQ(runScriptText(dir, std::string("delete ") + c.pattern + "\n"), "");
        EXPECT_EQ(dir.list(), c.left);
        EXPECT_EQ(dir.read("real/kept.txt"), "inside\n");
        EXPECT_EQ(dir.read("file.txt"), "target\n");
    }
}

TEST(DeleteConfinement, ADanglingLinkMatchesAndATrailingSlashNamesNoFile) {
    ScratchDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    dir.write("real/kept.txt", "inside\n");
    ASSERT_EQ(::symlink("missing.txt", (dir / "dangling.lnk").c_str()), 0);
    ASSERT_EQ(::symlink("real", (dir / "folder.lnk").c_str()), 0);
    EXPECT_NE(runScriptText(dir, "delete folder.lnk/\n").find("ファイルが見つかりません"),
              std::string::npos);
    EXPECT_TRUE(isLink(dir / "folder.lnk"));
    EXPECT_EQ(runScriptText(dir, "delete dangling*\n"), "");
    EXPECT_FALSE(dir.exists("dangling.lnk"));
    EXPECT_EQ(dir.read("real/kept.txt"), "inside\n");
}

TEST(DeleteConfinement, OnlyTheLastPathPartMatchesAndNothingBelowIt) {
    ScratchDir dir;
    for (const char* f : {"a", "b"}) ::mkdir((dir / f).c_str(), 0755);
    ::mkdir((dir / "a/deeper").c_str(), 0755);
    for (const char* f : {"top.txt", "a/x.txt", "a/deeper/y.txt", "b/x.txt"}) dir.write(f, "x");

    // A wildcard in a folder part is a literal "*": there is no such folder.
    EXPECT_NE(runScriptText(dir, "delete */x.txt\n").find("ファイルが見つかりません"),
              std::string::npos);
    EXPECT_TRUE(dir.exists("a/x.txt"));
    EXPECT_TRUE(dir.exists("b/x.txt"));

    // "*" in a folder takes its files, never a folder or what is inside one.
    EXPECT_EQ(runScriptText(dir, "delete a/*\n"), "");
    EXPECT_FALSE(dir.exists("a/x.txt"));
    EXPECT_TRUE(dir.exists("a/deeper/y.txt"));
    EXPECT_TRUE(dir.exists("b/x.txt"));
    EXPECT_TRUE(dir.exists("top.txt"));
}

TEST(DeleteConfinement, WildcardsNeverReachHiddenFiles) {
    for (const char* pattern : {"*", "?*", "*h*", "?h.txt", "*.txt", "*txt"}) {
        SCOPED_TRACE(pattern);
        ScratchDir dir;
        dir.write(".h.txt", "hidden\n");
        dir.write("h.txt", "plain\n");
        dir.write("xh.txt", "plain\n");
        EXPECT_EQ(runScriptText(dir, std::string("delete ") + pattern + "\n"), "");
        EXPECT_EQ(dir.read(".h.txt"), "hidden\n");
    }
    // A pattern that itself starts with "." does reach them, and leaves the
    // folder and its parent alone.
    ScratchDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    dir.write("sub/.h.txt", "hidden\n");
    dir.write("sub/.h2", "hidden\n");
    dir.write("sub/visible", "x\n");
    EXPECT_EQ(runScriptText(dir, "delete sub/.*\n"), "");
    EXPECT_EQ(dir.list(), (Names{"script.txt", "sub"}));
    EXPECT_TRUE(dir.exists("sub/visible"));
    EXPECT_FALSE(dir.exists("sub/.h.txt"));
    EXPECT_FALSE(dir.exists("sub/.h2"));
}

TEST(DeleteConfinement, AFolderSwappedForALinkWhileDeletingLosesNothingOutsideIt) {
    // Between choosing the files and removing them, someone who may write in
    // the processing folder moves "sub" away and puts a link to "other" in
    // its place. The run removes only in the folder it listed.
    struct Case {
        const char* pattern;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"sub/*.txt",
         {{"other", "<folder>"},
          {"other/a.txt", "theirs"},
          {"other/b.txt", "theirs"},
          {"script.txt", "delete sub/*.txt\n"},
          {"sub", "-> other"},
          {"sub.moved", "<folder>"}}},
        {"sub/a.txt",
         {{"other", "<folder>"},
          {"other/a.txt", "theirs"},
          {"other/b.txt", "theirs"},
          {"script.txt", "delete sub/a.txt\n"},
          {"sub", "-> other"},
          {"sub.moved", "<folder>"},
          {"sub.moved/b.txt", "mine"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        ScratchDir dir;
        for (const char* f : {"sub", "other"}) ::mkdir((dir / f).c_str(), 0755);
        for (const char* f : {"sub/a.txt", "sub/b.txt"}) dir.write(f, "mine");
        for (const char* f : {"other/a.txt", "other/b.txt"}) dir.write(f, "theirs");
        int swaps = 0;
        quondel::deleteChosenHook = [&] {
            if (swaps++ > 0) return;
            ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "sub.moved").c_str()), 0);
            ASSERT_EQ(::symlink("other", (dir / "sub").c_str()), 0);
        };
        std::string err = runScriptText(dir, std::string("delete ") + c.pattern + "\n");
        quondel::deleteChosenHook = nullptr;
        EXPECT_EQ(err, "");
        EXPECT_EQ(swaps, 1);
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

TEST(DeleteConfinement, AFolderLinkNamedInThePatternIsFollowed) {
    ScratchDir dir;
    ::mkdir((dir / "real").c_str(), 0755);
    dir.write("real/a.txt", "x");
    dir.write("real/b.csv", "x");
    ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
    EXPECT_EQ(runScriptText(dir, "delete link/*.txt\n"), "");
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{"link", "-> real"},
                                                  {"real", "<folder>"},
                                                  {"real/b.csv", "x"},
                                                  {"script.txt", "delete link/*.txt\n"}}));
}
