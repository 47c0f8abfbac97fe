// The Japanese texts of the engine's errors.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "engine/text/script_error.h"

namespace quondel::texts {

inline constexpr const char* kFileNotFound = "ファイルが見つかりません";
inline constexpr const char* kPathNotFound = "フォルダーが見つかりません";
inline constexpr const char* kFileAlreadyOpen = "ファイルは既に開かれています";
inline constexpr const char* kIsAFolder = "ファイルではなくフォルダーです";
inline constexpr const char* kNotARegularFile = "通常のファイルではありません";
inline constexpr const char* kAccessDenied = "ファイルにアクセスする権限がありません";
inline constexpr const char* kOpenFailed = "ファイルを開けません";
inline constexpr const char* kReadFailed = "ファイルを読み込めません";
inline constexpr const char* kInputShrank = "読み込み中にファイルが短くなりました";
inline constexpr const char* kWriteFailed = "ファイルに書き込めません";
inline constexpr const char* kCreateFailed = "ファイルを作成できません";
inline constexpr const char* kDeleteFailed = "ファイルを削除できません";
inline constexpr const char* kNoFileName = "ファイル名がありません";
inline constexpr const char* kNulInName = "ファイル名に NUL 文字があります";
inline constexpr const char* kDanglingLink = "リンク先のファイルがありません";
inline constexpr const char* kPatternMatchesNothing =
    "ワイルドカードに当てはまるファイルがありません";
inline constexpr const char* kReplacedSinceListed =
    "ファイルが一覧を作った後で置き換えられています（読み込みませんでした）";
inline constexpr const char* kReadOnlyFile = "ファイルに書き込めません（読み取り専用です）";
inline constexpr const char* kArgumentMissing = "引数がありません";
inline constexpr const char* kTooManyRecords = "スクリプトのレコードが500を超えています";
inline constexpr const char* kOutOfMemory = "メモリが足りません";
inline constexpr const char* kUndoRecordFailed = "元に戻すための記録を書けません";
inline constexpr const char* kUndoUnavailable = "この実行は元に戻せません（記録を残せません）";
inline constexpr const char* kHoldingFolderUnsafe =
    "この実行は元に戻せません（保管フォルダーがこのユーザーだけのフォルダーではありません）";
inline constexpr const char* kUndoUnavailableForFile =
    "このファイルは元に戻せません（元の内容をハードリンクでも共有コピーでも残せません）";
inline constexpr const char* kBackupFailed = "バックアップを作成できません";
inline constexpr const char* kNoUndoRecord = "元に戻せる実行の記録がありません";
inline constexpr const char* kChangedSinceRun = "実行の後に変更されたため元に戻せません";
inline constexpr const char* kUndoFailed = "元に戻せません";
inline constexpr const char* kRecordBusy = "このフォルダーでは別の実行が記録中です";

// "what (detail)" with a Japanese reading of a system error number; one no
// file operation was foreseen to give is shown with the system's own
// description of it.
std::string withErrno(const char* what, int err);

// "不正なバイト列があります（CP932、オフセット 123）"
std::string invalidBytes(const char* encoding, unsigned long long offset);
std::string unknownEncoding(unsigned long long offset);
// A character the output's encoding cannot hold, on line `line` (1-based)
// of the output: "出力の文字コード（CP932）で表せない文字があります：U+00E9
// 「é」（出力の 3 行目）".
std::string unencodable(char32_t cp, const char* encoding, unsigned long long line);
// An "otcode" or "otline" value that is none of `accepted`:
// "otcode の値「utf8」は使えません（使える値：utf-8、…）".
std::string unknownValue(const std::string& keyword, const std::string& value,
                         const char* accepted);
inline constexpr const char* kOutEncodingValues =
    "utf-8、utf-8-bom、cp932（sjis、shift_jis）、utf-16le、utf-16be、または空で入力と同じ";
// A file register's "-" (standard input or output) where it cannot be used.
inline constexpr const char* kNoStandardStreams =
    "- （標準入力・標準出力）は quondel-run でだけ使えます（- という名前のファイルは ./- と"
    "書いてください）";
inline constexpr const char* kStandardInputHoldsScript =
    "スクリプトを標準入力から読んだので、標準入力（-）は入力ファイルにできません";
inline constexpr const char* kStandardInputRead =
    "標準入力（-）はこの実行で既に読んでいます（一回の実行で一度だけ読めます）";
inline constexpr const char* kDeleteStandardStream = "- （標準入力・標準出力）は削除できません";
inline constexpr const char* kInEncodingValues =
    "utf-8、utf-8-bom、cp932（sjis、shift_jis）、utf-16le、utf-16be、または空で自動判定";
inline constexpr const char* kOutLineEndValues = "crlf、lf、cr、または空で入力と同じ";
// A processing keyword reached while a file register is empty:
// "InFile が指定されていません（strsrc の前に infile でファイル名を指定してください）"
std::string registerEmpty(const char* registerName, const char* setter, const std::string& keyword);

// "レコードが長すぎます（3 番目のレコード、上限 1024 バイト）"; `record` is
// the 1-based number of the record in its file, 0 when it is not known.
std::string recordTooLong(long record, std::size_t limit);
// The same for a whole-line keyword: "行が長すぎます（3 行目、上限 1024 バイト）".
std::string lineTooLong(long line, std::size_t limit);

// A whole-line keyword that searches, reached while ValueA is empty:
// "ValueA が空です（linsrc の前に valuea で探す文字列を指定してください）"
std::string searchTextEmpty(const std::string& keyword);

// "linwid" with no form in ValueA (`word` empty) or a word that names none:
// "linwid の変換「wide」は使えません（使える変換：ascii、…）".
std::string widthForms(const std::string& keyword, const std::string& word);
inline constexpr const char* kWidthForms =
    "ascii、wide-ascii、space、wide-space、kana、narrow-kana、katakana、hiragana。"
    "空白で区切って並べると書いた順に行います";

// The error for an exception that is not the engine's own: memory running
// out (std::bad_alloc), or anything else, named by its what().
ScriptError unexpectedError(const std::exception& e);

// The error for a failed open() of an input file.
ScriptError openError(int err, const std::string& path);

}  // namespace quondel::texts

namespace quondel {
using texts::openError;
}
