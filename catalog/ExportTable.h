// The module's exports as the host knows them: name, function type, and for the methods the
// catalog question each one answers and the input-record keys it reads.
//
// The table is built from the module's export list (p2pdetect/ExportList.h): the facts of each
// entry are the list's (p2pdetect/ExportFacts.h), and its function type is taken from the
// declaration in p2pdetect/Exports.h at compile time. The catalog loader checks catalog entries
// against this table, the module loader binds exactly these names, and the call protocol
// dispatches on the function type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2pdetect/Exports.h"

namespace p2phost {

// The questions a catalog entry may carry, in the order a scan asks them (installed first, so
// that a version method that detects by signature has filled the detection cache before the
// running check consults it).
enum class Question { Installed, Running, Terminate, Networks };
inline constexpr std::array<Question, 4> kQuestions = {Question::Installed, Question::Running,
                                                       Question::Terminate, Question::Networks};

// "installed", "running", "terminate", "networks": the catalog key of the question.
std::string_view questionName(Question question);
// The second lookup integer under which the host serves the question's records: 1 to 4.
int32_t questionLookupKey2(Question question);
std::optional<Question> questionFromName(std::string_view name);

// A null pointer of the export's function type; the alternative held is the export's shape.
using ExportFn = p2pdetect::AnyExportFn;

// How a method's input records are read: None, NamedKeys (every record it reaches must carry
// `keys`, and it reads no other key) or AnyKeys (every value of the first record).
using InputUse = p2pdetect::InputUse;

struct ExportInfo {
    std::string_view name;
    ExportFn type;
    // The catalog question that a method answers; none for the shared routines and for the
    // module version.
    std::optional<Question> question;
    InputUse inputs = InputUse::None;
    std::vector<std::string_view> keys;  // NamedKeys: in the method's reading order
    bool firstRecordOnly = false;        // later records are never read
    std::vector<int32_t> productIds;     // not empty: the only product ids it answers for

    bool isMethod() const { return std::holds_alternative<p2pdetect::MethodFn>(type); }
};

// Every export of the module's list, in the list's order.
const std::vector<ExportInfo>& exportTable();
const ExportInfo* findExport(std::string_view name);

// The methods that answer `question`, in table order, joined by ", " (for messages).
std::string methodsAnswering(Question question);

}  // namespace p2phost
