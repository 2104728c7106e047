/*
 * Turns one line of JSON into one call of an export, and what the call left behind into one line
 * of JSON. A line is parsed, its "call" is looked up in the module, and a Request over the object
 * refuses fields the export does not take before anything runs. Then invoke reads the fields,
 * calls the export inside bracketCall and fills a CallOutput, whose set members decide which
 * fields the response has. Bad requests travel as RequestError up to respond, which answers with
 * an error line, so the loop goes on to the next line. The lists in fieldsOf and the fields that
 * invoke reads must agree for each shape of export.
 */
#include "CallProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "CallBracket.h"
#include "TALVO/TALVOCore.h"
#include "input/BoundedInput.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::describeJson;
using p2pdetect::json::dumpCompact;
using p2pdetect::json::Json;
using p2pdetect::json::jsonQuoted;
using p2pdetect::json::toInt32;

// Joins several lambdas into one object whose call operator is chosen by argument type, for
// std::visit. The visits here have no catch-all lambda, so a new alternative in the export variant
// does not compile until it is handled in both fieldsOf and invoke.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduces the lambda types from the braces, since a lambda's type cannot be written out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// A request that cannot be carried out; its message becomes the error response.
struct RequestError {
    std::string message;
};

// Text from a request goes through this conversion before it reaches an export, and through narrow
// on the way back.
std::wstring wide(const std::string& text) {
    return TALVO::CStringUtils::StringToWString(text);
}

std::string narrow(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

// The fields each shape of export takes, besides "call".
const std::vector<std::string_view>& fieldsOf(const ExportFn& type) {
    // These lists are built once and live until the program ends, so the reference returned below
    // stays valid for callers that keep it.
    static const std::vector<std::string_view> method = {"product", "key2", "key3", "result"};
    static const std::vector<std::string_view> isProcessRunning = {"result", "skipVersionRead",
                                                                   "exeName", "useProductVersion"};
    static const std::vector<std::string_view> isRunningByExe = {"result", "exeName"};
    static const std::vector<std::string_view> advancedIsRunning = {"product", "result"};
    static const std::vector<std::string_view> productOnly = {"product"};
    static const std::vector<std::string_view> checkRunningProcess = {"candidates", "offset",
                                                                      "dataSize", "data"};
    static const std::vector<std::string_view> processIds = {"product", "key2", "key3"};
    // The lambdas ignore the value they are given: only which alternative the variant holds
    // matters. Each spells out its reference return type, because a deduced one would copy the
    // list and leave this function returning a reference to a temporary.
    return std::visit(
        Overloaded{
            [&](p2pdetect::MethodFn) -> const std::vector<std::string_view>& { return method; },
            [&](p2pdetect::IsProcessRunningFn) -> const std::vector<std::string_view>& {
                return isProcessRunning;
            },
            [&](p2pdetect::IsRunningByExeFn) -> const std::vector<std::string_view>& {
                return isRunningByExe;
            },
            [&](p2pdetect::AdvancedIsRunningFn) -> const std::vector<std::string_view>& {
                return advancedIsRunning;
            },
            [&](p2pdetect::AdvancedTerminateFn) -> const std::vector<std::string_view>& {
                return productOnly;
            },
            [&](p2pdetect::CheckRunningProcessFn) -> const std::vector<std::string_view>& {
                return checkRunningProcess;
            },
            [&](p2pdetect::ParseXMLDataFn) -> const std::vector<std::string_view>& {
                return productOnly;
            },
            [&](p2pdetect::ProcessIdsByArgumentsFn) -> const std::vector<std::string_view>& {
                return processIds;
            },
        },
        type);
}

std::string fieldList(const std::vector<std::string_view>& fields) {
    std::string list;
    for (std::string_view field : fields) {
        // The separator goes before each field but the first, so one field gives "product", two
        // give "result, exeName", and no fields give an empty string.
        list += list.empty() ? "" : ", ";
        list += field;
    }
    return list;
}

// The result property a request passes: null for a null pointer.
struct ResultArgument {
    // Set only by an explicit JSON null. An omitted "result" leaves it false, and the export then
    // gets a pointer to an empty property.
    bool null = false;
    TALVO::typeProperty property;

    // The pointer leads into this object, so the object must stay in place and alive until the
    // export has returned and its answer has been read.
    TALVO::typeProperty* pointer() { return null ? nullptr : &property; }
};

// Reads the fields of one request, each with its default.
class Request {
  public:
    // Keeps references to both arguments, which must outlive the Request. Unknown fields are
    // refused here, so a misspelt name cannot quietly fall back to a default: "exename" sent to an
    // export that takes result and exeName is an error that lists those two.
    Request(const Json& object, const ExportInfo& info) : object_(object), info_(info) {
        const auto& fields = fieldsOf(info.type);
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() != "call" &&
                std::find(fields.begin(), fields.end(), it.key()) == fields.end()) {
                fail(std::string(info.name) + " takes no field " + jsonQuoted(it.key()) +
                     " (it takes " + fieldList(fields) + ")");
            }
        }
    }

    int32_t int32(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr) {
            return 0;
        }
        std::string error;
        const std::optional<int32_t> number = toInt32(*value, error);
        // Tests whether there is a number at all; a request's 0 passes.
        if (!number) {
            fail(field, error);
        }
        return *number;
    }

    // Takes only true and false: 0, 1, "true" and null are all refused, and only a missing field
    // gives the default.
    bool boolean(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr) {
            return false;
        }
        if (!value->is_boolean()) {
            fail(field, "must be a boolean, not " + describeJson(*value));
        }
        return value->get<bool>();
    }

    // A missing field and "" give the same empty text, while null is refused as not a string.
    std::wstring text(const char* field) const {
        const Json* value = find(field);
        if (value == nullptr) {
            return {};
        }
        if (!value->is_string()) {
            fail(field, "must be a string, not " + describeJson(*value));
        }
        return wide(value->get<std::string>());
    }

    // Keeps the order and any duplicates of the array. One element that is not a string refuses
    // the whole request, so an export never gets a shortened list.
    std::vector<std::wstring> texts(const char* field) const {
        const Json* value = find(field);
        std::vector<std::wstring> list;
        if (value == nullptr) {
            return list;
        }
        if (!value->is_array()) {
            fail(field, "must be an array of strings, not " + describeJson(*value));
        }
        for (const Json& element : *value) {
            if (!element.is_string()) {
                fail(field, "must be an array of strings, but holds " + describeJson(element));
            }
            list.push_back(wide(element.get<std::string>()));
        }
        return list;
    }

    // Tells three cases apart: no field gives an empty property, null gives a null pointer, and an
    // object gives a property holding at most one answer.
    ResultArgument result() const {
        ResultArgument argument;
        const Json* value = find("result");
        if (value == nullptr) {
            return argument;
        }
        if (value->is_null()) {
            argument.null = true;
            return argument;
        }
        const std::string shape =
            "must be null, {}, {\"int\": N}, {\"string\": \"...\"} or {\"list\": [...]}";
        if (!value->is_object()) {
            fail("result", shape + ", not " + describeJson(*value));
        }
        // Refused before the property is touched, so the loop below runs once at most, and for {}
        // not at all, which leaves the property as constructed.
        if (value->size() > 1) {
            fail("result", "holds one answer at a time: " + shape);
        }
        for (auto it = value->begin(); it != value->end(); ++it) {
            const Json& answer = it.value();
            if (it.key() == "int") {
                std::string error;
                const std::optional<int32_t> number = toInt32(answer, error);
                if (!number) {
                    fail("result.int", error);
                }
                argument.property.setVal(*number);
            } else if (it.key() == "string") {
                if (!answer.is_string()) {
                    fail("result.string", "must be a string, not " + describeJson(answer));
                }
                argument.property.setVal(wide(answer.get<std::string>()));
            } else if (it.key() == "list") {
                if (!answer.is_array()) {
                    fail("result.list", "must be an array of strings, not " + describeJson(answer));
                }
                // An empty array adds nothing, so {"list": []} hands the export the same untouched
                // property as {}.
                for (const Json& element : answer) {
                    if (!element.is_string()) {
                        fail("result.list",
                             "must be an array of strings, but holds " + describeJson(element));
                    }
                    argument.property.addVecVal(wide(element.get<std::string>()));
                }
            } else {
                fail("result",
                     shape + "; " + jsonQuoted(it.key()) + " is none of int, string, list");
            }
        }
        return argument;
    }

  private:
    // Null means that the field is absent. A field whose value is JSON null gives a pointer to
    // that value, which lets result() tell the two apart. The pointer leads into the request
    // object.
    const Json* find(const char* field) const {
        const auto it = object_.find(field);
        return it == object_.end() ? nullptr : &*it;
    }

    // Puts the export and the field in front of the complaint, as in: P2PUtil_IsRunning: "exeName"
    // must be a string. The caller writes `what` to read on from the quoted field.
    [[noreturn]] void fail(const std::string& field, const std::string& what) const {
        fail(std::string(info_.name) + ": " + jsonQuoted(field) + " " + what);
    }
    [[noreturn]] static void fail(const std::string& message) { throw RequestError{message}; }

    // Borrowed, as is info_: respond keeps the parsed object alive until the response is written.
    const Json& object_;
    const ExportInfo& info_;
};

// Writes a property in the forms that Request::result reads, by the kind of answer it holds after
// the call, which need not be the kind that the request passed.
Json resultJson(const TALVO::typeProperty* result) {
    if (result == nullptr) {
        return nullptr;
    }
    switch (result->answerKind()) {
        case TALVO::typeProperty::AnswerKind::Empty:
            return Json::object();
        case TALVO::typeProperty::AnswerKind::Integer:
            return Json{{"int", result->intAnswer()}};
        case TALVO::typeProperty::AnswerKind::String:
            return Json{{"string", narrow(result->stringAnswer())}};
        case TALVO::typeProperty::AnswerKind::List: {
            Json list = Json::array();
            for (const std::wstring& entry : result->listAnswer()) {
                list.push_back(narrow(entry));
            }
            return Json{{"list", std::move(list)}};
        }
    }
    // Reached only if answerKind() gives a value outside the four cases. The switch has no
    // default, so a compiler can warn when a kind is added and not handled.
    return Json::object();
}

Json textsJson(const std::vector<std::wstring>& texts) {
    // Starting from an array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const std::wstring& text : texts) {
        list.push_back(narrow(text));
    }
    return list;
}

Json errorResponse(const std::string& message) {
    return Json{{"error", message}};
}

// What one call produced besides its status and its result property.
struct CallOutput {
    // The optional members are set by the shapes of export that have such a value; respond leaves
    // out the field of a member that is not set.
    int32_t status = 0;
    std::optional<ResultArgument> result;  // for the calls that take a result property
    std::optional<Json> pids;
    std::optional<Json> candidates;
    std::optional<int32_t> terminated;
};

// In each branch the fields are read before the export is called, so a field of the wrong type
// throws while nothing has run yet. When several fields are wrong, the one read first is reported.
CallOutput invoke(const BoundExport& bound, const Request& request) {
    CallOutput out;
    std::visit(Overloaded{
                   [&](p2pdetect::MethodFn fn) {
                       const int32_t product = request.int32("product");
                       const int32_t key2 = request.int32("key2");
                       const int32_t key3 = request.int32("key3");
                       out.result = request.result();
                       // No request can set the two null arguments. The result pointer leads into
                       // `out`, so what the export writes there is still at hand when respond
                       // builds the response.
                       out.status =
                           fn(product, key2, key3, nullptr, nullptr, out.result->pointer());
                   },
                   [&](p2pdetect::IsProcessRunningFn fn) {
                       out.result = request.result();
                       const bool skipVersionRead = request.boolean("skipVersionRead");
                       std::wstring exeName = request.text("exeName");
                       const bool useProductVersion = request.boolean("useProductVersion");
                       out.status = fn(out.result->pointer(), skipVersionRead, std::move(exeName),
                                       useProductVersion);
                   },
                   [&](p2pdetect::IsRunningByExeFn fn) {
                       out.result = request.result();
                       std::wstring exeName = request.text("exeName");
                       out.status = fn(out.result->pointer(), std::move(exeName));
                   },
                   [&](p2pdetect::AdvancedIsRunningFn fn) {
                       const int32_t product = request.int32("product");
                       out.result = request.result();
                       out.status = fn(product, out.result->pointer());
                   },
                   [&](p2pdetect::AdvancedTerminateFn fn) {
                       const int32_t product = request.int32("product");
                       // Starts at 0, which is reported when the export does not write to it.
                       int32_t terminated = 0;
                       out.status = fn(product, terminated);
                       out.terminated = terminated;
                   },
                   [&](p2pdetect::CheckRunningProcessFn fn) {
                       std::vector<std::wstring> candidates = request.texts("candidates");
                       std::wstring offset = request.text("offset");
                       std::wstring dataSize = request.text("dataSize");
                       std::wstring data = request.text("data");
                       // The candidates are read back after the call, so they are passed as they
                       // are; the three texts are not needed again and are moved.
                       out.status =
                           fn(candidates, std::move(offset), std::move(dataSize), std::move(data));
                       out.candidates = textsJson(candidates);
                   },
                   [&](p2pdetect::ParseXMLDataFn fn) { out.status = fn(request.int32("product")); },
                   [&](p2pdetect::ProcessIdsByArgumentsFn fn) {
                       const int32_t product = request.int32("product");
                       const int32_t key2 = request.int32("key2");
                       const int32_t key3 = request.int32("key3");
                       std::vector<int32_t> pids;
                       out.status = fn(product, key2, key3, nullptr, &pids);
                       // Set even when the export gave no pids, so the response then has an empty
                       // array, not a missing field.
                       out.pids = Json(pids);
                   },
               },
               bound.fn);
    return out;
}

}  // namespace

// The checks run from the line to the object, to the name of the call, to its fields, and the
// first that fails gives the response. No export runs until all of them have passed.
std::string CallSession::respond(std::string_view line) {
    try {
        // Gives a blank line a message of its own before the parser sees it. Only spaces and tabs
        // count as blank.
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            return dumpCompact(errorResponse("malformed request: the line is empty"));
        }
        p2pdetect::json::ParseResult parsed =
            p2pdetect::json::parseStrict(line, {nullptr, p2pdetect::input::kJsonNestingLimit});
        if (!parsed.value) {
            // A syntax error has a line and column; anything else (a number out of range, a NUL
            // byte, a key given twice) says what it is.
            const bool syntax =
                parsed.place.rfind("line ", 0) == 0 && parsed.what.rfind("syntax error", 0) == 0;
            return dumpCompact(
                errorResponse(syntax ? "malformed request: not valid JSON (" + parsed.place + ")"
                                     : "malformed request: " + parsed.place + ": " + parsed.what));
        }
        const Json& object = *parsed.value;
        if (!object.is_object()) {
            return dumpCompact(
                errorResponse("a request must be a JSON object, not " + describeJson(object)));
        }
        const auto call = object.find("call");
        if (call == object.end()) {
            return dumpCompact(errorResponse("the request lacks \"call\", the export to call"));
        }
        if (!call->is_string()) {
            return dumpCompact(
                errorResponse("\"call\" must be a string, not " + describeJson(*call)));
        }
        const std::string name = call->get<std::string>();
        const BoundExport* bound = module_.find(name);
        if (bound == nullptr) {
            return dumpCompact(errorResponse("unknown call " + jsonQuoted(name) +
                                             ": the module has no such export"));
        }
        // Built outside the bracket, so a request with an unknown field is refused before the
        // recorders are touched.
        const Request request(object, *bound->info);

        // Lives outside the lambda because bracketCall returns only the evidence. If invoke
        // throws, the evidence of that call is not collected here; the next bracket drops it
        // first, so it cannot show up in another call's response.
        CallOutput out;
        const CallEvidence evidence =
            bracketCall(&terminations_, [&] { out = invoke(*bound, request); });
        const std::vector<TALVO::ErrorEntry>& recorded = evidence.recorded;
        const std::vector<int32_t>& terminatedPids = evidence.terminatedPids;

        Json response = Json::object();
        response["status"] = out.status;
        // Tests whether the export takes a result at all. If it does and the request passed null,
        // pointer() is null again and the field is written as null.
        if (out.result) {
            response["result"] = resultJson(out.result->pointer());
        }
        Json entries = Json::array();
        for (const TALVO::ErrorEntry& entry : recorded) {
            entries.push_back(
                Json{{"status", entry.status}, {"file", entry.file}, {"line", entry.line}});
        }
        response["recorded"] = std::move(entries);
        // Written for every call that ran, as an empty array when no process was ended, and so is
        // "recorded" when no status was.
        response["terminated_pids"] = terminatedPids;
        if (out.pids) {
            response["pids"] = std::move(*out.pids);
        }
        if (out.candidates) {
            response["candidates"] = std::move(*out.candidates);
        }
        if (out.terminated) {
            response["terminated"] = *out.terminated;
        }
        return dumpCompact(response);
    } catch (const RequestError& error) {
        // RequestError does not derive from std::exception, so without this handler its message
        // would be lost to the last one.
        return dumpCompact(errorResponse(error.message));
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would otherwise catch bad_alloc as
        // well.
        return dumpCompact(errorResponse("the request does not fit in memory"));
    } catch (const std::exception& error) {
        return dumpCompact(errorResponse(std::string("the request failed: ") + error.what()));
    } catch (...) {
        return dumpCompact(errorResponse("the request failed"));
    }
}

// Each line read gets one response, in the order of the lines, so a client can pair them by
// counting. Returns true when the input has no more lines.
bool runCallProtocol(std::istream& in, std::ostream& out, CallSession& session) {
    std::string line;
    bool tooLong = false;
    for (std::size_t number = 1;
         p2pdetect::input::readLine(in, p2pdetect::input::kRequestLineLimit, line, tooLong);
         ++number) {
        std::string response;
        if (tooLong) {
            response = dumpCompact(errorResponse(
                "request line " + std::to_string(number) + ": longer than the limit of " +
                p2pdetect::input::sizeText(
                    p2pdetect::input::effectiveLimit(p2pdetect::input::kRequestLineLimit))));
        } else {
            // Lets input with CRLF line ends work: the newline is gone already and the '\r' would
            // stay. A line of just '\r' becomes empty and is answered as an empty line.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            response = session.respond(line);
        }
        // Cleared so that, after a failed write, errno cannot be left over from something earlier,
        // such as the call just made.
        errno = 0;
        out << response << '\n';
        // A client may wait for this answer before it sends its next request, so the response must
        // not sit in a buffer. Flushing also brings a write error to light before another request
        // is carried out.
        out.flush();
        if (!out) {
            return false;
        }
    }
    return true;
}

std::string callProtocolHelp() {
    std::string help =
        "Reads one JSON request per line on standard input and writes one JSON response per "
        "line.\n"
        "Request: {\"call\": EXPORT, FIELD: VALUE, ...}; every field is optional.\n"
        "Defaults: product, key2, key3 0; result {} (null passes a null pointer); "
        "skipVersionRead, useProductVersion false; exeName, offset, dataSize, data \"\"; "
        "candidates [].\n"
        "A result property is {}, {\"int\": N}, {\"string\": S} or {\"list\": [S, ...]}.\n"
        "Response: status, result, recorded, terminated_pids, and pids / candidates / "
        "terminated where the export has them; {\"error\": MESSAGE} for a line that is not a "
        "valid request.\n\nExports and their fields:\n";
    // The list comes from the same table and fieldsOf that Request checks against, so it follows a
    // change there. The defaults and response fields in the text above are written by hand and
    // must be changed along with invoke and respond.
    for (const ExportInfo& info : exportTable()) {
        help += "  " + std::string(info.name) + ": " + fieldList(fieldsOf(info.type)) + "\n";
    }
    return help;
}

}  // namespace p2phost
