#include "engine/script/keyword_registry.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "engine/encoding/width_forms.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/passes/line_pass.h"
#include "engine/passes/record_pass.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

template <class KeywordType>
void recordPass(PassContext& ctx, const std::string& in, const std::string& out,
                const std::string& a, const std::string& b) {
    ctx.writesOnlyAscii = utf8::isAscii(a) && utf8::isAscii(b);
    runRecordPass(ctx, in, out, KeywordType(a, b));
}

// A whole-line keyword's pass; an empty ValueA for one that searches stops
// the run before any file is opened.
template <class KeywordType>
void linePass(PassContext& ctx, const std::string& in, const std::string& out, const std::string& a,
              const std::string& b) {
    if (KeywordType::kSearches && a.empty())
        throw ScriptError(ErrorKind::RegisterEmpty, texts::searchTextEmpty(ctx.keyword), "");
    ctx.writesOnlyAscii = !KeywordType::kWritesValueB || utf8::isAscii(b);
    runLinePass(ctx, in, out, KeywordType(a, b));
}

// "linwid": the forms of ValueA, read before any file is opened.
void lineWidthPass(PassContext& ctx, const std::string& in, const std::string& out,
                   const std::string& a, const std::string& /*b*/) {
    std::vector<width::Form> forms;
    std::string bad;
    if (!width::parseForms(a, forms, bad))
        throw ScriptError(bad.empty() ? ErrorKind::RegisterEmpty : ErrorKind::UnknownValue,
                          texts::widthForms(ctx.keyword, bad), "");
    ctx.writesOnlyAscii = !width::widensAscii(forms);
    runLinePass(ctx, in, out, LineWidthKeyword(forms));
}

constexpr unsigned kFiles =
    registerBit(ScriptRegister::InFile) | registerBit(ScriptRegister::OutFile);
constexpr unsigned kA = registerBit(ScriptRegister::ValueA);
constexpr unsigned kB = registerBit(ScriptRegister::ValueB);
constexpr unsigned kMerge = registerBit(ScriptRegister::MergeFile);

// A keyword type runs in chunks when it has a CP932 form (see runInChunks).
template <class K>
constexpr bool kChunked = requires {
    typename K::Cp932;
};

constexpr KeywordSpec registerKeyword(std::string_view name, ScriptRegister sets) {
    return {name, KeywordKind::Register, KeywordArgument::Required, sets};
}

constexpr KeywordSpec parameterKeyword(std::string_view name, ScriptRegister sets,
                                       bool (*set)(std::string_view, OutputChoice&),
                                       const char* accepted) {
    KeywordSpec k{name, KeywordKind::Parameter, KeywordArgument::Optional, sets};
    k.setOutput = set;
    k.accepted = accepted;
    return k;
}

constexpr KeywordSpec processingKeyword(std::string_view name, unsigned reads, ValueAUse valueA,
                                        KeywordPass pass, KeywordThreads threads,
                                        KeywordAction action, bool counted) {
    KeywordSpec k{name, KeywordKind::Processing};
    k.argument = pass == KeywordPass::Delete ? KeywordArgument::Required : KeywordArgument::None;
    k.reads = reads;
    k.valueA = valueA;
    k.pass = pass;
    k.threads = threads;
    k.action = action;
    k.counted = counted;
    return k;
}

// An entry that does not say what its keyword type does (its threads, its
// use of ValueA and ValueB) is no constant: the table below does not build.
template <class K>
constexpr KeywordSpec recordKeyword(std::string_view name, unsigned values, ValueAUse valueA,
                                    KeywordThreads threads) {
    if ((threads == KeywordThreads::Chunks) != kChunked<K>)
        throw std::logic_error("the keyword's threads are not its type's");
    return processingKeyword(name, kFiles | values, valueA, KeywordPass::Record, threads,
                             &recordPass<K>, true);
}

template <class K>
constexpr KeywordSpec lineKeyword(std::string_view name, unsigned values, ValueAUse valueA,
                                  KeywordThreads threads, KeywordAction action = &linePass<K>) {
    if ((threads == KeywordThreads::Chunks) != kChunked<K> ||
        (valueA == ValueAUse::SearchText) != K::kSearches ||
        ((values & kB) != 0) != K::kWritesValueB)
        throw std::logic_error("the keyword's entry is not its type's");
    return processingKeyword(name, kFiles | values, valueA, KeywordPass::Line, threads, action,
                             true);
}

using enum ScriptRegister;
using enum ValueAUse;
using enum KeywordThreads;

constexpr KeywordSpec kKeywords[] = {
    registerKeyword("valuea", ValueA),
    registerKeyword("valueb", ValueB),
    registerKeyword("infile", InFile),
    registerKeyword("otfile", OutFile),
    registerKeyword("mgfile", MergeFile),
    parameterKeyword("otcode", OutEncoding, &setOutEncoding, texts::kOutEncodingValues),
    parameterKeyword("otline", OutLineEnd, &setOutLineEnd, texts::kOutLineEndValues),
    parameterKeyword("incode", InEncoding, &setInEncoding, texts::kInEncodingValues),
    processingKeyword("delete", 0, Free, KeywordPass::Delete, One, nullptr, false),
    recordKeyword<SearchKeyword>("strsrc", kA, EachCharacter, Chunks),
    recordKeyword<ReplaceKeyword>("strcng", kA | kB, EachCharacterAndB, Chunks),
    recordKeyword<CutAfterSeparatorsKeyword>("endsep", kA, OneCharacter, Chunks),
    recordKeyword<TextBetweenSeparatorsKeyword>("chrsep", kA, OneCharacter, Chunks),
    processingKeyword("mrgdat", kFiles | kMerge, Free, KeywordPass::Merge, Chunks, nullptr, true),
    recordKeyword<AffixKeyword>("strpls", kA | kB, Free, Chunks),
    lineKeyword<LineSearchKeyword>("linsrc", kA, SearchText, Chunks),
    lineKeyword<LineReplaceKeyword>("lincng", kA | kB, SearchText, Chunks),
    lineKeyword<LineCopyKeyword>("lincpy", 0, Free, Chunks),
    processingKeyword("linmrg", kFiles | kMerge, Free, KeywordPass::LineMerge, Chunks, nullptr,
                      true),
    lineKeyword<LineWidthKeyword>("linwid", kA, WidthForms, Chunks, &lineWidthPass),
};

}  // namespace

std::string& ScriptRegisters::operator[](ScriptRegister r) {
    switch (r) {
        case ScriptRegister::ValueA: return ValueA;
        case ScriptRegister::ValueB: return ValueB;
        case ScriptRegister::InFile: return InFile;
        case ScriptRegister::OutFile: return OutFile;
        case ScriptRegister::MergeFile: return MergeFile;
        case ScriptRegister::OutEncoding: return OutEncoding;
        case ScriptRegister::OutLineEnd: return OutLineEnd;
        case ScriptRegister::InEncoding: return InEncoding;
        case ScriptRegister::None: break;
    }
    throw std::logic_error("no such register");
}

const char* registerName(ScriptRegister r) {
    switch (r) {
        case ScriptRegister::ValueA: return "ValueA";
        case ScriptRegister::ValueB: return "ValueB";
        case ScriptRegister::InFile: return "InFile";
        case ScriptRegister::OutFile: return "OutFile";
        case ScriptRegister::MergeFile: return "MergeFile";
        case ScriptRegister::OutEncoding: return "OutEncoding";
        case ScriptRegister::OutLineEnd: return "OutLineEnd";
        case ScriptRegister::InEncoding: return "InEncoding";
        case ScriptRegister::None: break;
    }
    return "";
}

std::span<const KeywordSpec> keywordRegistry() { return kKeywords; }

const KeywordSpec* keywordOf(std::string_view record) {
    if (record.size() < 6) return nullptr;
    std::string_view head = record.substr(0, 6);
    for (const KeywordSpec& entry : kKeywords)
        if (head == entry.name) return &entry;
    return nullptr;
}

const KeywordSpec* setterOf(ScriptRegister r) {
    for (const KeywordSpec& entry : kKeywords)
        if (entry.kind != KeywordKind::Processing && entry.sets == r) return &entry;
    return nullptr;
}

std::span<const std::string_view> scriptKeywords() {
    static const auto names = [] {
        std::array<std::string_view, std::size(kKeywords)> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kKeywords[i].name;
        return out;
    }();
    return names;
}

std::optional<KeywordKind> keywordKind(std::string_view keyword) {
    const KeywordSpec* entry = keyword.size() == 6 ? keywordOf(keyword) : nullptr;
    if (!entry) return std::nullopt;
    return entry->kind;
}

}  // namespace quondel
