#include "engine/encoding/width_forms.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/text/cp932_tables.h"
#include "engine/text/utf8.h"

namespace quondel::width {

namespace {

struct FormName {
    std::string_view text;
    Form form;
};
constexpr FormName kFormNames[] = {
    {"ascii", Form::Ascii},       {"wide-ascii", Form::WideAscii},
    {"space", Form::Space},       {"wide-space", Form::WideSpace},
    {"kana", Form::Kana},         {"narrow-kana", Form::NarrowKana},
    {"katakana", Form::Katakana}, {"hiragana", Form::Hiragana},
};

// The forms that map one run of code points onto another: [first, last]
// becomes [to, to + last - first].
struct Shift {
    char32_t first, last, to;
};
constexpr Shift kAsciiTable[] = {{0xFF01, 0xFF5E, 0x21}};
constexpr Shift kWideAsciiTable[] = {{0x21, 0x7E, 0xFF01}};
constexpr Shift kSpaceTable[] = {{0x3000, 0x3000, 0x20}};
constexpr Shift kWideSpaceTable[] = {{0x20, 0x20, 0x3000}};
// ぁ–ゔ and ゝゞ; ゕ and ゖ have no katakana of their own in the same place.
constexpr Shift kKatakanaTable[] = {{0x3041, 0x3094, 0x30A1}, {0x309D, 0x309E, 0x30FD}};
// ァ–ン and ヽヾ; ヴ stays, for ゔ is in neither CP932 nor Shift_JIS.
constexpr Shift kHiraganaTable[] = {{0x30A1, 0x30F3, 0x3041}, {0x30FD, 0x30FE, 0x309D}};

// The half-width kana U+FF61–U+FF9F: the full-width character, and the one a
// following voiced (ﾞ) or semi-voiced (ﾟ) mark joins it into, 0 where JIS X
// 0208 has none. The kana form reads it forwards, the narrow-kana form
// backwards.
struct HalfKana {
    char32_t full, voiced, semiVoiced;
};
constexpr HalfKana kHalfKana[63] = {
    {0x3002, 0x0000, 0x0000},  // ｡ 。
    {0x300C, 0x0000, 0x0000},  // ｢ 「
    {0x300D, 0x0000, 0x0000},  // ｣ 」
    {0x3001, 0x0000, 0x0000},  // ､ 、
    {0x30FB, 0x0000, 0x0000},  // ･ ・
    {0x30F2, 0x0000, 0x0000},  // ｦ ヲ
    {0x30A1, 0x0000, 0x0000},  // ｧ ァ
    {0x30A3, 0x0000, 0x0000},  // ｨ ィ
    {0x30A5, 0x0000, 0x0000},  // ｩ ゥ
    {0x30A7, 0x0000, 0x0000},  // ｪ ェ
    {0x30A9, 0x0000, 0x0000},  // ｫ ォ
    {0x30E3, 0x0000, 0x0000},  // ｬ ャ
    {0x30E5, 0x0000, 0x0000},  // ｭ ュ
    {0x30E7, 0x0000, 0x0000},  // ｮ ョ
    {0x30C3, 0x0000, 0x0000},  // ｯ ッ
    {0x30FC, 0x0000, 0x0000},  // ｰ ー
    {0x30A2, 0x0000, 0x0000},  // ｱ ア
    {0x30A4, 0x0000, 0x0000},  // ｲ イ
    {0x30A6, 0x30F4, 0x0000},  // ｳ ウ ヴ
    {0x30A8, 0x0000, 0x0000},  // ｴ エ
    {0x30AA, 0x0000, 0x0000},  // ｵ オ
    {0x30AB, 0x30AC, 0x0000},  // ｶ カ ガ
    {0x30AD, 0x30AE, 0x0000},  // ｷ キ ギ
    {0x30AF, 0x30B0, 0x0000},  // ｸ ク グ
    {0x30B1, 0x30B2, 0x0000},  // ｹ ケ ゲ
    {0x30B3, 0x30B4, 0x0000},  // ｺ コ ゴ
    {0x30B5, 0x30B6, 0x0000},  // ｻ サ ザ
    {0x30B7, 0x30B8, 0x0000},  // ｼ シ ジ
    {0x30B9, 0x30BA, 0x0000},  // ｽ ス ズ
    {0x30BB, 0x30BC, 0x0000},  // ｾ セ ゼ
    {0x30BD, 0x30BE, 0x0000},  // ｿ ソ ゾ
    {0x30BF, 0x30C0, 0x0000},  // ﾀ タ ダ
    {0x30C1, 0x30C2, 0x0000},  // ﾁ チ ヂ
    {0x30C4, 0x30C5, 0x0000},  // ﾂ ツ ヅ
    {0x30C6, 0x30C7, 0x0000},  // ﾃ テ デ
    {0x30C8, 0x30C9, 0x0000},  // ﾄ ト ド
    {0x30CA, 0x0000, 0x0000},  // ﾅ ナ
    {0x30CB, 0x0000, 0x0000},  // ﾆ ニ
    {0x30CC, 0x0000, 0x0000},  // ﾇ ヌ
    {0x30CD, 0x0000, 0x0000},  // ﾈ ネ
    {0x30CE, 0x0000, 0x0000},  // ﾉ ノ
    {0x30CF, 0x30D0, 0x30D1},  // ﾊ ハ バ パ
    {0x30D2, 0x30D3, 0x30D4},  // ﾋ ヒ ビ ピ
    {0x30D5, 0x30D6, 0x30D7},  // ﾌ フ ブ プ
    {0x30D8, 0x30D9, 0x30DA},  // ﾍ ヘ ベ ペ
    {0x30DB, 0x30DC, 0x30DD},  // ﾎ ホ ボ ポ
    {0x30DE, 0x0000, 0x0000},  // ﾏ マ
    {0x30DF, 0x0000, 0x0000},  // ﾐ ミ
    {0x30E0, 0x0000, 0x0000},  // ﾑ ム
    {0x30E1, 0x0000, 0x0000},  // ﾒ メ
    {0x30E2, 0x0000, 0x0000},  // ﾓ モ
    {0x30E4, 0x0000, 0x0000},  // ﾔ ヤ
    {0x30E6, 0x0000, 0x0000},  // ﾕ ユ
    {0x30E8, 0x0000, 0x0000},  // ﾖ ヨ
    {0x30E9, 0x0000, 0x0000},  // ﾗ ラ
    {0x30EA, 0x0000, 0x0000},  // ﾘ リ
    {0x30EB, 0x0000, 0x0000},  // ﾙ ル
    {0x30EC, 0x0000, 0x0000},  // ﾚ レ
    {0x30ED, 0x0000, 0x0000},  // ﾛ ロ
    {0x30EF, 0x0000, 0x0000},  // ﾜ ワ
    {0x30F3, 0x0000, 0x0000},  // ﾝ ン
    {0x309B, 0x0000, 0x0000},  // ﾞ ゛
    {0x309C, 0x0000, 0x0000},  // ﾟ ゜
};
constexpr char32_t kFirstHalfKana = 0xFF61, kLastHalfKana = 0xFF9F;
constexpr char32_t kVoicedMark = 0xFF9E, kSemiVoicedMark = 0xFF9F;

bool isHalfKana(char32_t c) { return c >= kFirstHalfKana && c <= kLastHalfKana; }

template <std::size_t N>
bool shifted(const Shift (&table)[N], char32_t c, char32_t& to) {
    for (const Shift& s : table)
        if (c >= s.first && c <= s.last) {
            to = s.to + (c - s.first);
            return true;
        }
    return false;
}

// What form `f` makes of the character `c`, the kana form without its
// joining rule (see joinedKana).
std::u32string applyForm(Form f, char32_t c) {
    char32_t to = c;
    switch (f) {
        case Form::Ascii: shifted(kAsciiTable, c, to); break;
        case Form::WideAscii: shifted(kWideAsciiTable, c, to); break;
        case Form::Space: shifted(kSpaceTable, c, to); break;
        case Form::WideSpace: shifted(kWideSpaceTable, c, to); break;
        case Form::Katakana: shifted(kKatakanaTable, c, to); break;
        case Form::Hiragana: shifted(kHiraganaTable, c, to); break;
        case Form::Kana:
            if (isHalfKana(c)) to = kHalfKana[c - kFirstHalfKana].full;
            break;
        case Form::NarrowKana:
            for (char32_t h = kFirstHalfKana; h <= kLastHalfKana; ++h) {
                const HalfKana& k = kHalfKana[h - kFirstHalfKana];
                if (c == k.full) return std::u32string(1, h);
                if (k.voiced != 0 && c == k.voiced) return {h, kVoicedMark};
                if (k.semiVoiced != 0 && c == k.semiVoiced) return {h, kSemiVoicedMark};
            }
            break;
    }
    return std::u32string(1, to);
}

std::u32string applyForms(const std::vector<Form>& forms, std::u32string text) {
    for (Form f : forms) {
        std::u32string next;
        for (char32_t c : text) next += applyForm(f, c);
        text = std::move(next);
    }
    return text;
}

}  // namespace

// The forms of one pass: `before` on every character, then the kana form
// when `kana` (half-width kana joined with their marks), then `after`.
// `before` neither changes nor writes half-width kana when `kana` is set, so
// the kana form sees the input's own.
struct PassForms {
    std::vector<Form> before;
    bool kana = false;
    std::vector<Form> after;
};

namespace {

std::vector<PassForms> passesOf(const std::vector<Form>& forms) {
    std::vector<PassForms> passes(1);
    auto writesHalfKana = [](const std::vector<Form>& fs) {
        return std::find(fs.begin(), fs.end(), Form::NarrowKana) != fs.end();
    };
    for (Form f : forms) {
        PassForms& p = passes.back();
        if (f != Form::Kana) {
            (p.kana ? p.after : p.before).push_back(f);
        } else if (!p.kana) {
            if (writesHalfKana(p.before)) {
                passes.emplace_back().kana = true;
            } else {
                p.kana = true;
            }
        } else if (writesHalfKana(p.after)) {
            passes.emplace_back().kana = true;
        }  // else no half-width kana is left for it
    }
    return passes;
}

// What the pass makes of one character and of a half-width kana with a mark
// (empty when they do not join).
std::u32string passChar(const PassForms& p, char32_t c) {
    std::u32string t = applyForms(p.before, std::u32string(1, c));
    if (p.kana) t = applyForms({Form::Kana}, std::move(t));
    return applyForms(p.after, std::move(t));
}

std::u32string joinedKana(const PassForms& p, char32_t half, char32_t mark) {
    const HalfKana& k = kHalfKana[half - kFirstHalfKana];
    const char32_t j = mark == kVoicedMark ? k.voiced : k.semiVoiced;
    if (!p.kana || j == 0) return {};
    return applyForms(p.after, std::u32string(1, j));
}

// `text` in the pass's encoding, as an Out.
Out outOf(const std::u32string& text, Pass::Text enc) {
    Out o;
    std::string bytes;
    for (char32_t c : text) {
        if (enc == Pass::Text::Utf8) {
            utf8::append(bytes, c);
            continue;
        }
        const std::uint16_t code = c < 0x10000 ? cp932::tables().encode[c] : cp932::kUnmapped;
        if (code == cp932::kUnmapped) {
            o.n = kUnencodable;
            o.bad = c;
            return o;
        }
        if (code > 0xFF) bytes += static_cast<char>(code >> 8);
        bytes += static_cast<char>(code & 0xFF);
    }
    assert(!bytes.empty() && bytes.size() <= sizeof o.b);
    o.n = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(o.b, bytes.data(), bytes.size());
    return o;
}

// The pages of code points any form changes: U+0020–U+007E, U+3000–U+30FF
// and U+FF01–U+FF9F.
constexpr unsigned kChangedPages[] = {0x00, 0x30, 0xFF};

}  // namespace

// The bytes `in` holds as at most four ranges (the first repeated to make
// four); the number of ranges, 0 when they take more (or there are none).
int rangesOf(const std::array<bool, 256>& in, std::array<ByteRange, 4>& ranges) {
    int n = 0;
    for (unsigned b = 0; b < 256;) {
        if (!in[b]) {
            ++b;
            continue;
        }
        unsigned last = b;
        while (last + 1 < 256 && in[last + 1]) ++last;
        if (n == static_cast<int>(ranges.size())) return 0;
        ranges[n++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(last - b)};
        b = last + 1;
    }
    for (int i = n; i > 0 && i < static_cast<int>(ranges.size()); ++i) ranges[i] = ranges[0];
    return n;
}

void setRanges(Pass& pass) {
    std::array<bool, 256> marked{}, seconds{};
    for (unsigned b = 0; b < 256; ++b) {
        marked[b] = pass.step_[b] == 0;
        if (const Pass::Page* page = pass.pages_[b]; page && pass.text_ == Pass::Text::Cp932)
            for (unsigned t = 0; t < 256; ++t) seconds[t] = seconds[t] || (*page)[t].n != 0;
    }
    pass.vectorRanges_ = rangesOf(marked, pass.ranges_);
    if (rangesOf(seconds, pass.seconds_) == 0) pass.seconds_.fill({0x00, 0xFF});
}

Pass buildPass(const PassForms& forms, Pass::Text enc) {
    Pass pass;
    pass.text_ = enc;
    pass.joins_ = forms.kana;
    auto changed = [&forms](char32_t c, std::u32string& to) {
        to = passChar(forms, c);
        return !(to.size() == 1 && to[0] == c);
    };
    std::u32string to;
    for (char32_t h = kFirstHalfKana; h < kVoicedMark; ++h)
        for (int m = 0; m < 2; ++m) {
            const std::u32string j = joinedKana(forms, h, m ? kSemiVoicedMark : kVoicedMark);
            if (!j.empty()) pass.joined_[h - kFirstHalfKana][m] = outOf(j, enc);
        }
    if (enc == Pass::Text::Utf8) {
        for (unsigned b = 0; b < 256; ++b)
            pass.step_[b] =
                static_cast<std::uint8_t>(b >= 0x80 && b < 0xC0 ? 1 : utf8::sequenceLength(b));
        for (unsigned page : kChangedPages) {
            auto table = std::make_unique<Pass::Page>();
            bool any = false;
            for (unsigned low = 0; low < 256; ++low) {
                const char32_t c = (page << 8) | low;
                if (!changed(c, to)) continue;
                (*table)[low] = outOf(to, enc);
                any = true;
                char lead[4];
                utf8::encode(lead, c);
                pass.step_[static_cast<unsigned char>(lead[0])] = 0;
            }
            if (!any) continue;
            pass.pages_[page] = table.get();
            pass.owned_.push_back(std::move(table));
        }
        setRanges(pass);
        return pass;
    }
    const cp932::Tables& t = cp932::tables();
    auto inChangedPage = [](char32_t c) {
        return std::find(std::begin(kChangedPages), std::end(kChangedPages), c >> 8) !=
               std::end(kChangedPages);
    };
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint32_t single = t.single[b];
        if (single == cp932::kLeadByte) {
            pass.step_[b] = 2;
            auto table = std::make_unique<Pass::Page>();
            bool any = false;
            for (unsigned trail = 0; trail < 256; ++trail) {
                const char32_t c = t.pair[b * 256 + trail];
                if (c == 0 || !inChangedPage(c) || !changed(c, to)) continue;
                (*table)[trail] = outOf(to, enc);
                any = true;
            }
            if (!any) continue;
            pass.step_[b] = 0;
            pass.pages_[b] = table.get();
            pass.owned_.push_back(std::move(table));
            continue;
        }
        pass.step_[b] = 1;
        if (single == cp932::kInvalid || !inChangedPage(single) || !changed(single, to)) continue;
        pass.single_[b] = outOf(to, enc);
        pass.step_[b] = 0;
    }
    // A half-width kana that joins a mark is looked at, whether or not it
    // changes alone.
    if (pass.joins_)
        for (unsigned b = 0xA1; b <= 0xDD; ++b) pass.step_[b] = 0;
    setRanges(pass);
    return pass;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool parseForms(std::string_view valueA, std::vector<Form>& forms, std::string& bad) {
    forms.clear();
    bad.clear();
    std::size_t i = 0;
    while (i < valueA.size()) {
        if (isBlank(valueA[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < valueA.size() && !isBlank(valueA[j])) ++j;
        std::string word(valueA.substr(i, j - i));
        i = j;
        std::string lower = word;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const FormName* found = nullptr;
        for (const FormName& n : kFormNames)
            if (lower == n.text) found = &n;
        if (!found) {
            bad = std::move(word);
            return false;
        }
        forms.push_back(found->form);
    }
    return !forms.empty();
}

bool widensAscii(const std::vector<Form>& forms) {
    return std::find(forms.begin(), forms.end(), Form::WideAscii) != forms.end() ||
           std::find(forms.begin(), forms.end(), Form::WideSpace) != forms.end();
}

Forms::Forms(const std::vector<Form>& forms, Pass::Text text) {
    for (const PassForms& p : passesOf(forms)) passes_.push_back(buildPass(p, text));
}

}  // namespace quondel::width
