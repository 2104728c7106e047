#include "Questions.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

#include "CallBracket.h"
#include "EvidenceGathering.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Session.h"
#include "SignatureSources.h"
#include "TALVO/Machine.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::dumpCompact;
using p2pdetect::json::Json;

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

bool hasFoundVersion(const QuestionOutcome& outcome) {
    const auto& list = outcome.result.listAnswer();
    return outcome.result.answerKind() == TALVO::typeProperty::AnswerKind::List &&
           std::find(list.begin(), list.end(), L"0.0") != list.end();
}

// What no failure elsewhere can take back: the version answer, or a running or terminated 1 from
// a successful call.
bool foundAnswer(const QuestionOutcome& outcome) {
    switch (outcome.question) {
        case Question::Installed:
            return hasFoundVersion(outcome);
        case Question::Running:
        case Question::Terminate: {
            int32_t value = 0;
            return outcome.status >= 0 && outcome.result.getVal(value) >= 0 && value != 0;
        }
        case Question::Networks:
            break;
    }
    return false;
}

// `sources` (what the list's failures rest on) put before the failures of `list`, each once.
void putFirst(std::vector<FailedOperation>& list, const std::vector<FailedOperation>& sources) {
    std::vector<FailedOperation> joined;
    addFailures(joined, sources);
    addFailures(joined, list);
    list = std::move(joined);
}

// The database check's failure, when it failed; nothing when it passed.
std::vector<FailedOperation> databaseFailure(Session& session) {
    const DatabaseVerdict& verdict = session.databaseVerdict();
    return verdict.usable ? std::vector<FailedOperation>{}
                          : std::vector<FailedOperation>{verdict.failure};
}

// The failure that a registry lag makes of a question that rests on the registry.
FailedOperation registryLagFailure(const TALVO::RegistryLag& lag) {
    return FailedOperation{"RegistryLag", lag.serverPid ? std::to_string(*lag.serverPid) : "", 0,
                           lag.reason};
}

// The failure that a part of the registry that could not be read makes of a question that rests
// on the registry.
FailedOperation unreadableSourceFailure(const TALVO::UnreadableSource& source) {
    return FailedOperation{"UnreadableSource", source.source, 0, source.reason};
}

void printFailures(const std::vector<FailedOperation>& failures) {
    for (const FailedOperation& failed : failures) {
        std::fprintf(stderr, "failed: %s\n", describeFailure(failed).c_str());
    }
}

}  // namespace

QuestionOutcome ask(Session& session, const Product& product, Question question,
                    const Preparation* prepared) {
    QuestionOutcome outcome;
    const auto& asked = product.question(question);
    if (!asked) {
        return outcome;
    }
    const p2pdetect::MethodFn method = session.module().method(asked->method);
    if (method == nullptr) {
        // The catalog loader admits only methods of the export table, all of which are bound.
        throw ExitError{kExitInternal, "the method " + asked->method + " is not bound"};
    }
    outcome.asked = true;
    outcome.question = question;
    outcome.method = asked->method;
    // What the answer rests on besides the call: the database that a version method reads as its
    // fallback (checked before the call, so that the watch requires its file during it), or the
    // signatures behind the detection cache.
    std::vector<FailedOperation> sources;
    if (question == Question::Installed &&
        versionFallsBackOnSignatures(outcome.method, product.id)) {
        sources = databaseFailure(session);
    }
    if (prepared != nullptr && prepared->cacheFromSignatures &&
        (question == Question::Running || question == Question::Terminate) &&
        answersFromDetectionCache(outcome.method)) {
        sources = prepared->signatureFailures;
    }
    if (session.tracing()) {
        // The operations that follow, up to the call's end, are this call's.
        std::fprintf(stderr, "trace: %d %s: %s: %s(%d, %d, 0)\n", product.id, product.name.c_str(),
                     std::string(questionName(question)).c_str(), outcome.method.c_str(),
                     product.id, questionLookupKey2(question));
    }
    OperationWatch& watch = session.watch();
    watch.begin();
    CallEvidence evidence = bracketCall(&session.terminations(), [&] {
        outcome.status =
            method(product.id, questionLookupKey2(question), 0, nullptr, nullptr, &outcome.result);
    });
    outcome.recorded = std::move(evidence.recorded);
    outcome.terminatedPids = std::move(evidence.terminatedPids);
    if (session.tracing()) {
        std::fprintf(stderr, "trace: %s returned %d\n", outcome.method.c_str(), outcome.status);
    }
    outcome.failedOperations = watch.end();
    // A registry that may lag behind the system's (a Wine prefix whose server runs), or of which
    // a part could not be read (a user's hive), cannot tell that a key is not there: what rests
    // on it and found nothing is no answer, and the failure names why.
    if (watch.askedRegistry() && !foundAnswer(outcome)) {
        if (const std::optional<TALVO::RegistryLag> lag = session.terminations().registryLag()) {
            sources.push_back(registryLagFailure(*lag));
        }
        for (const TALVO::UnreadableSource& source : session.terminations().unreadableSources()) {
            sources.push_back(unreadableSourceFailure(source));
        }
    }
    putFirst(outcome.failedOperations, sources);
    Evidence found = watch.takeEvidence(product.id);
    if (foundAnswer(outcome)) {
        completeProcesses(found, session.terminations());
        outcome.evidence = std::move(found);
    }

    if (session.verbose()) {
        std::fprintf(stderr, "p2pdetect: %d %s: %s: %s returned %d\n", product.id,
                     product.name.c_str(), std::string(questionName(question)).c_str(),
                     outcome.method.c_str(), outcome.status);
        for (const TALVO::ErrorEntry& entry : outcome.recorded) {
            std::fprintf(stderr, "recorded: %d %s:%d\n", entry.status, entry.file.c_str(),
                         entry.line);
        }
        printFailures(outcome.failedOperations);
    }
    return outcome;
}

Preparation prepareDetection(Session& session, const Product& product) {
    Preparation prepared;
    prepared.installed = ask(session, product, Question::Installed);
    if (prepared.installed.asked &&
        versionFallsBackOnSignatures(prepared.installed.method, product.id)) {
        // The fallback read the signatures when the records found nothing; whether it did, the
        // host cannot tell, so the cache rests on them.
        prepared.cacheFromSignatures = true;
        prepared.signatureFailures = databaseFailure(session);
    }
    if (!product.signatures) {
        return prepared;
    }
    const BoundExport* reading = session.module().find("P2P_ParseXMLData");
    const auto* parse =
        reading == nullptr ? nullptr : std::get_if<p2pdetect::ParseXMLDataFn>(&reading->fn);
    if (parse == nullptr) {
        // The module loader binds every export of the table with its function type.
        throw ExitError{kExitInternal, "P2P_ParseXMLData is not bound"};
    }
    prepared.readSignatures = true;
    prepared.cacheFromSignatures = true;
    prepared.signatureFailures = databaseFailure(session);
    OperationWatch& watch = session.watch();
    watch.begin();
    const CallEvidence evidence = bracketCall(
        &session.terminations(), [&] { prepared.signatureStatus = (*parse)(product.id); });
    const std::vector<FailedOperation> failed = watch.end();
    addFailures(prepared.signatureFailures, failed);
    // What the reading kept is known to the watch, for the questions after it.
    watch.takeEvidence(product.id);
    if (session.verbose()) {
        std::fprintf(stderr, "p2pdetect: %d %s: signatures: P2P_ParseXMLData returned %d\n",
                     product.id, product.name.c_str(), prepared.signatureStatus);
        for (const TALVO::ErrorEntry& entry : evidence.recorded) {
            std::fprintf(stderr, "recorded: %d %s:%d\n", entry.status, entry.file.c_str(),
                         entry.line);
        }
        printFailures(failed);
    }
    return prepared;
}

std::string failuresText(const QuestionOutcome& outcome) {
    std::string text;
    for (const FailedOperation& failed : outcome.failedOperations) {
        text += text.empty() ? "" : "; ";
        text += describeFailure(failed);
    }
    return text;
}

bool isNotFoundStatus(std::string_view method, int32_t status) {
    const ExportInfo* info = findExport(method);
    if (info == nullptr || info->question != Question::Installed) {
        return false;
    }
    return status == (method == "AnyP2P_GetProductVersion" ? -2 : -1);
}

bool questionFailed(const QuestionOutcome& outcome) {
    if (!outcome.asked || foundAnswer(outcome)) {
        return false;
    }
    const bool statusFails =
        outcome.status < 0 && !isNotFoundStatus(outcome.method, outcome.status);
    return statusFails || !outcome.failedOperations.empty();
}

std::optional<bool> installedAnswer(const QuestionOutcome& outcome) {
    if (!outcome.asked || questionFailed(outcome)) {
        return std::nullopt;
    }
    return hasFoundVersion(outcome);
}

std::optional<bool> flagAnswer(const QuestionOutcome& outcome) {
    int32_t value = 0;
    if (!outcome.asked || outcome.status < 0 || questionFailed(outcome) ||
        outcome.result.getVal(value) < 0) {
        return std::nullopt;
    }
    return value != 0;
}

std::optional<std::vector<std::string>> networksAnswer(const QuestionOutcome& outcome) {
    if (!outcome.asked || outcome.status < 0 || questionFailed(outcome)) {
        return std::nullopt;
    }
    std::vector<std::string> networks;
    for (const std::wstring& name : outcome.result.listAnswer()) {
        networks.push_back(narrow(name));
    }
    return networks;
}

std::string yesNo(const std::optional<bool>& answer) {
    return !answer ? "-" : (*answer ? "yes" : "no");
}

std::string cellText(const QuestionOutcome& outcome, const std::string& answerText) {
    return questionFailed(outcome) ? "error" : answerText;
}

std::string networksText(const std::optional<std::vector<std::string>>& networks) {
    if (!networks) {
        return "-";
    }
    if (networks->empty()) {
        return "none";
    }
    std::string text;
    for (const std::string& name : *networks) {
        text += text.empty() ? "" : ", ";
        text += name;
    }
    return text;
}

const Product& productWithQuestion(Session& session, const std::string& idOrName,
                                   Question question) {
    const Product& product = session.product(idOrName);
    if (!product.question(question)) {
        throw ExitError{kExitUsage, "the catalog gives " + product.name + " (" +
                                        std::to_string(product.id) + ") no " +
                                        std::string(questionName(question)) + " question"};
    }
    return product;
}

int answerOneQuestion(Session& session, const std::string& idOrName, Question question, bool json) {
    session.requireMachine();
    const Product& product = productWithQuestion(session, idOrName, question);
    session.useMachine();
    session.module();
    if (question == Question::Running && !session.runsProcesses()) {
        // An offline volume: the question has no answer, which is not "no".
        if (json) {
            Json object = Json::object();
            object["id"] = product.id;
            object["product"] = product.name;
            object["method"] = product.question(question)->method;
            object["running"] = nullptr;
            object["reason"] = kNoProcessesRun;
            writeOut(dumpCompact(object) + "\n");
        } else {
            writeOut(product.name + " (" + std::to_string(product.id) + "): running: - (" +
                     kNoProcessesRun + ")\n");
        }
        return kExitSuccess;
    }
    // One question, as the scan asks it: the preparation and the question itself answer from one
    // listing of the process table.
    const TALVO::Question whole;
    std::optional<Preparation> prepared;
    if (question == Question::Running) {
        prepared = prepareDetection(session, product);
    }
    const QuestionOutcome outcome =
        ask(session, product, question, prepared ? &*prepared : nullptr);

    Json answer;
    std::string text;
    if (question == Question::Networks) {
        const auto networks = networksAnswer(outcome);
        answer = networks ? Json(*networks) : Json(nullptr);
        text = cellText(outcome, networksText(networks));
    } else {
        const auto flag =
            question == Question::Installed ? installedAnswer(outcome) : flagAnswer(outcome);
        answer = flag ? Json(*flag) : Json(nullptr);
        text = cellText(outcome, yesNo(flag));
    }
    const std::string name(questionName(question));
    if (json) {
        Json object = Json::object();
        object["id"] = product.id;
        object["product"] = product.name;
        object["method"] = outcome.method;
        object["status"] = outcome.status;
        object[name] = std::move(answer);
        writeOut(dumpCompact(object) + "\n");
    } else {
        // A missing answer says why: the method and the status it returned.
        const std::string failures = failuresText(outcome);
        const std::string why = answer.is_null()
                                    ? " (" + outcome.method + " returned " +
                                          std::to_string(outcome.status) +
                                          (failures.empty() ? "" : "; " + failures) + ")"
                                    : std::string();
        writeOut(product.name + " (" + std::to_string(product.id) + "): " + name + ": " + text +
                 why + "\n");
    }
    return kExitSuccess;
}

}  // namespace p2phost
