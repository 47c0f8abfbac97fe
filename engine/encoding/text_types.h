// The text records are kept in, one type per form: UTF-8, CP932 in the bytes
// it was read in, and UTF-16 in its units of one byte order. Each says how a
// text of the script's is written in it, how a search text is found in its
// records (with the fast scans each form allows) and how long a character is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/encoding/text_encoding.h"
#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/text/utf8.h"

namespace quondel {

// A text of the script's in the records' form. `bad`: a character of it that
// form has no code for (0 when none), an error when the text is first
// written.
struct ScriptText {
    std::string bytes;
    char32_t bad = 0;
};

// UTF-8, the form the script holds its texts in.
struct Utf8Text {
    // A text found begins a character: one unit on finds every overlapping
    // occurrence.
    static constexpr std::size_t kUnit = 1;

    Encoding encoding() const { return Encoding::Utf8; }
    ScriptText encode(std::string_view utf8) const { return {std::string(utf8)}; }
    // The length of the character that begins at r[p].
    std::size_t characterAt(std::string_view r, std::size_t p) const {
        return utf8::sequenceLength(static_cast<unsigned char>(r[p]));
    }
    std::size_t countCharacters(std::string_view r) const { return utf8::countCodePoints(r); }
    // Whether a search text found at `at` begins a character there.
    bool startsCharacter(const char* /*begin*/, const char* /*at*/) const { return true; }
    // Calls f(record) for each record of a span (see RecordReader::nextSpan).
    template <class F>
    void forEachRecord(std::string_view span, F&& f) const {
        quondel::forEachRecord(span, f);
    }

    // A search text: a UTF-8 needle can only match where a character begins.
    class Search {
    public:
        Search(std::string_view utf8, const Utf8Text&)
            : bytes_(utf8), holdsDelimiter_(quondel::holdsDelimiter(utf8)) {}

        bool empty() const { return bytes_.empty(); }
        bool never() const { return false; }    // found in no text
        bool anyCode() const { return false; }  // a character of it has several codes
        std::size_t size() const { return bytes_.size(); }
        std::string_view bytes() const { return bytes_; }
        bool holdsDelimiter() const { return holdsDelimiter_; }
        // Found by a scan for its one byte, which is never part of another
        // character.
        bool isOneByte() const { return bytes_.size() == 1; }

        // The first occurrence at or after `from` in `record`, or npos. Not
        // for an empty text.
        std::size_t find(std::string_view record, std::size_t from) const {
            if (from + bytes_.size() > record.size()) return std::string_view::npos;
            const char* end = record.data() + record.size();
            const char* hit = quondel::find(record.data() + from, end, bytes_);
            return hit == end ? std::string_view::npos
                              : static_cast<std::size_t>(hit - record.data());
        }
        // Calls f(record, at) for each record of a span that holds it, with
        // its first offset; the others are skipped unseen. Only a quoted
        // record can hold a delimiter: then none. Not for an empty text.
        template <class F>
        void forEachRecordHolding(std::string_view span, F&& f) const {
            if (!holdsDelimiter_) quondel::forEachRecordHolding(span, bytes_, f);
        }

    private:
        std::string bytes_;
        bool holdsDelimiter_;
    };
};

namespace cp932text {

// A byte that begins a pair when a character begins at it; as the second
// byte of a pair it may be any of these too.
inline bool isLeadCapable(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool isLeadCapable(char c) { return isLeadCapable(static_cast<unsigned char>(c)); }

// True when a character begins at `at`, in valid CP932 text in which a
// character begins at `begin` (at or before `at`): the lead-capable bytes
// right before `at` pair up. A byte that cannot be a lead ends a character,
// so the count stops there.
inline bool startsCharacter(const char* begin, const char* at) {
    const char* p = at;
    while (p > begin && isLeadCapable(p[-1])) --p;
    return ((at - p) & 1) == 0;
}

// The number of characters of valid CP932 text.
inline std::size_t countCharacters(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += isLeadCapable(s[i]) ? 2 : 1) ++n;
    return n;
}

// A search text, encoded once, found where a character of a record begins,
// in every code CP932 has for each of its characters.
class SearchText {
public:
    // `utf8` as the script holds it.
    explicit SearchText(std::string_view utf8);

    bool empty() const { return bytes_.empty() && !never_; }
    // A character of it has no code that reads back as that character: it
    // is found in no CP932 text.
    bool never() const { return never_; }
    // Its bytes (each character in the code iconv gives it), as long as any
    // form of it found.
    std::string_view bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    // A character of it has more than one code.
    bool anyCode() const { return anyCode_; }

    // The first position at or after `from` where it begins in `record`
    // (a character begins at `from`, or at `from - 1`), or npos. Not for an
    // empty or never-found text.
    std::size_t find(std::string_view record, std::size_t from) const {
        // Also keeps the pointer arithmetic below within the record (an empty
        // record may have no data at all).
        if (from > record.size() || bytes_.size() > record.size() - from)
            return std::string_view::npos;
        const char* const b = record.data();
        const char* const e = b + record.size();
        if (!anyCode_) {
            for (const char* p = b + from; p + bytes_.size() <= e; ++p) {
                p = quondel::find(p, e, bytes_);
                if (p == e) break;
                if (startsCharacter(b, p)) return static_cast<std::size_t>(p - b);
            }
            return std::string_view::npos;
        }
        std::size_t i = from;
        if (i > 0 && i < record.size() && !startsCharacter(b, b + i)) ++i;
        for (; i + bytes_.size() <= record.size(); i += isLeadCapable(record[i]) ? 2 : 1)
            if (matchesAt(record, i)) return i;
        return std::string_view::npos;
    }

private:
    bool matchesAt(std::string_view record, std::size_t at) const;

    std::string bytes_;
    bool never_ = false;
    bool anyCode_ = false;
};

}  // namespace cp932text

// CP932 kept in the bytes it was read in.
struct Cp932Text {
    // A text found begins a character, and find() takes a place one byte on.
    static constexpr std::size_t kUnit = 1;

    Encoding encoding() const { return Encoding::Cp932; }
    ScriptText encode(std::string_view utf8) const {
        ScriptText t;
        char32_t bad = 0;
        if (!encodeFromUtf8(Encoding::Cp932, utf8, t.bytes, bad)) t.bad = bad;
        return t;
    }
    std::size_t characterAt(std::string_view r, std::size_t p) const {
        return cp932text::isLeadCapable(r[p]) ? 2 : 1;
    }
    std::size_t countCharacters(std::string_view r) const { return cp932text::countCharacters(r); }
    // Whether a search text found at `at` begins a character there, in text
    // in which a character begins at `begin`.
    bool startsCharacter(const char* begin, const char* at) const {
        return cp932text::startsCharacter(begin, at);
    }
    // The delimiters are never the second byte of a pair: records split as
    // UTF-8 ones do.
    template <class F>
    void forEachRecord(std::string_view span, F&& f) const {
        quondel::forEachRecord(span, f);
    }

    class Search : public cp932text::SearchText {
    public:
        Search(std::string_view utf8, const Cp932Text&)
            : SearchText(utf8), holdsDelimiter_(quondel::holdsDelimiter(bytes())) {}

        bool holdsDelimiter() const { return holdsDelimiter_; }
        // A byte below 0x40 is never the second byte of a pair: the byte
        // scan of UTF-8 text serves.
        bool isOneByte() const {
            return size() == 1 && static_cast<unsigned char>(bytes()[0]) < 0x40;
        }

        // As Utf8Text::Search::forEachRecordHolding, hits where a character
        // begins only.
        template <class F>
        void forEachRecordHolding(std::string_view span, F&& f) const {
            if (holdsDelimiter_) return;  // only a quoted record can hold it
            if (anyCode()) {
                quondel::forEachRecord(span, [&](std::string_view record) {
                    const std::size_t at = find(record, 0);
                    if (at != std::string_view::npos) f(record, at);
                });
                return;
            }
            const std::string_view needle = bytes();
            const char* const e = span.data() + span.size();
            const char* recordStart = span.data();
            const char* p = recordStart;
            while (p < e) {
                const char* hit = quondel::find(p, e, needle);
                if (hit == e) return;
                // The delimiters cannot be lead bytes: the count stops at them.
                if (!cp932text::startsCharacter(span.data(), hit)) {
                    p = hit + 1;
                    continue;
                }
                const char* b = simd::lastDelimiterEnd(recordStart, hit);
                const char* d = simd::findDelimiter(hit + needle.size(), e);
                f(std::string_view(b, static_cast<std::size_t>(d - b)),
                  static_cast<std::size_t>(hit - b));
                recordStart = p = d + 1;
            }
        }

    private:
        bool holdsDelimiter_;
    };
};

namespace utf16text {

// `utf8` (valid UTF-8) in UTF-16 of the given byte order.
std::string encode(std::string_view utf8, bool big);

}  // namespace utf16text

// UTF-16 kept in its units, of the byte order given (made from it, so that a
// pass passes its reader's bigEndian()).
struct Utf16Text {
    // A text found begins a character: one unit on finds every overlapping
    // occurrence.
    static constexpr std::size_t kUnit = 2;

    Utf16Text(bool bigEndian) : big(bigEndian) {}  // NOLINT: made from the byte order

    Encoding encoding() const { return big ? Encoding::Utf16BE : Encoding::Utf16LE; }
    // UTF-16 holds every character: nothing the script brings is bad.
    ScriptText encode(std::string_view utf8) const { return {utf16text::encode(utf8, big)}; }
    std::size_t characterAt(std::string_view r, std::size_t p) const {
        return simd16::isHighSurrogate(simd16::unitAt(r.data() + p, big)) && p + 4 <= r.size() ? 4
                                                                                               : 2;
    }
    // Its units, less the low surrogates.
    std::size_t countCharacters(std::string_view r) const {
        std::size_t n = r.size() / 2;
        const char* p = r.data();
        const char* const e = p + r.size();
        while ((p = simd16::findSurrogate(p, e, big)) != e) {
            if (simd16::isLowSurrogate(simd16::unitAt(p, big))) --n;
            p += 2;
        }
        return n;
    }
    // Calls f(record) for each record of a span (see
    // Utf16RecordReader::nextSpan): records end at a comma, CR or LF unit,
    // and a CR LF pair ends one record.
    template <class F>
    void forEachRecord(std::string_view span, F&& f) const {
        const char* p = span.data();
        const char* const e = p + span.size();
        while (p < e) {
            const char* d = simd16::findDelimiter(p, e, big);
            f(std::string_view(p, static_cast<std::size_t>(d - p)));
            p = d + 2;
            if (simd16::unitAt(d, big) == '\r' && p < e && simd16::unitAt(p, big) == '\n') p += 2;
        }
    }

    // A text found at unit boundaries only. A surrogate unit never equals a
    // unit that is not one, so a text found begins and ends on whole
    // characters.
    class Search {
    public:
        Search(std::string_view utf8, const Utf16Text& text);

        bool empty() const { return units_.empty(); }
        bool never() const { return false; }
        std::size_t size() const { return units_.size(); }
        std::string_view bytes() const { return units_; }
        bool holdsDelimiter() const { return holdsDelimiter_; }
        bool isOneByte() const { return false; }

        // The first place at or after `p` (a unit boundary) where it begins
        // in [p, e), or e. Not for an empty text.
        const char* find(const char* p, const char* e) const {
            if (units_.size() == 2) return simd16::findUnit(p, e, unit_, big_);
            return simd16::findUnits(p, e, units_);
        }
        // The same as an offset into `record`, or npos.
        std::size_t find(std::string_view record, std::size_t from) const {
            if (from > record.size() || units_.size() > record.size() - from)
                return std::string_view::npos;
            const char* e = record.data() + record.size();
            const char* hit = find(record.data() + from, e);
            return hit == e ? std::string_view::npos
                            : static_cast<std::size_t>(hit - record.data());
        }
        // As Utf8Text::Search::forEachRecordHolding.
        template <class F>
        void forEachRecordHolding(std::string_view span, F&& f) const {
            if (holdsDelimiter_) return;
            const char* p = span.data();
            const char* const e = p + span.size();
            while (p < e) {
                const char* hit = find(p, e);
                if (hit == e) return;
                const char* b = simd16::lastDelimiterEnd(p, hit, big_);
                const char* d = simd16::findDelimiter(hit + units_.size(), e, big_);
                f(std::string_view(b, static_cast<std::size_t>(d - b)),
                  static_cast<std::size_t>(hit - b));
                p = d + 2;
            }
        }

    private:
        std::string units_;
        unsigned unit_ = 0;  // its one unit, when it has one
        bool big_;
        bool holdsDelimiter_;
    };

    bool big;
};

}  // namespace quondel
