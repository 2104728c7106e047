/*
 * Turns the outcomes of a scan into what the user reads: a summary line, a line for a failed
 * question, and the JSON report. The JSON helpers nest: scanReport builds a question's object with
 * questionJson, which takes the answer from answerJson and the failures from failedOperationsJson.
 * Report and summary read the answers through the same functions of Questions.h, so a failed
 * question has no answer in either. moduleVersion is the one function here that calls into the
 * module.
 */
#include "Report.h"

#include <array>
#include <cstdlib>
#include <ctime>

#include "CallBracket.h"
#include "Evidence.h"
#include "TALVO/TALVOCore.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace p2phost {

namespace {

using p2pdetect::json::Json;

// No value becomes null, so a reader can tell a question without an answer from the answer false
// or an empty list.
template <class T>
Json optionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The question decides the JSON type: a boolean for installed, running and terminate, a list of
// strings for networks.
Json answerJson(const QuestionOutcome& outcome) {
    switch (outcome.question) {
        case Question::Installed:
            return optionalJson(installedAnswer(outcome));
        case Question::Running:
        case Question::Terminate:
            return optionalJson(flagAnswer(outcome));
        case Question::Networks:
            return optionalJson(networksAnswer(outcome));
    }
    // Reached for a question value that no case names; the function must still return something on
    // that path.
    return Json(nullptr);
}

// An outcome without failures gives an empty array, not null.
Json failedOperationsJson(const QuestionOutcome& outcome) {
    Json list = Json::array();
    for (const FailedOperation& failed : outcome.failedOperations) {
        list.push_back(Json{{"operation", failed.operation},
                            {"argument", failed.argument},
                            {"status", failed.status}});
    }
    return list;
}

// A null answer does not say why it is missing, so "failed" stands beside it. A product that was
// found has "failed" false even when "failed_operations" holds entries.
Json questionJson(const QuestionOutcome& outcome) {
    Json object = Json::object();
    object["method"] = outcome.method;
    object["status"] = outcome.status;
    object["answer"] = answerJson(outcome);
    object["failed"] = questionFailed(outcome);
    object["failed_operations"] = failedOperationsJson(outcome);
    object["evidence"] = evidenceJson(outcome.evidence);
    return object;
}

// An unset variable or a failed call gives an empty string, so the report then carries an empty
// machine name instead of failing.
std::string hostName() {
#if defined(_WIN32)
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr ? std::string(name) : std::string();
#else
    std::array<char, 256> name{};
    // The array starts zeroed and the call is told of one byte less than it holds, so the last
    // byte stays 0 and the text ends even if a long name is cut without a terminator.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return std::string();
    }
    return std::string(name.data());
#endif
}

}  // namespace

ScanSummary summarize(const std::vector<ScannedProduct>& scanned) {
    ScanSummary summary;
    for (const ScannedProduct& product : scanned) {
        ++summary.products;
        // A missing answer counts as no here: for three products that answer yes, no and nothing,
        // installed grows by 1.
        summary.installed += installedAnswer(product.installed).value_or(false) ? 1 : 0;
        summary.running += flagAnswer(product.running).value_or(false) ? 1 : 0;
        // One product can add up to 3, since this figure counts questions, not products.
        for (const QuestionOutcome* outcome :
             {&product.installed, &product.running, &product.networks}) {
            summary.failedQuestions += questionFailed(*outcome) ? 1 : 0;
        }
    }
    return summary;
}

std::string summaryLine(const ScanSummary& summary) {
    // The singular is for exactly 1, so 0 takes the plural. One installed product with one failure
    // gives "1 product: 1 installed, 0 running, 1 question failed" and a newline.
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(summary.products, "product", "products") + ": " +
           std::to_string(summary.installed) + " installed, " + std::to_string(summary.running) +
           " running, " + count(summary.failedQuestions, "question", "questions") + " failed\n";
}

// The operations follow the status because the status alone can look like success: a question also
// fails with status 0 when an operation failed during the call and nothing was found. The text has
// no newline at its end, unlike summaryLine.
std::string failureText(const Product& product, const QuestionOutcome& outcome) {
    std::string text = std::to_string(product.id) + " " + product.name + ": " +
                       std::string(questionName(outcome.question)) + ": " + outcome.method +
                       " returned " + std::to_string(outcome.status);
    for (const FailedOperation& failed : outcome.failedOperations) {
        text += "; " + describeFailure(failed);
    }
    return text;
}

// The description is tested first, as in Session, which turns to the live machine or the Windows
// root only when no description is given. The two must agree, or the report would name a machine
// that was not scanned.
ReportMachine reportMachine(const CommonOptions& options) {
    if (!options.machine.empty()) {
        return ReportMachine{"description", options.machine};
    }
    if (!options.windowsRoot.empty()) {
        return ReportMachine{"windows-root", options.windowsRoot};
    }
    return ReportMachine{"live", hostName()};
}

std::optional<std::string> moduleVersion(Session& session) {
    const p2pdetect::MethodFn method = session.module().method("IP2P_GetModuleVersion");
    if (method == nullptr) {
        return std::nullopt;
    }
    TALVO::typeProperty result;
    int32_t status = 0;
    bracketCall(nullptr, [&] { status = method(0, 0, 0, nullptr, nullptr, &result); });
    // A version needs both a status of 0 or more and a string in the result; an answer of another
    // kind is dropped before stringAnswer is read.
    if (status < 0 || result.answerKind() != TALVO::typeProperty::AnswerKind::String) {
        return std::nullopt;
    }
    return TALVO::CStringUtils::WStringToString(result.stringAnswer());
}

std::string reportTime() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second, the reverse of gmtime_r.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    std::array<char, 32> text{};
    // The text is 20 characters for a four-digit year, which fits in 32. strftime returns the
    // length without the terminator, or 0 if the text does not fit, which would give an empty
    // string.
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text.data(), length);
}

Json scanReport(const std::vector<ScannedProduct>& scanned, const ReportMachine& machine,
                const std::optional<std::string>& version, const std::string& time,
                const Provenance& provenance, const std::vector<UninspectedProcess>& uninspected,
                const RegistryNotes& registry) {
    Json report = Json::object();
    report["report"] = "p2pdetect scan";
    report["schema_version"] = kReportSchemaVersion;
    report["module_version"] = optionalJson(version);
    report["machine"] = Json{{"kind", machine.kind}, {"name", machine.name}};
    report["time"] = time;
    report["provenance"] = provenanceJson(provenance);

    Json products = Json::array();
    // Errors are gathered in the same pass as the products, so they follow the scan's order:
    // product by product, and within one product installed, running, networks.
    Json errors = Json::array();
    for (const ScannedProduct& entry : scanned) {
        // The entry holds a pointer to the product, so the catalog that owns it must still be
        // alive.
        const Product& product = *entry.product;
        Json object = Json::object();
        object["id"] = product.id;
        object["product"] = product.name;
        object["kind"] = product.kind;
        object["installed"] = optionalJson(installedAnswer(entry.installed));
        object["running"] = optionalJson(flagAnswer(entry.running));
        object["networks"] = optionalJson(networksAnswer(entry.networks));
        Json questions = Json::object();
        for (const QuestionOutcome* outcome : {&entry.installed, &entry.running, &entry.networks}) {
            // A question not asked has no entry under "questions", while its member directly on
            // the product is still there as null.
            if (!outcome->asked) {
                continue;
            }
            const std::string name(questionName(outcome->question));
            questions[name] = questionJson(*outcome);
            if (questionFailed(*outcome)) {
                errors.push_back(Json{{"id", product.id},
                                      {"product", product.name},
                                      {"question", name},
                                      {"method", outcome->method},
                                      {"status", outcome->status},
                                      {"failed_operations", failedOperationsJson(*outcome)},
                                      {"message", failureText(product, *outcome)}});
            }
        }
        object["questions"] = std::move(questions);
        products.push_back(std::move(object));
    }
    report["products"] = std::move(products);

    const ScanSummary summary = summarize(scanned);
    report["summary"] = Json{{"products", summary.products},
                             {"installed", summary.installed},
                             {"running", summary.running},
                             {"failed_questions", summary.failedQuestions}};
    report["errors"] = std::move(errors);
    report["uninspected_processes"] = uninspectedJson(uninspected);
    // The lag and the unreadable sources add a member only when there is something to say;
    // "errors" and "uninspected_processes" are set in any case.
    if (const std::optional<TALVO::RegistryLag>& lag = registry.lag) {
        report["registry_lag"] =
            Json{{"reason", lag->reason}, {"server_pid", optionalJson(lag->serverPid)}};
    }
    if (!registry.unreadable.empty()) {
        Json sources = Json::array();
        for (const TALVO::UnreadableSource& source : registry.unreadable) {
            sources.push_back(Json{{"source", source.source}, {"reason", source.reason}});
        }
        report["unreadable_sources"] = std::move(sources);
    }
    return report;
}

}  // namespace p2phost
