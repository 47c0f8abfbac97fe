#include "engine/encoding/text_types.h"

#include <memory>
#include <vector>

#include "engine/text/cp932_tables.h"

namespace quondel {

namespace cp932text {

namespace {

// For each pair: the code iconv gives its character (0 for an invalid
// pair); and which code points more than one code reads as.
struct Codes {
    std::uint16_t preferred[65536];
    bool several[65536];
};

const Codes& codes() {
    static const std::unique_ptr<Codes> c = [] {
        const auto& t = cp932::tables();
        auto r = std::make_unique<Codes>();
        std::vector<unsigned char> seen(65536, 0);
        for (unsigned code = 0; code < 65536; ++code) {
            const std::uint16_t cp = t.pair[code];
            r->preferred[code] = cp == 0 ? 0 : t.encode[cp];
            if (cp != 0 && seen[cp] < 2) ++seen[cp];
        }
        for (unsigned cp = 0; cp < 65536; ++cp) r->several[cp] = seen[cp] > 1;
        return r;
    }();
    return *c;
}

}  // namespace

SearchText::SearchText(std::string_view utf8) {
    const auto& t = cp932::tables();
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = utf8::decodeAt(utf8, i);
        const std::uint16_t code = cp < 0x10000 ? t.encode[cp] : cp932::kUnmapped;
        // Only a code that reads back as the character can be in a file.
        const bool readsBack =
            code != cp932::kUnmapped && (code < 0x100 ? t.single[code] == cp : t.pair[code] == cp);
        if (!readsBack) {
            never_ = true;
            bytes_.clear();
            return;
        }
        if (code < 0x100) {
            bytes_ += static_cast<char>(code);
        } else {
            bytes_ += static_cast<char>(code >> 8);
            bytes_ += static_cast<char>(code & 0xFF);
            if (codes().several[cp]) anyCode_ = true;
        }
    }
}

// Every other code of a character is a pair too, so a form found is as long
// as the text, and its characters line up with the text's.
bool SearchText::matchesAt(std::string_view record, std::size_t at) const {
    if (record.size() - at < bytes_.size()) return false;
    const auto* r = reinterpret_cast<const unsigned char*>(record.data() + at);
    const auto* w = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint16_t* preferred = codes().preferred;
    for (std::size_t k = 0; k < bytes_.size();) {
        if (isLeadCapable(w[k])) {
            if (preferred[r[k] * 256u + r[k + 1]] != w[k] * 256u + w[k + 1]) return false;
            k += 2;
        } else {
            if (r[k] != w[k]) return false;
            ++k;
        }
    }
    return true;
}

}  // namespace cp932text

namespace utf16text {

std::string encode(std::string_view utf8, bool big) {
    std::string out;
    char32_t bad = 0;
    encodeFromUtf8(big ? Encoding::Utf16BE : Encoding::Utf16LE, utf8, out, bad);
    return out;
}

}  // namespace utf16text

Utf16Text::Search::Search(std::string_view utf8, const Utf16Text& text)
    : units_(utf16text::encode(utf8, text.big)), big_(text.big) {
    if (units_.size() == 2) unit_ = simd16::unitAt(units_.data(), big_);
    const char* e = units_.data() + units_.size();
    holdsDelimiter_ = simd16::scalar::findDelimiter(units_.data(), e, big_) != e;
}

}  // namespace quondel
