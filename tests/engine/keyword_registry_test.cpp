// The keyword registry against what a run and a check do: every processing
// keyword, read from the registry, so that a keyword added there is tested
// here too.
#include "engine/script/keyword_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "engine/script/runner.h"
#include "engine/script/script_check.h"
#include "engine/script/script_loader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::ErrorKind;
using quondel::FindingKind;
using quondel::KeywordKind;
using quondel::KeywordPass;
using quondel::keywordRegistry;
using quondel::KeywordSpec;
using quondel::ScriptRegister;
using quondel::ValueAUse;
using quondel::testing::ScratchDir;

namespace {

// The defaults describe a run that completes: kind and message are filled only when a ScriptError
// is caught, so read them only after checking failed.
struct Outcome {
    bool failed = false;
    ErrorKind kind = ErrorKind::Unexpected;
    std::string message;                  // the error's text, without its record
    std::vector<quondel::Finding> check;  // what --check finds in the same folder
};

// Checks `script` against `dir`, then runs it there.
Outcome checkAndRun(const ScratchDir& dir, const std::string& script) {
    // The script lives in a scratch folder of its own, so that dir holds nothing but the data
    // files and what the run makes. The exact comparison with dir.list() further down depends on
    // this.
    ScratchDir scripts;
    scripts.write("s.txt", script);
    Outcome o;
    // The check comes before the run because the run may create out.txt in dir, and the check is
    // meant to judge the folder as the run will find it.
    o.check =
        quondel::checkScript(quondel::readScriptForCheck(scripts / "s.txt"), dir.path()).findings;
    quondel::LoadedScript module;
    quondel::testing::RecordingHost host(dir.path());
    // Loading and running share one try block, so an error from either counts as a failed outcome.
    // An exception of another type is not caught here and fails the test.
    try {
        quondel::loadScript(module, scripts / "s.txt");
        quondel::runScript(module, host);
    } catch (const quondel::ScriptError& e) {
        o.failed = true;
        o.kind = e.kind();
        o.message = e.message();
    }
    return o;
}

// The pointers returned point into o.check, so the Outcome must outlive them and its findings must
// not change meanwhile.
std::vector<const quondel::Finding*> findingsOf(const Outcome& o, FindingKind kind) {
    std::vector<const quondel::Finding*> found;
    for (const auto& f : o.check)
        if (f.kind == kind) found.push_back(&f);
    return found;
}

// The processing keywords that read an input and write an output.
std::vector<const KeywordSpec*> passKeywords() {
    // Only addresses are kept, which relies on the registry's entries living on after the call
    // that returned them.
    std::vector<const KeywordSpec*> out;
    for (const KeywordSpec& k : keywordRegistry())
        if (k.kind == KeywordKind::Processing && k.pass != KeywordPass::Delete) out.push_back(&k);
    return out;
}

// A ValueA the keyword takes without complaint.
std::string fitValueA(const KeywordSpec& k) {
    // A width keyword accepts only certain words, of which "ascii" is one. For the others "b" is a
    // single character, so it serves as a search text and also as a separator.
    return k.valueA == ValueAUse::WidthForms ? "ascii" : "b";
}

}  // namespace

TEST(KeywordRegistry, AnEmptyFileRegisterStopsTheRunAndTheCheckExactlyWhenTheKeywordReadsIt) {
    for (const KeywordSpec* k : passKeywords()) {
        // Each round leaves out the setter of just one file register, so an error can be blamed on
        // that register alone.
        for (ScriptRegister file :
             {ScriptRegister::InFile, ScriptRegister::OutFile, ScriptRegister::MergeFile}) {
            SCOPED_TRACE(std::string(k->name) + " without " + quondel::registerName(file));
            ScratchDir dir;
            dir.write("in.txt", "ab\n");
            dir.write("m.txt", "cd\n");
            // ValueB is set to F in each round, so that a keyword that also uses ValueB has one
            // and only the file register is missing.
            std::string script = "valuea " + fitValueA(*k) + "\nvalueb F\n";
            if (file != ScriptRegister::InFile) script += "infile in.txt\n";
            if (file != ScriptRegister::OutFile) script += "otfile out.txt\n";
            if (file != ScriptRegister::MergeFile) script += "mgfile m.txt\n";
            const Outcome o = checkAndRun(dir, script + std::string(k->name) + "\n");
            const auto empty = findingsOf(o, FindingKind::RegisterEmpty);
            // A register the keyword does not read must make no difference. For example, strsrc
            // without mgfile still runs to its end, writes out.txt and gets no finding about an
            // empty register.
            if (!k->readsRegister(file)) {
                EXPECT_FALSE(o.failed) << o.message;
                EXPECT_TRUE(dir.exists("out.txt"));
                EXPECT_TRUE(empty.empty());
                continue;
            }
            ASSERT_TRUE(o.failed);
            EXPECT_EQ(o.kind, ErrorKind::RegisterEmpty);
            // The message has to name both the empty register and the keyword that fills it, such
            // as MergeFile and mgfile, so the user knows what to add.
            EXPECT_NE(o.message.find(quondel::registerName(file)), std::string::npos) << o.message;
            EXPECT_NE(o.message.find(std::string(quondel::setterOf(file)->name)), std::string::npos)
                << o.message;
            // The exact list shows that the run stopped before creating the output or leaving a
            // temporary file behind.
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "m.txt"}));
            ASSERT_EQ(empty.size(), 1u);
            EXPECT_EQ(empty[0]->text, o.message);
        }
    }
}

TEST(KeywordRegistry, AnEmptyValueADoesWhatTheRegistrySays) {
    for (const KeywordSpec* k : passKeywords()) {
        SCOPED_TRACE(k->name);
        ScratchDir dir;
        dir.write("in.txt", "ab\n");
        dir.write("m.txt", "cd\n");
        const Outcome o = checkAndRun(dir,
                                      "valuea \nvalueb F\ninfile in.txt\notfile out.txt\n"
                                      "mgfile m.txt\n" +
                                          std::string(k->name) + "\n");
        const auto searches = findingsOf(o, FindingKind::EmptySearchText);
        const auto unknown = findingsOf(o, FindingKind::UnknownValue);
        const auto separator = findingsOf(o, FindingKind::SeparatorNotOneCharacter);
        // What is expected depends on the registry's valueA alone. There is no default, so a new
        // ValueAUse needs a case of its own here before its keywords are tested.
        switch (k->valueA) {
            case ValueAUse::SearchText:
            case ValueAUse::WidthForms: {
                // Before any file is opened, and found by the check in the same words.
                ASSERT_TRUE(o.failed);
                EXPECT_EQ(o.kind, ErrorKind::RegisterEmpty);
                EXPECT_FALSE(dir.exists("out.txt"));
                const auto& found = k->valueA == ValueAUse::SearchText ? searches : unknown;
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found[0]->text, o.message);
                break;
            }
            case ValueAUse::EachCharacter:
            case ValueAUse::EachCharacterAndB:
                ASSERT_FALSE(o.failed) << o.message;
                // "ab" has two characters, so an empty ValueA matches twice. The plain search
                // writes the record two times; the replacing one puts F before the a and then
                // before the b, giving "Fab" and "aFb".
                EXPECT_EQ(dir.read("out.txt"),
                          k->valueA == ValueAUse::EachCharacter ? "ab\nab\n" : "Fab\naFb\n");
                // The run succeeds here, yet the check still reports the empty search text, and
                // reports it as a problem.
                ASSERT_EQ(searches.size(), 1u);
                EXPECT_TRUE(searches[0]->problem);
                break;
            case ValueAUse::OneCharacter:
                ASSERT_FALSE(o.failed) << o.message;
                // An empty separator equals no character, so nothing is written, but the run
                // counts as successful.
                EXPECT_EQ(dir.read("out.txt"), "");
                EXPECT_EQ(separator.size(), 1u);
                break;
            case ValueAUse::Free:
                ASSERT_FALSE(o.failed) << o.message;
                EXPECT_TRUE(dir.exists("out.txt"));
                EXPECT_TRUE(searches.empty() && unknown.empty() && separator.empty());
                break;
        }
    }
}

// The manual pages and the fuzzer's dictionary are written by hand: each
// names every keyword the registry holds.
TEST(KeywordRegistry, TheManualsAndTheFuzzDictionaryNameEveryKeyword) {
    for (const char* file :
         {"data/man/quondel.1.in", "data/man/ja/quondel.1.in", "data/man/quondel-run.1.in",
          "data/man/ja/quondel-run.1.in", "fuzz/script.dict"}) {
        SCOPED_TRACE(file);
        std::ifstream in(std::string(QUONDEL_SOURCE_DIR) + "/" + file);
        // An unreadable file ends the test here instead of reporting every keyword as absent from
        // an empty text.
        ASSERT_TRUE(in) << "cannot read it";
        std::stringstream text;
        text << in.rdbuf();
        // This covers the whole registry, setters and delete included, not just the keywords from
        // passKeywords(). The word boundaries keep a name inside a longer word from counting. The
        // names go into the pattern unescaped, so they must hold no regex metacharacters.
        for (const KeywordSpec& k : keywordRegistry())
            EXPECT_TRUE(
                std::regex_search(text.str(), std::regex("\\b" + std::string(k.name) + "\\b")))
                << k.name;
    }
}
