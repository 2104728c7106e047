// docs/evidence.md: every machine-description snippet of the page makes its product found, an
// empty machine (with the detection database) does not, and every version and running method of the
// bundled catalog has one.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Catalog.h"
#include "support/DatabaseMachine.h"
#include "support/ProgramRun.h"

namespace p2phost::testing {
namespace evidence_page_test {

using p2ptest::ProgramRun;
using p2ptest::runProgram;
using p2ptest::ScratchDir;
using p2ptest::writeFileBytes;

struct Snippet {
    std::size_t line;
    std::string question;  // "installed" or "running"
    std::string product;   // its id
    std::string json;
};

// Each snippet follows a line "`p2pdetect QUESTION ID` answers yes on:" and a blank line.
std::vector<Snippet> pageSnippets(const std::string& page) {
    const std::regex check("^`p2pdetect (installed|running) ([0-9]+)` answers yes on:$");
    const std::vector<std::string> lines = p2ptest::splitLines(page);
    std::vector<Snippet> snippets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        if (!std::regex_match(lines[i], match, check)) {
            continue;
        }
        Snippet snippet{i + 1, match[1], match[2], ""};
        std::size_t at = i + 1;
        EXPECT_TRUE(at + 1 < lines.size() && lines[at].empty() && lines[at + 1] == "```json")
            << "line " << snippet.line << ": no json block follows";
        for (at += 2; at < lines.size() && lines[at] != "```"; ++at) {
            snippet.json += lines[at] + "\n";
        }
        snippets.push_back(std::move(snippet));
    }
    return snippets;
}

TEST(EvidencePageTest, EverySnippetMakesItsProductFound) {
    const std::vector<Snippet> snippets =
        pageSnippets(p2ptest::readFileBytes(P2P_SOURCE_DIR "/docs/evidence.md"));
    ASSERT_FALSE(snippets.empty());
    ScratchDir dir;
    const std::string machine = dir / "machine.json";
    const std::string empty = dir / "empty.json";
    // Nothing on it but the detection database, which the signature fallbacks read.
    writeFileBytes(empty, p2ptest::bareMachineWithDatabase());
    const CatalogLoadResult loaded = loadCatalog(P2P_SOURCE_DIR "/data/products.json");
    ASSERT_TRUE(loaded.catalog) << loaded.error;
    std::set<std::string> shown;  // "question method" of every snippet
    for (const Snippet& snippet : snippets) {
        SCOPED_TRACE("docs/evidence.md:" + std::to_string(snippet.line));
        writeFileBytes(machine, snippet.json);
        const Product* product = loaded.catalog->find(snippet.product);
        ASSERT_NE(product, nullptr);
        const std::string answer =
            product->name + " (" + snippet.product + "): " + snippet.question + ": ";
        const ProgramRun found =
            runProgram(P2P_HOST_PROGRAM, {snippet.question, snippet.product, "--machine", machine});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, answer + "yes\n") << found.err;
        const ProgramRun none =
            runProgram(P2P_HOST_PROGRAM, {snippet.question, snippet.product, "--machine", empty});
        EXPECT_EQ(none.out, answer + "no\n") << none.err;
        const Question question = *questionFromName(snippet.question);
        shown.insert(snippet.question + " " + product->question(question)->method);
    }
    for (const Product& product : loaded.catalog->products) {
        for (const Question question : {Question::Installed, Question::Running}) {
            if (const auto& asked = product.question(question)) {
                const std::string method =
                    std::string(questionName(question)) + " " + asked->method;
                EXPECT_TRUE(shown.contains(method)) << "no snippet shows " << method;
            }
        }
    }
}

}  // namespace evidence_page_test
}  // namespace p2phost::testing
