// The scan's report: what `scan --json` prints, a versioned document whose schema is
// docs/report.schema.json (described in docs/report.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CommonOptions.h"
#include "Provenance.h"
#include "ScanCatalog.h"
#include "Session.h"
#include "Uninspected.h"
#include "json/StrictJson.h"

namespace p2phost {

// The version of the report's layout. A change that a reader of an earlier version could
// misread (a member removed, renamed or given another meaning) takes the next number.
// 2: each question gains its evidence.
inline constexpr int kReportSchemaVersion = 2;

// Where the scan ran: a machine description, a Windows installation read from outside, or the
// live machine, named by its file, its folder or the host's name.
struct ReportMachine {
    std::string kind;  // "description", "windows-root" or "live"
    std::string name;
};

struct ScanSummary {
    int products = 0;
    int installed = 0;  // products whose installed answer is yes
    int running = 0;    // products whose running answer is yes
    int failedQuestions = 0;
};

ScanSummary summarize(const std::vector<ScannedProduct>& scanned);

// "35 products: 4 installed, 4 running, 0 questions failed"
std::string summaryLine(const ScanSummary& summary);

// One line per failed question: "8700 Skype: running: GenericP2p_IsRunning returned -1;
// GetProcessIdByEXE(Skype.exe) returned -1".
std::string failureText(const Product& product, const QuestionOutcome& outcome);

// The machine of the session's options.
ReportMachine reportMachine(const CommonOptions& options);
// The module's own version (IP2P_GetModuleVersion), or none when it gives none.
std::optional<std::string> moduleVersion(Session& session);
// The time now, in UTC: "2026-12-26T02:28:28Z".
std::string reportTime();

// What the machine's platform said of its registry after the questions: why it may lag, and
// the parts of it that could not be read.
struct RegistryNotes {
    std::optional<TALVO::RegistryLag> lag;
    std::vector<TALVO::UnreadableSource> unreadable;
};

p2pdetect::json::Json scanReport(const std::vector<ScannedProduct>& scanned,
                                 const ReportMachine& machine,
                                 const std::optional<std::string>& moduleVersion,
                                 const std::string& time, const Provenance& provenance,
                                 const std::vector<UninspectedProcess>& uninspected,
                                 const RegistryNotes& registry = {});

}  // namespace p2phost
