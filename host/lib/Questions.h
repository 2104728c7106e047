// Asking the module one of a catalog product's questions, and reading its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Catalog.h"
#include "Evidence.h"
#include "ExportTable.h"
#include "OperationWatch.h"
#include "TALVO/TALVOCore.h"

namespace p2phost {

class Session;

struct QuestionOutcome {
    bool asked = false;  // false: the catalog gives the product no such question
    Question question = Question::Installed;
    std::string method;
    int32_t status = 0;
    TALVO::typeProperty result;
    std::vector<TALVO::ErrorEntry> recorded;
    std::vector<int32_t> terminatedPids;
    // The core operations (and inputs lookups) that failed during the call, other than with
    // their own "not found" (OperationWatch).
    std::vector<FailedOperation> failedOperations;
    // What made the answer, when it was found and the session gathers evidence
    // (Session::gatherEvidence); else empty.
    Evidence evidence;
};

struct Preparation;

// Calls the question's method with (id, questionLookupKey2, 0) and an empty result property.
// With --verbose, the call, the statuses recorded during it and the operations that failed go to
// stderr. An answer found gets the evidence that the watch gathered during the call, each
// process's account and command line asked right after it.
//
// A question that rests on the detection database (SignatureSources.h) also carries what failed
// of that: an installed question whose version method falls back on the product's signatures
// the check of the database (Session::databaseVerdict); a running or terminate question that
// answers from the detection cache the failures of the signatures behind that cache, as
// `prepared` (the product's prepareDetection, made before it) found them. Either then fails
// unless it finds the product.
QuestionOutcome ask(Session& session, const Product& product, Question question,
                    const Preparation* prepared = nullptr);

// What the host does for a product before its running and terminate questions, in this order,
// so that every subcommand asks them of the same detection cache:
//  1. the installed question, when the catalog gives one (a version method that falls back on
//     signature detection fills the detection cache);
//  2. the reading of the product's signature records, P2P_ParseXMLData(id), when the catalog
//     says the product has some ("signatures"): it fills the detection cache with the
//     executables that carry them, whatever they are called.
// scan asks its questions of each product in turn as installed, running, networks, with this
// step in place of the installed question; running and terminate take this step first too.
// A database reading empties every other product's cache entry, so the questions of one
// product follow its own step before the next product's begins.
//
// The reading is watched as a question is. Its status does not tell a failure: P2P_ParseXMLData
// gives -1 for a product whose records did not match as for a database it cannot read. So the
// reading failed when the check of the database failed (Session::databaseVerdict), or when some
// operation failed during it (the database's own file being required, its absence too).
struct Preparation {
    QuestionOutcome installed;  // not asked when the catalog gives no installed question
    bool readSignatures = false;
    int32_t signatureStatus = 0;  // P2P_ParseXMLData's status, when read
    // Whether the detection cache was filled from the signatures, by the reading or by the
    // installed question's fallback; and what failed of them, the database check's failure
    // first: what the questions that answer from the cache rest on.
    bool cacheFromSignatures = false;
    std::vector<FailedOperation> signatureFailures;
};
Preparation prepareDetection(Session& session, const Product& product);

// What the failures of an outcome say, "; "-separated: each failed operation as
// describeFailure gives it.
std::string failuresText(const QuestionOutcome& outcome);

// Whether `status`, returned by `method`, is that method's answer "not found" rather than a
// failure. Only the version methods have one: -1 (-2 for AnyP2P_GetProductVersion), which they
// return for a product they do not find. Every other method answers with 0 and a value, and a
// negative status is a failure.
bool isNotFoundStatus(std::string_view method, int32_t status);

// A question asked whose answer cannot be trusted: the method returned a status that is neither
// success nor its "not found", or some operation failed during the call, and the method found
// nothing. A product found (installed "0.0", running 1) stays found whatever else failed.
bool questionFailed(const QuestionOutcome& outcome);

// The answers, read from an outcome; nullopt where there is no answer: the question is not
// asked, or it failed (questionFailed).
// Installed: the version answer "0.0" is present. A version method reports a product it does
// not find with its "not found" status, so that is the answer "no".
std::optional<bool> installedAnswer(const QuestionOutcome& outcome);
// Running, terminate: the integer answer of a successful call.
std::optional<bool> flagAnswer(const QuestionOutcome& outcome);
// Networks: the list answer of a successful call.
std::optional<std::vector<std::string>> networksAnswer(const QuestionOutcome& outcome);

// The subcommands installed, running and networks: asks one product one question and prints
// the answer (as JSON with `json`). The exit code is 0 whatever the answer; a product the
// catalog does not know, or does not give that question, ends with ExitError (exit code 2).
// The product of that id or name, which must carry the question (ExitError, exit code 2).
const Product& productWithQuestion(Session& session, const std::string& idOrName,
                                   Question question);

int answerOneQuestion(Session& session, const std::string& idOrName, Question question, bool json);

// Why the running and terminate questions are not asked of a machine where no process runs.
inline constexpr const char* kNoProcessesRun =
    "no process runs on this machine: a Windows volume read from outside";

// Table text of the answers.
std::string yesNo(const std::optional<bool>& answer);
std::string networksText(const std::optional<std::vector<std::string>>& networks);
// The table cell of a question: "error" for a question that failed, else `answerText`.
std::string cellText(const QuestionOutcome& outcome, const std::string& answerText);

}  // namespace p2phost
