// The conversion kernels against iconv: UTF-16 to UTF-8 over every character
// and around every length of ASCII run, invalid UTF-16 found where it is, and
// the character CP932 cannot hold named at its offset.
#include "engine/kernels/conversion_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "engine/kernels/simd.h"
#include "engine/text/utf8.h"
#include "test_support.h"

using quondel::testing::convert;

namespace {

// Decodes `raw` in blocks of `block` bytes as the reader does: what a block
// leaves unconsumed goes again with the next. False on invalid bytes, with
// `at` their offset.
bool decodeInBlocks(quondel::Encoding e, const std::string& raw, std::size_t block,
                    std::string& text, std::size_t& at) {
    const quondel::Decoder decoder(e);
    text.clear();
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t n = std::min(block, raw.size() - pos);
        out.assign(quondel::Decoder::maxOutput(n), '\0');
        const auto r =
            decoder.decode(reinterpret_cast<const unsigned char*>(raw.data() + pos), n, out.data());
        text.append(out.data(), r.produced);
        pos += r.consumed;
        if (r.invalid) {
            at = pos;
            return false;
        }
        if (r.consumed == 0 && pos + n == raw.size()) {  // cut off at the end
            at = pos;
            return false;
        }
    }
    return true;
}

// Every BMP character but the surrogates, and some beyond, each after an
// ASCII run of another length (0 to 17 units): runs begin and end at every
// place of an eight-unit step.
std::string everyCharacter() {
    std::string s;
    int run = 0;
    auto add = [&](char32_t cp) {
        for (int k = 0; k < run; ++k) s += static_cast<char>('a' + k);
        run = (run + 1) % 18;
        quondel::utf8::append(s, cp);
    };
    for (char32_t cp = 1; cp < 0x10000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) add(cp);
    for (char32_t cp : {U'\U00010000', U'\U00020BB7', U'\U0001F600', U'\U0010FFFF'}) add(cp);
    return s;
}

// The forms of the UTF-16 kernel this processor runs, by name.
struct Utf16Form {
    const char* name;
    quondel::conv::Step (*run)(const unsigned char*, std::size_t, char*, bool);
};

std::vector<Utf16Form> utf16Forms() {
    std::vector<Utf16Form> forms = {{"scalar", quondel::conv::scalar::utf16ToUtf8}};
    const auto best = quondel::simd::best();
    if (best >= quondel::simd::Level::Sse2)
        forms.push_back({"sse2", quondel::conv::sse2::utf16ToUtf8});
    if (best >= quondel::simd::Level::Avx2)
        forms.push_back({"avx2", quondel::conv::avx2::utf16ToUtf8});
    return forms;
}

// One call of `form` on `raw` placed `shift` bytes past an aligned start,
// its output cut to what it says it wrote. Bytes past the room it is given
// would be found by the address sanitizer: the buffer is exactly that room.
struct Utf16Result {
    std::size_t consumed;
    bool invalid;
    std::string text;
};

Utf16Result runForm(const Utf16Form& form, const std::string& raw, std::size_t shift, bool big) {
    std::vector<unsigned char> in(shift + raw.size());
    std::memcpy(in.data() + shift, raw.data(), raw.size());
    std::vector<char> out(3 * raw.size() + 4);
    const auto r = form.run(in.data() + shift, raw.size(), out.data(), big);
    return {r.consumed, r.invalid, std::string(out.data(), r.produced)};
}

}  // namespace

TEST(ConversionKernels, EveryUtf16FormGivesWhatIconvGivesAtEveryAlignment) {
    const std::string text = everyCharacter();
    for (const auto& [big, name] : {std::pair{false, "UTF-16LE"}, std::pair{true, "UTF-16BE"}}) {
        const std::string raw = convert("UTF-8", name, text);
        for (std::size_t start = 0; start < 16; start += 2) {
            const std::string want = convert(name, "UTF-8", raw.substr(start));
            for (const auto& form : utf16Forms()) {
                for (std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                    SCOPED_TRACE(std::string(name) + " " + form.name + ", from byte " +
                                 std::to_string(start) + ", shifted " + std::to_string(shift));
                    const auto got = runForm(form, raw.substr(start), shift, big);
                    EXPECT_FALSE(got.invalid);
                    EXPECT_EQ(got.consumed, raw.size() - start);
                    EXPECT_TRUE(got.text == want);
                }
            }
        }
    }
}

// Every form, for a surrogate pair, a lone surrogate or a pair cut off by the
// end at every unit of a vector step, among ASCII, two-byte and three-byte
// characters: where it stops, whether it says the input is invalid there, and
// the text before it, as the scalar form gives it.
TEST(ConversionKernels, EveryUtf16FormStopsAtSurrogatesAsItShouldAtEveryUnit) {
    const char* const fillers[] = {"a", "é", "漢", "ｱ"};
    const struct {
        const char* what;
        std::string units;  // UTF-16LE
        bool last;          // placed at the very end of the input
        bool stops;         // the form stops at the units (else it reads all)
        bool invalid;       // ... and says they are invalid
    } cases[] = {
        {"a pair", std::string("\x3D\xD8\x00\xDE", 4), false, false, false},
        {"a lone low surrogate", std::string("\x00\xDC", 2), false, true, true},
        {"a high surrogate before a letter", std::string("\x3D\xD8\x41\x00", 4), false, true, true},
        {"a high surrogate cut off by the end", std::string("\x3D\xD8", 2), true, true, false},
        {"a pair at the end", std::string("\x3D\xD8\x00\xDE", 4), true, false, false},
        {"an odd byte at the end", std::string("\x41", 1), true, true, false},
    };
    const auto forms = utf16Forms();
    for (const auto& c : cases) {
        for (const char* filler : fillers) {
            for (int before = 0; before < 24; ++before) {
                std::string text;
                for (int k = 0; k < before; ++k) text += k % 3 == 2 ? "," : filler;
                std::string raw = convert("UTF-8", "UTF-16LE", text);
                const std::size_t offset = raw.size();
                raw += c.units;
                std::string after = std::string("xyz") + filler + "0123456789abcdef";
                if (!c.last) raw += convert("UTF-8", "UTF-16LE", after);
                const std::string wantText = c.stops ? text : text + "😀" + (c.last ? "" : after);
                for (const auto& form : forms) {
                    SCOPED_TRACE(std::string(form.name) + ": " + c.what + " after " +
                                 std::to_string(before) + " of " + filler);
                    const auto got = runForm(form, raw, 0, false);
                    EXPECT_EQ(got.consumed, c.stops ? offset : raw.size());
                    EXPECT_EQ(got.invalid, c.invalid);
                    EXPECT_EQ(got.text, wantText);
                }
            }
        }
    }
}

TEST(ConversionKernels, Utf16GivesWhatIconvGivesForEveryCharacterAtEveryBlockSize) {
    const std::string text = everyCharacter();
    for (const auto& [e, name] : {std::pair{quondel::Encoding::Utf16LE, "UTF-16LE"},
                                  std::pair{quondel::Encoding::Utf16BE, "UTF-16BE"}}) {
        const std::string raw = convert("UTF-8", name, text);
        for (std::size_t block : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{17}}) {
            SCOPED_TRACE(std::string(name) + ", block " + std::to_string(block));
            std::string got;
            std::size_t at = 0;
            ASSERT_TRUE(decodeInBlocks(e, raw, block, got, at)) << at;
            EXPECT_EQ(got, text);
        }
    }
}

TEST(ConversionKernels, InvalidUtf16IsFoundAtItsUnitAfterAnyAsciiRun) {
    const struct {
        const char* name;
        std::string units;  // UTF-16LE
    } bad[] = {
        {"a lone low surrogate", std::string("\x00\xDC", 2)},
        {"a high surrogate before a letter", std::string("\x3D\xD8\x41\x00", 4)},
        {"two high surrogates", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6)},
    };
    for (const auto& b : bad) {
        for (int run = 0; run <= 20; ++run) {
            SCOPED_TRACE(std::string(b.name) + " after " + std::to_string(run) + " ASCII units");
            std::string raw;
            for (int k = 0; k < run; ++k) raw += std::string{static_cast<char>('a' + k), '\0'};
            raw += convert("UTF-8", "UTF-16LE", "漢");
            const std::size_t offset = raw.size();
            raw += b.units + std::string("x\0y\0z\0w\0v\0u\0t\0s\0", 16);
            std::string got;
            std::size_t at = 0;
            EXPECT_FALSE(decodeInBlocks(quondel::Encoding::Utf16LE, raw, 1 << 20, got, at));
            EXPECT_EQ(at, offset);
            EXPECT_EQ(got, std::string("abcdefghijklmnopqrstu", run) + "漢");
        }
    }
}

TEST(ConversionKernels, TheCharacterCp932CannotHoldIsNamedAtItsOffset) {
    for (const char* before : {"", "ｱ", "漢字東京都", "①纊", "ab"}) {
        for (int run = 0; run <= 20; ++run) {
            for (const char* badText : {"é", "😀", "€"}) {
                SCOPED_TRACE(std::string(before) + " + " + std::to_string(run) + " ASCII + " +
                             badText);
                std::string text = std::string("abcdefghijklmnopqrstu", run) + before;
                const std::size_t offset = text.size();
                text += badText;
                text += "後ろ";
                std::string out(quondel::maxEncodedSize(text.size()), '\0');
                std::size_t written = 0, at = 0;
                char32_t bad = 0;
                ASSERT_FALSE(quondel::encodeFromUtf8(quondel::Encoding::Cp932, text, out.data(),
                                                     written, bad, &at));
                std::size_t i = 0;
                EXPECT_EQ(bad, quondel::utf8::decodeAt(badText, i));
                EXPECT_EQ(at, offset);
                EXPECT_EQ(out.substr(0, written),
                          convert("UTF-8", "CP932", text.substr(0, offset)));
            }
        }
    }
}
