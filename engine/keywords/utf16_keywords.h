// The record keywords on UTF-16 text kept in its own units: search texts
// encoded once and found only at unit boundaries, characters counted (a
// surrogate pair as one) only where a keyword needs positions.
#pragma once

#include <string>
#include <string_view>

#include "engine/encoding/text_types.h"
#include "engine/keywords/keywords.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// The UTF-16 forms of the record keywords (see keywords.h), made once a pass
// knows its input is UTF-16 and in which byte order; the text they write is
// in that order. UTF-16 holds every character, so nothing the script brings
// can fail to be written.

struct AffixKeyword::Utf16 {
    std::string a;
    std::string_view side;
    bool big;
    Utf16(const AffixKeyword& k, bool big)
        : a(utf16text::encode(k.a, big)), side(k.side), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

}  // namespace quondel
