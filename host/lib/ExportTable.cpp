/*
 * Holds the host's table of the module's exports: for each, its name, its function type, the
 * question it answers if any, and the inputs it takes. The table is built once, on first use, and
 * then shared by the lookups by name and by question. The functions beside it translate a question
 * to and from its name and to a number. No export is called or linked here; the table only
 * describes them.
 */
#include "ExportTable.h"

#include <algorithm>

namespace p2phost {

namespace {

// These views point at string literals, which last as long as the program, so the rows can hold
// them without owning any text.
constexpr std::string_view kProcessName = "PROCESS_NAME";
constexpr std::string_view kProcessArguments = "PROCESS_ARGUMENTS";
constexpr std::string_view kDisplayName = "DISPLAY_NAME";
constexpr std::string_view kRegistryKey = "REGISTRY_KEY";
constexpr std::string_view kUninstallerExe = "UNINSTALLER_EXE";

// The name and the function type come from the declaration itself; decltype leaves the
// symbol unreferenced, so the host still never links the module.
#define P2PHOST_EXPORT(fn)                    \
#fn, ExportFn {                           \
        static_cast<decltype(&::fn)>(nullptr) \
    }

// Rows are filled by position. The macro supplies the first two fields, the name and a null
// pointer of the export's type, so an export renamed in its declaration stops the build here
// instead of leaving a stale name. After them come the question, the input use, the key names, a
// flag and a list of numbers. A row with NamedKeys lists at least one key, and PROCESS_NAME is
// among them; rows with AnyKeys or None list none. An export that answers no question has nullopt
// there.
std::vector<ExportInfo> buildTable() {
    using enum Question;
    using enum InputUse;
    // Shared by the rows that read all four of these keys; each row gets its own copy, so the
    // local may go out of scope.
    const std::vector<std::string_view> fourKeys = {kDisplayName, kProcessName, kRegistryKey,
                                                    kUninstallerExe};
    return {
        {P2PHOST_EXPORT(IP2P_GetModuleVersion), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(GenericP2p_IsProcessRunning), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(P2PUtil_IsRunning), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(P2P_IsRunningAdvancedDetection), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(P2P_TerminateAdvancedDetection), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(P2P_CheckRunningProcess), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(P2P_ParseXMLData), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(GenericP2p_IsRunning), Running, NamedKeys, {kProcessName}, true, {}},
        {P2PHOST_EXPORT(GenericP2p_Terminate), Terminate, NamedKeys, {kProcessName}, false, {}},

        {P2PHOST_EXPORT(GenericP2p_ProductVersion), Installed, NamedKeys, fourKeys, false, {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_DisplayVersion),
         Installed,
         NamedKeys,
         {kDisplayName, kProcessName},
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_RunningProcess),
         Installed,
         NamedKeys,
         {kProcessName},
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_Return_0),
         Installed,
         NamedKeys,
         fourKeys,
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersionMethod1),
         Installed,
         NamedKeys,
         fourKeys,
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_DisplayNameOnly),
         Installed,
         NamedKeys,
         {kDisplayName, kProcessName},
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_VersionStringFinder),
         Installed,
         NamedKeys,
         {kDisplayName, kRegistryKey, kProcessName},
         false,
         {}},
        {P2PHOST_EXPORT(GenericP2p_ProductVersion_Return_0_NoSubstring),
         Installed,
         NamedKeys,
         fourKeys,
         false,
         {}},

        {P2PHOST_EXPORT(AnyP2P_IsRunning), Running, AnyKeys, {}, true, {}},
        {P2PHOST_EXPORT(AnyP2P_TerminateProcess), Terminate, AnyKeys, {}, true, {}},
        {P2PHOST_EXPORT(AnyP2P_GetProductVersion), Installed, AnyKeys, {}, true, {}},

        {P2PHOST_EXPORT(GenericP2p_ProcessIdsByArguments), std::nullopt, None, {}, false, {}},
        {P2PHOST_EXPORT(GenericP2p_IsRunningByArguments),
         Running,
         NamedKeys,
         {kProcessName, kProcessArguments},
         false,
         {8550, 8170}},
        {P2PHOST_EXPORT(GenericP2p_TerminateByArguments),
         Terminate,
         NamedKeys,
         {kProcessName, kProcessArguments},
         false,
         {}},

        {P2PHOST_EXPORT(GenericP2p_GetSupportedNetworks), Networks, AnyKeys, {}, true, {}},

        {P2PHOST_EXPORT(AzureusAndVuzep2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {8310, 8680}},
        {P2PHOST_EXPORT(BitTorrentP2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {}},
        {P2PHOST_EXPORT(DeepnetExplorerP2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {}},
        {P2PHOST_EXPORT(FlashGetClassicP2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {}},
        {P2PHOST_EXPORT(FlashGetP2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {}},
        {P2PHOST_EXPORT(NeoNapsterP2p_ISoftwareProduct_ProductVersion),
         Installed,
         None,
         {},
         false,
         {}},
        // Phex reads the records twice with the same lookup: the version-string method's keys and
        // the command-line check's, so every record carries both sets.
        {P2PHOST_EXPORT(PhexP2p_ProductVersion),
         Installed,
         NamedKeys,
         {kDisplayName, kRegistryKey, kProcessName, kProcessArguments},
         false,
         {}},
        {P2PHOST_EXPORT(SkypeP2p_ISoftwareProduct_ProductVersion), Installed, None, {}, false, {}},
    };
}

#undef P2PHOST_EXPORT

}  // namespace

std::string_view questionName(Question question) {
    // There is no default case, so a compiler that checks enum switches can point out a question
    // added without a name. The return after the switch serves a value outside the enumerators.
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

// Gives the questions the numbers 1 to 4 by an explicit mapping, so reordering the enumerators
// does not change them. The 0 at the end lies outside that range and cannot be mistaken for a
// question.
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

// Searches by way of questionName, so the spellings stand in one place and the two directions
// cannot drift apart. The match is exact: "running" is found, "Running" gives nullopt. A new
// question must also be in kQuestions to be found here.
std::optional<Question> questionFromName(std::string_view name) {
    for (Question question : kQuestions) {
        if (questionName(question) == name) {
            return question;
        }
    }
    return std::nullopt;
}

const std::vector<ExportInfo>& exportTable() {
    // A function-local static is initialized once even when several threads arrive together. The
    // table is const and lives until the program ends, which is what lets findExport hand out
    // pointers into it.
    static const std::vector<ExportInfo> table = buildTable();
    return table;
}

// Returns a pointer into the shared table, not a copy: the caller must not delete it, and must
// check for null, the answer to an unknown name. The search is linear and case-sensitive.
const ExportInfo* findExport(std::string_view name) {
    const auto& table = exportTable();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [name](const ExportInfo& info) { return info.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// Joins the names with commas, in table order. For Question::Terminate the result is
// "GenericP2p_Terminate, AnyP2P_TerminateProcess, GenericP2p_TerminateByArguments".
std::string methodsAnswering(Question question) {
    std::string names;
    for (const ExportInfo& info : exportTable()) {
        // An empty optional never equals a question, so exports that answer none are passed over.
        if (info.question == question) {
            names += names.empty() ? "" : ", ";
            names += info.name;
        }
    }
    return names;
}

}  // namespace p2phost
