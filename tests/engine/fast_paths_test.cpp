// The engine's fast paths against the simple ones, on awkward input: invalid
// and cut-off characters at every offset, records, quotes and CRLF across the
// ends of read blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/utf8.h"

namespace {

// A small fixed-seed generator, so that every run checks the same inputs.
class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed) {}
    unsigned below(unsigned n) {
        s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s_ >> 33) % n);
    }

private:
    std::uint64_t s_;
};

// Pieces of text, mostly valid, some broken in each way UTF-8 can break.
const std::vector<std::string>& utf8Pieces() {
    static const std::vector<std::string> pieces = {
        "a", "abcdefgh", ",", "\n", "東", "京", "ｱ", "é", "😀", "〒",
        "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\xE3\x81", "\xE3", "\xF0\x9F\x98", "\xC3", "\xE3\x81\x82\x80",
    };
    return pieces;
}

std::string randomText(Random& r, std::size_t pieces, unsigned brokenOneIn) {
    const auto& all = utf8Pieces();
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
        unsigned k = r.below(10);
        if (r.below(brokenOneIn) == 0) k = 10 + r.below(static_cast<unsigned>(all.size()) - 10);
        s += all[k];
    }
    return s;
}

}  // namespace

TEST(FastPaths, Utf8CheckAgreesWithTheByteByByteCheckAtEveryCut) {
    Random r(7);
    for (int round = 0; round < 600; ++round) {
        // Long valid stretches with a rare fault, and short dense ones.
        std::string s = randomText(r, 20 + r.below(120), round % 2 ? 400 : 12);
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            std::string_view v(s.data(), cut);
            auto fast = quondel::utf8::validate(v);
            auto simple = quondel::utf8::validateSimple(v);
            ASSERT_EQ(fast.validEnd, simple.validEnd) << "round " << round << ", cut " << cut;
            ASSERT_EQ(fast.invalid, simple.invalid) << "round " << round << ", cut " << cut;
        }
    }
}
