// Text from scripts and files (names, records) made safe to print on a
// terminal or show in a message box.
#pragma once

#include <string>
#include <string_view>

namespace quondel {

// `text` unchanged when it is valid UTF-8 without control characters (so
// Japanese shows as it is). Otherwise each control character and each byte
// that is not valid UTF-8 is written as a backslash escape: \a \b \t \n \v \f
// \r by name, any other as a backslash and three octal digits per byte (ESC
// is \033, a stray byte 0xFF is \377). A backslash itself is doubled, so the
// shown text reads back to the bytes. Control characters here are U+0000 to
// U+001F, U+007F to U+009F, and the line separators and direction marks of
// Unicode that can reorder or break what is shown (U+061C, U+200E, U+200F,
// U+2028 to U+202E, U+2066 to U+2069).
std::string displayText(std::string_view text);

}  // namespace quondel
