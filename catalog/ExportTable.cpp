/*
 * Builds the host's table of the module's exports on first use and answers lookups in it by name
 * and by question. The module's export list is expanded into one describe call per entry, which
 * translates the facts into the host's types. The functions that map a Question to its catalog key
 * and lookup number are independent of the table.
 */
#include "ExportTable.h"

#include <algorithm>

namespace p2phost {

namespace {

// None becomes an empty optional, which compares unequal to each host question.
std::optional<Question> hostQuestion(p2pdetect::Question question) {
    switch (question) {
        case p2pdetect::Question::None:
            return std::nullopt;
        case p2pdetect::Question::Installed:
            return Question::Installed;
        case p2pdetect::Question::Running:
            return Question::Running;
        case p2pdetect::Question::Terminate:
            return Question::Terminate;
        case p2pdetect::Question::Networks:
            return Question::Networks;
    }
    return std::nullopt;
}

// The name and keys are views, so the text behind the facts must outlive the table; the product
// ids are copied.
ExportInfo describe(const p2pdetect::ExportFacts& facts, ExportFn type) {
    ExportInfo info;
    info.name = facts.name;
    info.type = type;
    info.question = hostQuestion(facts.question);
    info.inputs = facts.inputs;
    for (const p2pdetect::InputKey& key : facts.keys) {
        info.keys.push_back(key.name);
    }
    info.firstRecordOnly = facts.records == p2pdetect::RecordsRead::FirstRecord;
    info.productIds.assign(facts.productIds.begin(), facts.productIds.end());
    return info;
}

std::vector<ExportInfo> buildTable() {
    // The function type comes from the declaration itself; decltype leaves the symbol
    // unreferenced, so the host still never links the module.
#define P2PDETECT_LISTED_EXPORT(name, ...) \
    describe(p2pdetect::listed::name, ExportFn{static_cast<decltype(&::name)>(nullptr)}),
    // The included list expands the macro into the elements of this initialiser. The null pointers
    // carry only a type, which isMethod tests; they must not be called.
    return {
#include "p2pdetect/ExportList.h"
    };
#undef P2PDETECT_LISTED_EXPORT
}

}  // namespace

// loadProduct looks questions up by these strings and also lists them as keys, so both places must
// agree.
std::string_view questionName(Question question) {
    switch (question) {
        case Question::Installed:
            return "installed";
        case Question::Running:
            return "running";
        case Question::Terminate:
            return "terminate";
        case Question::Networks:
            return "networks";
    }
    return "?";
}

int32_t questionLookupKey2(Question question) {
    switch (question) {
        case Question::Installed:
            return 1;
        case Question::Running:
            return 2;
        case Question::Terminate:
            return 3;
        case Question::Networks:
            return 4;
    }
    return 0;
}

// Matches exact case: "Running" gives no question.
std::optional<Question> questionFromName(std::string_view name) {
    for (Question question : kQuestions) {
        if (questionName(question) == name) {
            return question;
        }
    }
    return std::nullopt;
}

// The local static is initialised once, even with concurrent first calls, so pointers from
// findExport stay valid.
const std::vector<ExportInfo>& exportTable() {
    static const std::vector<ExportInfo> table = buildTable();
    return table;
}

const ExportInfo* findExport(std::string_view name) {
    const auto& table = exportTable();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [name](const ExportInfo& info) { return info.name == name; });
    return it == table.end() ? nullptr : &*it;
}

std::string methodsAnswering(Question question) {
    std::string names;
    for (const ExportInfo& info : exportTable()) {
        // Exports without a question never match, which keeps shared routines out of the messages.
        if (info.question == question) {
            names += names.empty() ? "" : ", ";
            names += info.name;
        }
    }
    return names;
}

}  // namespace p2phost
