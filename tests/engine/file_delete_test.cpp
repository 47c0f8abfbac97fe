// "delete": wildcards in the last part, hidden files, folders and links.
#include "engine/files/file_delete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::deleteMatching;
using quondel::ErrorKind;
using quondel::ScriptError;
using quondel::wildcardMatch;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;
using Names = std::vector<std::string>;

// The pattern has to cover the whole name, so "*.txt" rejects "a.txt.bak". A leading dot must be
// matched by a literal dot, brackets stand for themselves, case counts, and "?" takes one
// character rather than one byte, as the three-byte 東 shows.
TEST(WildcardMatch, StarAndQuestionMarkOverCharacters) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".hidden.txt", false},
        {".*", ".hidden.txt", true},
        {"?.csv", "東.csv", true},
        {"?.csv", "ab.csv", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*", "", true},
        {"[ab].txt", "a.txt", false},
        {"[ab].txt", "[ab].txt", true},
        {"*東京*", "住所_東京_2024", true},
        {"A.TXT", "a.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(Delete, RemovesMatchingFilesButNeverFoldersHiddenFilesOrLinkTargets) {
    ScratchDir dir;
    for (const char* n : {"a.txt", "b.txt", "c.csv", ".h.txt", "keep.txt.bak"}) dir.write(n, "x");
    ::mkdir((dir / "sub.txt").c_str(), 0755);
    ::mkdir((dir / "other").c_str(), 0755);
    dir.write("other/target.csv", "precious");
    // The target is relative to the link's own folder. The link's name matches *.txt while its
    // target's does not, so a delete that followed the link would show up as a lost target.csv.
    ASSERT_EQ(::symlink("other/target.csv", (dir / "link.txt").c_str()), 0);

    EXPECT_EQ(runScriptText(dir, "delete *.txt\n"), "");  // the script itself included
    // link.txt is gone as an entry of its own, while the folder sub.txt stays although its name
    // matches.
    EXPECT_EQ(dir.list(), (Names{".h.txt", "c.csv", "keep.txt.bak", "other", "sub.txt"}));
    EXPECT_EQ(dir.read("other/target.csv"), "precious");

    // A second delete of the same pattern finds nothing.
    std::string err = runScriptText(dir, "delete *.bak\ndelete *.bak\n");
    // The first delete takes keep.txt.bak, so this error comes from the second. It gives the full
    // path with the wildcard unexpanded, then the statement as written in the script.
    EXPECT_EQ(err, "ファイルが見つかりません: " + dir.path() + "*.bak (delete *.bak)");

    // A hidden file named in full goes; a folder named in full does not.
    EXPECT_EQ(runScriptText(dir, "delete .h.txt\n"), "");
    EXPECT_FALSE(dir.exists(".h.txt"));
    EXPECT_NE(runScriptText(dir, "delete sub.txt\n"), "");
    EXPECT_TRUE(dir.exists("sub.txt"));
}

TEST(Delete, FoldersBeforeTheLastPartAreLiteralAndWildcardsActOnlyInIt) {
    ScratchDir dir;
    ::mkdir((dir / "d1").c_str(), 0755);
    ::mkdir((dir / "d*").c_str(), 0755);
    dir.write("d1/x.log", "1");
    dir.write("d*/x.log", "2");
    // The result is the number of files deleted. Were "d*" expanded as a wildcard, it would match
    // d1 as well, giving 2 and losing d1/x.log.
    EXPECT_EQ(deleteMatching(dir / "d*/*.log"), 1);
    EXPECT_FALSE(dir.exists("d*/x.log"));
    EXPECT_TRUE(dir.exists("d1/x.log"));
}

TEST(Delete, NothingToDeleteIsFileNotFound) {
    ScratchDir dir;
    // In turn: a path with an empty last part, a wildcard without a match, a missing folder, and a
    // plain name that does not exist.
    for (std::string pattern :
         {dir.path(), dir / "none*", dir / "nofolder/*.txt", dir / "absent"}) {
        try {
            deleteMatching(pattern);
            // Reached only if deleteMatching returns normally, so a silent success counts as a
            // failure.
            ADD_FAILURE() << pattern;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::FileNotFound) << pattern;
        }
    }
    // An empty argument: the processing directory alone names no file.
    EXPECT_NE(runScriptText(dir, "delete \n").find("ファイルが見つかりません"), std::string::npos);
}

TEST(Delete, AFileThatCannotBeDeletedIsNamed) {
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "ro").c_str(), 0755);
    // The file has to be written before the folder loses its write permission. Deleting needs that
    // permission on the folder, not on the file, and mode 0555 still lets the folder be listed, so
    // the pattern matches and only the removal fails.
    dir.write("ro/a.txt", "x");
    ::chmod((dir / "ro").c_str(), 0555);
    // The outcome is returned as text instead of being asserted here, because a test failure
    // recorded in a child process would not reach the parent.
    auto attempt = [&]() -> std::string {
        try {
            deleteMatching(dir / "ro/*.txt");
        } catch (const ScriptError& e) {
            // The path must be the file that failed, not the pattern that was passed in.
            return e.kind() == ErrorKind::DeleteFailed && e.path() == dir / "ro/a.txt"
                       ? "named"
                       : "wrong error: " + std::string(e.what());
        }
        return "no error";
    };
    // Root may delete anything: then the check runs in a child as "nobody".
    if (::geteuid() == 0) {
        auto outcome = quondel::testing::asNobody(attempt);
        // If the check could not be run as another user, the test is skipped with the reason,
        // since root would simply succeed in deleting.
        if (!outcome.ran) GTEST_SKIP() << outcome.text;
        EXPECT_EQ(outcome.text, "named");
    } else {
        EXPECT_EQ(attempt(), "named");
    }
    EXPECT_TRUE(dir.exists("ro/a.txt"));
}
