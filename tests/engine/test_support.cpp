#include "test_support.h"

#include <dirent.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/decoding_reader.h"
#include "engine/input_file.h"
#include "engine/record_reader.h"
#include "engine/script_loader.h"

namespace quondel::testing {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quondel-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl + "/";
}

ScratchDir::~ScratchDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path_ + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + name);
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream f(path_ + name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + name);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
    struct stat st;
    return ::lstat((path_ + name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(path_.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string runScriptText(const ScratchDir& dir, const std::string& scriptText) {
    dir.write("script.txt", scriptText);
    Module1 module;
    RecordingHost host(dir.path());
    try {
        loadScript(module, dir / "script.txt");
        runScript(module, host);
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> readRecords(const std::string& path, std::size_t block,
                                     std::size_t maxRecordBytes) {
    InputFile file(path);
    DecodingReader source(file, block);
    RecordReader reader(source, std::max<std::size_t>(64, block), maxRecordBytes);
    std::vector<std::string> out;
    std::string_view rec;
    while (reader.next(rec)) out.emplace_back(rec);
    return out;
}

std::string convert(const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size(), outLeft = out.size();
    char* o = out.data();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace quondel::testing
