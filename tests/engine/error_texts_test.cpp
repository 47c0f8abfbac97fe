// The texts of system errors: every error the system may give on a path
// reads as words, never as a bare number.
#include "engine/text/error_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using quondel::texts::withErrno;

// Rows with words pin the whole message, while rows with "" only require that the code avoids the
// fallback text, so their wording can change freely. EACCES and EPERM expect the same text, so
// codes may share words.
TEST(ErrorTexts, EverySystemErrorOnAPathHasItsOwnWords) {
    const struct {
        int err;
        const char* words;  // "" where any words of its own do
    } cases[] = {
        {ELOOP, "シンボリックリンクが循環しているか、たどる数が多すぎます"},
        {ENAMETOOLONG, "名前が長すぎます"},
        {EROFS, "読み取り専用のファイルシステムです"},
        {ETXTBSY, "実行中のプログラムのファイルです"},
        {ENOSPC, "ディスクの空き容量が足りません"},
        {EACCES, "権限がありません"},
        {EPERM, "権限がありません"},
        {EMFILE, "このプログラムが開いているファイルが多すぎます"},
        {ENFILE, "システム全体で開いているファイルが多すぎます"},
        {EMLINK, ""},
        {ENOTDIR, ""},
        {EISDIR, ""},
        {EDQUOT, ""},
        {EIO, ""},
        {EEXIST, ""},
        {EXDEV, ""},
        {EBUSY, ""},
        {ENOENT, ""},
        {ENOMEM, ""},
        {EFBIG, ""},
        {EINVAL, ""},
        {ENOTEMPTY, ""},
        {EILSEQ, ""},
        {EOPNOTSUPP, ""},
        {EOVERFLOW, ""},
        {EUCLEAN, ""},
        {ENXIO, ""},
        {ENODEV, ""},
        {EAGAIN, ""},
        {EINTR, ""},
        {ESTALE, ""},
        {ETIMEDOUT, ""},
        {ENOTCONN, ""},
        {EREMOTEIO, ""},
        {ENOKEY, ""},
        {ENOLCK, ""},
        {EDEADLK, ""},
        {ENOMEDIUM, ""},
        {EBADF, ""},
        {EPIPE, ""},
        {ESPIPE, ""},
        {ENOSYS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const std::string s = withErrno("ファイルを開けません", c.err);
        if (*c.words) {
            EXPECT_EQ(s, std::string("ファイルを開けません（") + c.words + "）");
        }
        // The fallback message opens with this word, as the next test spells out, so finding it
        // means the code has no entry of its own.
        EXPECT_EQ(s.find("予期しない"), std::string::npos) << s;
        // The digits may not occur anywhere in the message: EPERM is 1 on Linux, so a "1" in its
        // words would fail here.
        EXPECT_EQ(s.find(std::to_string(c.err)), std::string::npos) << s;
    }
}

TEST(ErrorTexts, AnUnforeseenSystemErrorIsShownWithTheSystemsOwnDescription) {
    // ENOEXEC is a real code left out of the table above; the match needs the system's English
    // description.
    EXPECT_EQ(withErrno("ファイルを開けません", ENOEXEC),
              "ファイルを開けません（予期しないシステムエラーです：Exec format error、番号 " +
                  std::to_string(ENOEXEC) + "）");
    // Linux defines no error 4000, so a fixed placeholder replaces the description and the number
    // still appears.
    EXPECT_EQ(withErrno("ファイルを開けません", 4000),
              "ファイルを開けません（予期しないシステムエラーです：説明なし、番号 4000）");
}
