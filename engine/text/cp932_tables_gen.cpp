// Writes the CP932 tables (engine/text/cp932_tables.h) as a C++ source file, taken
// from the system's iconv, so that the program carries them ready-made.
//
//   quondel-cp932-tables-gen OUTPUT.cpp
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/text/cp932_tables.h"

namespace quondel::cp932 {
namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert CP932");
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in` completely; returns bytes written, -1 invalid, -2 incomplete.
    int run(const char* in, std::size_t inLen, char* out, std::size_t outLen) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(in);
        char* op = out;
        std::size_t il = inLen, ol = outLen;
        std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
        if (r == static_cast<std::size_t>(-1)) return errno == EINVAL ? -2 : -1;
        if (il != 0) return -1;
        return static_cast<int>(op - out);
    }

private:
    iconv_t cd_;
};

std::uint32_t decodeUtf32(const unsigned char* p, int n) {
    if (n != 4) return kInvalid;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::unique_ptr<Tables> build() {
    auto t = std::make_unique<Tables>();
    Converter dec("UTF-32LE", "CP932");
    unsigned char out[16];
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        int n = dec.run(&in, 1, reinterpret_cast<char*>(out), sizeof out);
        const std::uint32_t cp = n == -2 ? kLeadByte : n < 0 ? kInvalid : decodeUtf32(out, n);
        // Like the pairs, only the 16-bit code points the decoder's forms hold.
        t->single[b] = cp < 0x10000 || cp == kLeadByte ? cp : kInvalid;
    }
    for (int i = 0; i < 256 * 256; ++i) t->pair[i] = 0;
    for (int lead = 0; lead < 256; ++lead) {
        if (t->single[lead] != kLeadByte) continue;
        for (int trail = 0; trail < 256; ++trail) {
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            int n = dec.run(in, 2, reinterpret_cast<char*>(out), sizeof out);
            if (n != 4) continue;
            std::uint32_t cp = decodeUtf32(out, n);
            if (cp > 0 && cp < 0x10000)
                t->pair[lead * 256 + trail] = static_cast<std::uint16_t>(cp);
        }
    }
    Converter enc("CP932", "UTF-32LE");
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
        t->encode[cp] = kUnmapped;
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                               0, 0};
        int n = enc.run(reinterpret_cast<char*>(in), 4, reinterpret_cast<char*>(out), sizeof out);
        if (n == 1)
            t->encode[cp] = out[0];
        else if (n == 2)
            t->encode[cp] = static_cast<std::uint16_t>((out[0] << 8) | out[1]);
    }
    t->asciiIdentity = true;
    for (std::uint32_t c = 0; c < 0x80; ++c)
        if (t->single[c] != c || t->encode[c] != c) t->asciiIdentity = false;
    return t;
}

// Numbers `n` of `v`, comma-separated, a few to a line.
template <class T>
void put(std::string& out, const T* v, std::size_t n) {
    out += "{";
    for (std::size_t i = 0; i < n; ++i) {
        out += (i % 16 == 0) ? "\n" : " ";
        out += std::to_string(v[i]) + "u,";
    }
    out += "\n}";
}

}  // namespace
}  // namespace quondel::cp932

int main(int argc, char** argv) {
    using namespace quondel::cp932;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::unique_ptr<Tables> t;
    try {
        t = build();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    std::string out =
        "// Generated at build time from the system's iconv by cp932_tables_gen.cpp.\n"
        "#include \"engine/text/cp932_tables.h\"\n\n"
        "namespace quondel::cp932 {\nnamespace {\nconstexpr Tables kTables = {\n";
    put(out, t->single, 256);
    out += ",\n";
    put(out, t->pair, 256 * 256);
    out += ",\n";
    put(out, t->encode, 65536);
    out += std::string(",\n") + (t->asciiIdentity ? "true" : "false") + "};\n}  // namespace\n\n";
    out += "const Tables& tables() { return kTables; }\n\n}  // namespace quondel::cp932\n";
    const std::string tmp = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
