#include "engine/text/error_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/text/display_text.h"
#include "engine/text/utf8.h"

namespace quondel::texts {

namespace {
// Every error the system may give on a file, a folder or a name, in the
// user's words.
const char* errnoText(int err) {
    switch (err) {
        case ENOENT: return "見つかりません";
        case ENOTDIR: return "パスの途中にフォルダーではないものがあります";
        case EISDIR: return "フォルダーです";
        case ENOTEMPTY: return "フォルダーが空ではありません";
        case EACCES:
        case EPERM: return "権限がありません";
        case EROFS: return "読み取り専用のファイルシステムです";
        case ETXTBSY: return "実行中のプログラムのファイルです";
        case EBUSY: return "使用中です";
        case EEXIST: return "同じ名前のものが既にあります";
        case EXDEV: return "別のファイルシステムにまたがって移せません";
        case ELOOP: return "シンボリックリンクが循環しているか、たどる数が多すぎます";
        case EMLINK: return "リンクの数が多すぎます";
        case ENAMETOOLONG: return "名前が長すぎます";
        case EILSEQ: return "このファイルシステムでは使えない文字が名前にあります";
        case EINVAL: return "このファイルシステムでは使えない名前か操作です";
        case EOPNOTSUPP: return "このファイルシステムではできない操作です";
        case ENOSYS: return "このシステムではできない操作です";
        case ENOSPC: return "ディスクの空き容量が足りません";
        case EDQUOT: return "ディスクの割り当てを超えました";
        case EFBIG: return "ファイルが大きすぎます";
        case EOVERFLOW: return "ファイルが大きすぎて扱えません";
        case EIO: return "入出力エラーです";
        case EUCLEAN: return "ファイルシステムが壊れています";
        case ENXIO:
        case ENODEV: return "デバイスがありません";
        case ENOMEDIUM: return "媒体が入っていません";
        case EMFILE: return "このプログラムが開いているファイルが多すぎます";
        case ENFILE: return "システム全体で開いているファイルが多すぎます";
        case ENOMEM:
        case ENOBUFS: return "メモリが足りません";
        case EAGAIN: return "一時的に使えません（しばらくしてからやり直してください）";
        case EINTR: return "割り込まれました";
        case ENOLCK: return "ファイルをロックできません";
        case EDEADLK: return "ロックの待ち合わせが行き詰まりました";
        case ESTALE: return "ネットワーク上のファイルが無効になりました（開き直してください）";
        case ETIMEDOUT: return "応答がなく時間切れになりました";
        case ENOTCONN:
        case ECONNRESET:
        case ECONNABORTED:
        case ECONNREFUSED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET: return "ネットワークの接続が切れています";
        case EREMOTEIO: return "ネットワークの先で入出力エラーが起きました";
        case ENOKEY:
        case EKEYEXPIRED:
        case EKEYREVOKED: return "暗号化されたフォルダーの鍵がありません";
        case ESPIPE: return "位置を指定して読み書きできないファイルです";
        case EPIPE: return "書き込み先が閉じられました";
        case EBADF: return "ファイルの扱いが正しくありません";
        case ECANCELED: return "取り消されました";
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
        // Unforeseen: the system's own description (in English), never a
        // bare number.
        s += "予期しないシステムエラーです：";
        const char* desc = ::strerrordesc_np(err);
        s += desc ? desc : "説明なし";
        s += "、番号 " + std::to_string(err);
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
