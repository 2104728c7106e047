// p2pdb lint against the lint before its one-pass scan: random databases with damage of every
// kind the checks look for, and random edits of their markup, get the same findings (messages,
// lines and order) and the same end of the top-level element from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "DatabaseLint.h"
#include "DatabaseLintScan.h"
#include "tools/lint_oracle/PreviousDatabaseLint.h"

namespace p2pdb::testing {
namespace p2pdb_lint_differential_test {

// Databases of sections and records, each part written well or damaged by chance.
class DamagedDatabases {
  public:
    explicit DamagedDatabases(uint32_t seed) : random_(seed) {}

    std::string next() {
        damaged_ = !chance(5);
        nextId_ = 1;
        std::string text = pickOf({"", "<?xml version=\"1.0\"?>\n", "<!-- signatures -->\n",
                                   "<!DOCTYPE x>\n<?p?>\r\n", "  \t"});
        const std::string top = chance(10) ? "Data" : "Database";
        text += "<" + top + (damage(5) ? "/>" : ">") + "\n";
        const int sections = pick(chance(20) ? 40 : 6);
        for (int i = 0; i < sections; ++i) {
            if (damage(10)) {
                text += record();
            }
            if (damage(10)) {
                text += pickOf({"<!-- </" + top + "> -->\n", "<Group Name=\"a\"/>\n",
                                "<" + top + ">\n", "</" + top + ">\n", "text\n"});
            }
            text += section();
        }
        text += damage(10) ? "" : "</" + top + ">" + pickOf({"\n", "\n<!-- end -->\n"});
        if (damage(10)) {
            text += pickOf({section(), " x"});
        }
        for (int edits = damage(3) ? pick(6) : 0; edits > 0 && !text.empty(); --edits) {
            edit(text);
        }
        if (damage(10)) {
            text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)));
        }
        return text;
    }

  private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool chance(int oneIn) { return pick(oneIn) == 0; }
    // Damage by chance, in a damaged database only.
    bool damage(int oneIn) { return damaged_ && chance(oneIn); }
    std::string pickOf(const std::vector<std::string>& texts) {
        return texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))];
    }

    // A marker as the reader looks for it, or misspelt: another case, spaces or a tab before
    // its equals sign, a character lost or doubled.
    std::string marker(std::string exact) {
        if (!damage(25)) {
            return exact;
        }
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(exact.size())));
        switch (pick(5)) {
            case 0:
                exact[at] = static_cast<char>(exact[at] ^ 0x20);
                break;
            case 1:
                if (const std::size_t equals = exact.find('='); equals != std::string::npos) {
                    exact.insert(equals, pickOf({" ", "  ", "\t"}));
                }
                break;
            case 2:
                exact.erase(at, 1);
                break;
            case 3:
                exact.insert(at, 1, exact[at]);
                break;
            default:
                exact = pickOf({"offset=\"", "Data_Size=\"", " Data_Size=\"", "DATA=\"", "x"});
                break;
        }
        return exact;
    }

    std::string id() {
        if (damage(8)) {
            return pickOf({"08600", "-5", "12a", "", "2147483647", "2147483648", "99999999999",
                           "\xe2\x82\xac", "0", "-0", "+7", " 7"});
        }
        return std::to_string(damaged_ ? pick(chance(4) ? 4 : 1000) : nextId_++);
    }

    std::string number() {
        if (damage(8)) {
            return pickOf({"", "0", "12a", "-1", "4294967295", "4294967296", "4294967293", "0007",
                           "10244", "10245", "1\xff", std::string(30, '9'),
                           "\xe2\x82\xac\xe2\x82\xac"});
        }
        return std::to_string(pick(5000));
    }

    std::string data(std::string_view size) {
        // Two digits a byte of a short size, else a few.
        const int bytes = size.size() < 4 ? std::atoi(std::string(size).c_str()) : 4;
        std::size_t digits = 2 * static_cast<std::size_t>(std::clamp(bytes, 0, 4));
        if (damage(6)) {
            digits = static_cast<std::size_t>(pick(40));
        }
        std::string text;
        for (std::size_t i = 0; i < digits; ++i) {
            text += "0123456789abcdefABCDEF"[pick(22)];
        }
        if (damage(8) && !text.empty()) {
            text[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
                pickOf({" ", "g", "\xc3", "\"", "<", ">", "\n"})[0];
        }
        return text;
    }

    std::string record() {
        const std::string size = damage(10) ? number() : std::to_string(1 + pick(4));
        std::string text = "  <Signature " + marker("Offset=\"") + number() +
                           marker("\" Data_Size=\"") + size + marker("\">") + "<Data " +
                           marker("Data=\"") + data(size) + marker("\"></Data") + "></Signature>\n";
        if (damage(15)) {
            text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()))));
            text += "\n";
        }
        return text;
    }

    std::string section() {
        std::string text = "<Product " + marker("Product_ID=\"") + id() + (damage(20) ? "" : "\"") +
                           (chance(3) ? " Name=\"A product\"" : "") + ">\n";
        for (int records = damage(10) ? pick(3) : 3 + pick(3); records > 0; --records) {
            text += record();
            if (chance(15)) {
                text += "  <!-- a comment -->\n";
            }
        }
        if (!damage(8)) {
            text += "<" + marker("/Product") + ">\n";
        }
        return text;
    }

    // One character inserted, replaced or removed, mostly one the markers are made of.
    void edit(std::string& text) {
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
        const std::string alphabet = "\"<>=/ \n\t!-_PDaOtfsez0129";
        const char c =
            chance(6) ? static_cast<char>(pick(256))
                      : alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
        switch (pick(3)) {
            case 0:
                text.insert(at, 1, c);
                break;
            case 1:
                text[at] = c;
                break;
            default:
                text.erase(at, 1);
                break;
        }
    }

    std::mt19937 random_;
    bool damaged_ = false;
    int nextId_ = 1;
};

std::string describe(const std::vector<Finding>& findings) {
    std::string all;
    for (const Finding& f : findings) {
        all += std::to_string(f.line) + ": " + f.message + "\n";
    }
    return all;
}

// A text on one line of the failure's message, its control characters escaped.
std::string escaped(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return shown;
}

void expectSameAsBefore(std::string_view text) {
    const std::vector<Finding> found = lintDatabase(text);
    const std::vector<Finding> before = previous::lintDatabase(text);
    ASSERT_EQ(describe(found), describe(before)) << "text: " << escaped(text);
    // The positions of 64 bits that a text of 4 GiB takes give the same.
    ASSERT_EQ(describe(lintDatabaseWide(text)), describe(before)) << "text: " << escaped(text);
    const auto end = topLevelElementEnd(text);
    const auto endBefore = previous::topLevelElementEnd(text);
    ASSERT_EQ(end.has_value(), endBefore.has_value()) << "text: " << escaped(text);
    if (end) {
        EXPECT_EQ(end->name, endBefore->name);
        EXPECT_EQ(end->tagFrom, endBefore->tagFrom);
        EXPECT_EQ(end->to, endBefore->to);
        EXPECT_EQ(end->emptyTag, endBefore->emptyTag);
    }
}

TEST(DatabaseLintDifferentialTest, DamagedDatabasesGetTheFindingsOfBefore) {
    DamagedDatabases databases(23);
    std::size_t withFindings = 0;
    constexpr int kDatabases = 20000;
    for (int i = 0; i < kDatabases; ++i) {
        const std::string text = databases.next();
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(expectSameAsBefore(text));
        withFindings += previous::lintDatabase(text).empty() ? 0 : 1;
    }
    // The damage reaches the checks: most databases have findings, and some are clean.
    EXPECT_GT(withFindings, kDatabases / 2);
    EXPECT_LT(withFindings, kDatabases);
}

// Short texts of markup characters only, of every length around the scan's blocks of bytes,
// with the markers cut at every place.
TEST(DatabaseLintDifferentialTest, ShortTextsOfMarkupGetTheFindingsOfBefore) {
    std::mt19937 random(7);
    const std::vector<std::string> pieces = {"Product_ID=\"",
                                             "/Product",
                                             "Offset=\"",
                                             "\" Data_Size=\"",
                                             "\">",
                                             "Data=\"",
                                             "\"></Data",
                                             "1",
                                             "4D",
                                             "\n",
                                             " ",
                                             "<",
                                             "=",
                                             "\"",
                                             "offset =",
                                             "<!--",
                                             "-->",
                                             "<Database>",
                                             "</Database>",
                                             "x"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = static_cast<int>(random() % 12); n > 0; --n) {
            text += pieces[random() % pieces.size()];
        }
        text.resize(std::min<std::size_t>(text.size(), random() % 80));
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(expectSameAsBefore(text));
    }
}

// The pass classifies blocks of bytes by vector compares where the target has them: the same
// classes as byte by byte, for blocks of the characters it looks for in every arrangement.
TEST(DatabaseLintScanTest, BlockClassesAreThoseOfEachByte) {
    std::mt19937 random(16);
    using namespace std::string_view_literals;
    const std::string_view alphabet = "\"<>=/!P\nD\0\xff a"sv;
    for (int i = 0; i < 100000; ++i) {
        char block[detail::kBlock + 2];
        for (char& c : block) {
            c = alphabet[random() % alphabet.size()];
        }
        const char initial = alphabet[random() % alphabet.size()];
        ASSERT_EQ(detail::classifyBlock(block, initial),
                  detail::classifyBlockPlainly(block, initial))
            << escaped(std::string_view(block, sizeof block)) << " initial " << initial;
    }
}

}  // namespace p2pdb_lint_differential_test
}  // namespace p2pdb::testing
