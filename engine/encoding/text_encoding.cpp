#include "engine/encoding/text_encoding.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/kernels/conversion_kernels.h"
#include "engine/kernels/simd.h"
#include "engine/text/cp932_tables.h"
#include "engine/text/utf8.h"

namespace quondel {

std::string_view lineEndText(LineEnd le) {
    switch (le) {
        case LineEnd::LF: return "\n";
        case LineEnd::CRLF: return "\r\n";
        case LineEnd::CR: return "\r";
    }
    return "\n";
}

const char* encodingName(Encoding e) {
    switch (e) {
        case Encoding::Utf8: return "UTF-8";
        case Encoding::Utf16LE: return "UTF-16LE";
        case Encoding::Utf16BE: return "UTF-16BE";
        case Encoding::Cp932: return "CP932";
    }
    return "?";
}

std::string_view byteOrderMark(Encoding e) {
    switch (e) {
        case Encoding::Utf8: return "\xEF\xBB\xBF";
        case Encoding::Utf16LE: return "\xFF\xFE";
        case Encoding::Utf16BE: return "\xFE\xFF";
        case Encoding::Cp932: return "";
    }
    return "";
}

namespace {

// The UTF-8 form of a BMP code point in four bytes: its bytes, and its
// length in the top byte.
std::uint32_t packedForm(char32_t cp) {
    char b[4] = {};
    auto len = static_cast<std::uint32_t>(utf8::encode(b, cp) - b);
    return static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16) | (len << 24);
}

// CP932 straight to UTF-8: the packed form of each single byte (0 for lead
// and invalid bytes), and of each pair, indexed by the lead byte's number
// among the lead bytes, counted from 1 (0 for invalid pairs; row 0, that of
// every byte that leads no pair, is all 0). Small enough to stay in cache.
struct Cp932Forms {
    std::uint32_t single[256];
    std::uint8_t leadIndex[256];
    std::vector<std::uint32_t> pair;
};

const Cp932Forms& cp932Forms() {
    static const std::unique_ptr<Cp932Forms> forms = [] {
        const auto& t = cp932::tables();
        auto f = std::make_unique<Cp932Forms>();
        unsigned leads = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t cp = t.single[b];
            f->single[b] = cp < 0x10000 ? packedForm(cp) : 0;
            f->leadIndex[b] = cp == cp932::kLeadByte ? static_cast<std::uint8_t>(++leads) : 0;
        }
        f->pair.assign((std::size_t{leads} + 1) * 256, 0);
        for (int lead = 0; lead < 256; ++lead) {
            if (t.single[lead] != cp932::kLeadByte) continue;
            for (int trail = 0; trail < 256; ++trail) {
                const std::uint16_t cp = t.pair[lead * 256 + trail];
                if (cp != 0) f->pair[f->leadIndex[lead] * 256u + trail] = packedForm(cp);
            }
        }
        return f;
    }();
    return *forms;
}

// Written once for both levels of the ASCII-run kernel, chosen once a call.
template <simd::Level kLevel>
Decoder::Result decodeCp932(const unsigned char* p, std::size_t n, char* out) {
    // Locals, not members: the stores through `o` could alias them.
    const Cp932Forms& forms = cp932Forms();
    const std::uint32_t* const singles = forms.single;
    const std::uint8_t* const leadIndex = forms.leadIndex;
    const std::uint32_t* const pairs = forms.pair.data();
    const bool asciiIdentity = cp932::tables().asciiIdentity;
    char* o = out;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (asciiIdentity && c < 0x80) {
            // Runs of ASCII map to themselves.
            const std::size_t run = simd::copyAsciiRun(kLevel, p + i, n - i, o);
            o += run;
            i += run;
            continue;
        }
        // Four bytes stored, the form's length kept: the output has room.
        std::uint32_t f = singles[c];
        if (f != 0) {
            std::memcpy(o, &f, 4);
            o += f >> 24;
            ++i;
            continue;
        }
        // A lead byte, or invalid (row 0 of the pairs). Pairs come in runs
        // (kanji and full-width kana): the step is known before the bytes
        // are read.
        if (i + 1 >= n) {
            if (leadIndex[c] == 0) return {i, static_cast<std::size_t>(o - out), true};
            break;  // trail byte in the next block
        }
        do {
            f = pairs[leadIndex[p[i]] * 256u + p[i + 1]];
            if (f == 0) return {i, static_cast<std::size_t>(o - out), true};
            std::memcpy(o, &f, 4);
            o += f >> 24;
            i += 2;
        } while (i + 1 < n && leadIndex[p[i]] != 0);
    }
    return {i, static_cast<std::size_t>(o - out), false};
}

}  // namespace

Decoder::Result Decoder::decode(const unsigned char* raw, std::size_t n, char* out) const {
    switch (enc_) {
        case Encoding::Utf8: {
            auto v = simd::checkUtf8(std::string_view(reinterpret_cast<const char*>(raw), n));
            std::memcpy(out, raw, v.validEnd);
            return {v.validEnd, v.validEnd, v.invalid};
        }
        case Encoding::Cp932:
            return simd::active() == simd::Level::Scalar
                       ? decodeCp932<simd::Level::Scalar>(raw, n, out)
                       : decodeCp932<simd::Level::Sse2>(raw, n, out);
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: {
            const auto r = conv::utf16ToUtf8(raw, n, out, enc_ == Encoding::Utf16BE);
            return {r.consumed, r.produced, r.invalid};
        }
    }
    return {0, 0, true};
}

std::size_t validCp932Length(const unsigned char* p, std::size_t n, bool more) {
    const auto& t = cp932::tables();
    std::size_t i = 0;
    while (i < n) {
        std::uint32_t s = t.single[p[i]];
        if (s == cp932::kInvalid) return i;
        if (s == cp932::kLeadByte) {
            if (i + 1 >= n) return more ? n : i;
            if (t.pair[p[i] * 256 + p[i + 1]] == 0) return i;
            i += 2;
        } else {
            ++i;
        }
    }
    return n;
}

bool encodeFromUtf8(Encoding e, std::string_view s, char* const out, std::size_t& written,
                    char32_t& bad, std::size_t* badAt) {
    char* o = out;
    const std::size_t n = s.size();
    const char* p = s.data();
    switch (e) {
        case Encoding::Utf8:
            if (n > 0) std::memcpy(o, p, n);
            o += n;
            break;
        case Encoding::Cp932: {
            const auto& t = cp932::tables();
            std::size_t i = 0;
            const std::uint16_t* const codes = t.encode;
            const bool asciiIdentity = t.asciiIdentity;
            const simd::Level level = simd::active();
            const auto* const u = reinterpret_cast<const unsigned char*>(p);
            auto fail = [&](char32_t cp, std::size_t at) {
                written = static_cast<std::size_t>(o - out);
                bad = cp;
                if (badAt) *badAt = at;
                return false;
            };
            // Three bytes or more remain: one character a step, its form
            // chosen without a jump (ASCII goes through the table too).
            while (i + 3 <= n) {
                const unsigned c = u[i];
#if defined(__SSE2__)
                if (asciiIdentity && c < 0x80 && i + 16 <= n) {
                    // `o` has room for the 16 bytes a step stores: no more
                    // bytes come out than went in, and 16 remain.
                    const std::size_t run = simd::copyAsciiRun(level, u + i, n - i, o);
                    o += run;
                    i += run;
                    continue;
                }
#endif
                // The code's bytes as they lie in memory: lead byte first.
                constexpr bool little = std::endian::native == std::endian::little;
                if ((c & 0xF0u) == 0xE0u) {
                    // A run of three-byte characters (kana and kanji): the
                    // step is known before the bytes are read.
                    do {
                        const char32_t cp =
                            ((u[i] & 0x0Fu) << 12) | ((u[i + 1] & 0x3Fu) << 6) | (u[i + 2] & 0x3Fu);
                        const std::uint16_t code = codes[cp];
                        if (code == cp932::kUnmapped) return fail(cp, i);
                        const auto swapped = static_cast<std::uint16_t>((code >> 8) | (code << 8));
                        const auto single = static_cast<std::uint16_t>(little ? code : code << 8);
                        const std::uint16_t form = code < 0x100 ? single : little ? swapped : code;
                        std::memcpy(o, &form, 2);
                        o += code < 0x100 ? 1 : 2;
                        i += 3;
                    } while (i + 3 <= n && (u[i] & 0xF0u) == 0xE0u);
                    continue;
                }
                const unsigned c1 = u[i + 1] & 0x3Fu, c2 = u[i + 2] & 0x3Fu;
                const unsigned two = ((c & 0x1Fu) << 6) | c1;
                const unsigned three = ((c & 0x0Fu) << 12) | (c1 << 6) | c2;
                const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
                if (c >= 0xF0) break;  // beyond the BMP: never in CP932
                const char32_t cp = len == 1 ? c : len == 2 ? two : three;
                const std::uint16_t code = codes[cp];
                if (code == cp932::kUnmapped) return fail(cp, i);
                const auto swapped = static_cast<std::uint16_t>((code >> 8) | (code << 8));
                const auto single = static_cast<std::uint16_t>(little ? code : code << 8);
                const std::uint16_t form = code < 0x100 ? single : little ? swapped : code;
                std::memcpy(o, &form, 2);
                o += code < 0x100 ? 1 : 2;
                i += len;
            }
            while (i < n) {
                const std::size_t at = i;
                const char32_t cp = utf8::decodeAt(s, i);
                const std::uint16_t code = cp < 0x10000 ? codes[cp] : cp932::kUnmapped;
                if (code == cp932::kUnmapped) return fail(cp, at);
                if (code < 0x100) {
                    *o++ = static_cast<char>(code);
                } else {
                    *o++ = static_cast<char>(code >> 8);
                    *o++ = static_cast<char>(code & 0xFF);
                }
            }
            break;
        }
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: {
            const bool big = e == Encoding::Utf16BE;
            auto putUnit = [&](char32_t u) {
                const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
                *o++ = big ? hi : lo;
                *o++ = big ? lo : hi;
            };
            std::size_t i = 0;
            while (i < n) {
                char32_t cp = utf8::decodeAt(s, i);
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    putUnit(0xD800 + (cp >> 10));
                    putUnit(0xDC00 + (cp & 0x3FF));
                } else {
                    putUnit(cp);
                }
            }
            break;
        }
    }
    written = static_cast<std::size_t>(o - out);
    return true;
}

bool encodeFromUtf8(Encoding e, std::string_view s, std::string& out, char32_t& bad) {
    const std::size_t old = out.size();
    out.resize(old + maxEncodedSize(s.size()));
    std::size_t written = 0;
    const bool ok = encodeFromUtf8(e, s, out.data() + old, written, bad);
    out.resize(old + written);
    return ok;
}

}  // namespace quondel
