#include "error_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "display_text.h"
#include "utf8.h"

namespace quondel::texts {

namespace {
const char* errnoText(int err) {
    switch (err) {
        case ENOSPC: return "ディスクの空き容量が足りません";
        case EDQUOT: return "ディスクの割り当てを超えました";
        case EFBIG: return "ファイルが大きすぎます";
        case EACCES:
        case EPERM: return "権限がありません";
        case EROFS: return "読み取り専用のファイルシステムです";
        case EIO: return "入出力エラーです";
        case ENOENT: return "見つかりません";
        case EISDIR: return "フォルダーです";
        case ENAMETOOLONG: return "名前が長すぎます";
        default: return nullptr;
    }
}
}  // namespace

std::string withErrno(const char* what, int err) {
    std::string s = what;
    s += "（";
    if (const char* t = errnoText(err)) {
        s += t;
    } else {
        s += "エラー番号 ";
        s += std::to_string(err);
    }
    s += "）";
    return s;
}

std::string invalidBytes(const char* encoding, unsigned long long offset) {
    return std::string("不正なバイト列があります（") + encoding + "、オフセット " +
           std::to_string(offset) + "）";
}

std::string unknownEncoding(unsigned long long offset) {
    return "文字コードを判別できません（UTF-8 でも CP932 でもないバイト列、オフセット " +
           std::to_string(offset) + "）";
}

std::string unencodable(char32_t cp, const char* encoding, unsigned long long line) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    std::string ch;
    utf8::append(ch, cp);
    return std::string("出力の文字コード（") + encoding + "）で表せない文字があります：" + hex +
           " 「" + displayText(ch) + "」（出力の " + std::to_string(line) + " 行目）";
}

std::string unknownValue(const std::string& keyword, const std::string& value,
                         const char* accepted) {
    return keyword + " の値「" + displayText(value) + "」は使えません（使える値：" + accepted +
           "）";
}

std::string recordTooLong(long record, std::size_t limit) {
    std::string s = "レコードが長すぎます（";
    if (record > 0) s += std::to_string(record) + " 番目のレコード、";
    return s + "上限 " + std::to_string(limit) + " バイト）";
}

std::string lineTooLong(long line, std::size_t limit) {
    std::string s = "行が長すぎます（";
    if (line > 0) s += std::to_string(line) + " 行目、";
    return s + "上限 " + std::to_string(limit) + " バイト）";
}

std::string searchTextEmpty(const std::string& keyword) {
    return "ValueA が空です（" + keyword + " の前に valuea で探す文字列を指定してください）";
}

std::string widthForms(const std::string& keyword, const std::string& word) {
    if (word.empty())
        return "ValueA が空です（" + keyword +
               " の前に valuea で変換を指定してください。使える変換：" + kWidthForms + "）";
    return keyword + " の変換「" + displayText(word) + "」は使えません（使える変換：" +
           kWidthForms + "）";
}

ScriptError unexpectedError(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return ScriptError(ErrorKind::OutOfMemory, kOutOfMemory, "");
    return ScriptError(ErrorKind::Unexpected,
                       "予期しないエラーが発生しました（" + displayText(e.what()) + "）", "");
}

std::string registerEmpty(const char* registerName, const char* setter,
                          const std::string& keyword) {
    return std::string(registerName) + " が指定されていません（" + keyword + " の前に " + setter +
           " でファイル名を指定してください）";
}

ScriptError openError(int err, const std::string& path) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return ScriptError(ErrorKind::FileNotFound, kFileNotFound, path);
        case EACCES:
        case EPERM: return ScriptError(ErrorKind::AccessDenied, kAccessDenied, path);
        case EISDIR: return ScriptError(ErrorKind::IsAFolder, kIsAFolder, path);
        default: return ScriptError(ErrorKind::ReadFailed, withErrno(kOpenFailed, err), path);
    }
}

}  // namespace quondel::texts
