// The record keywords on CP932 text kept in the bytes it was read in: search
// texts encoded once and found only where a character begins, in every code
// CP932 has for each of their characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/encoding/text_types.h"
#include "engine/keywords/keywords.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// True when every byte of `s` is below 0x80.
inline bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The CP932 forms of the record keywords (see keywords.h), made once a pass
// knows its input is CP932. `bringsText`: the keyword writes text of the
// script's that is not ASCII, so the pass must know the input's encoding
// before it writes anything. Such a text without a CP932 form is an error
// when it is first written, as it is for a decoded file.

struct AffixKeyword::Cp932 {
    std::string a;
    std::string_view side;
    char32_t badInA = 0;  // a character of a without a CP932 form
    static bool bringsText(const AffixKeyword& k) { return !isAscii(k.a); }
    explicit Cp932(const AffixKeyword& k);
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

}  // namespace quondel
