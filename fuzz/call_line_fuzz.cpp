// libFuzzer target: one request line of the `p2pdetect call` protocol, answered by a module whose
// exports are stand-ins of the target's own (its DynamicLibrary hands out one stand-in per
// function type), so that what is fuzzed is the reading of the request and the writing of the
// response. Besides the sanitizers' findings: every response is one JSON object holding either
// an error or a status; an error means the export was not called, a status that it was called
// once, with the request's numbers and texts; and the result property, which a stand-in leaves
// as it came, comes back as the request gave it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CallProtocol.h"
#include "DynamicLibrary.h"
#include "ExportTable.h"
#include "LoadedModule.h"
#include "TALVO/Platform.h"
#include "TALVO/TALVOCore.h"
#include "json/StrictJson.h"

namespace {

using p2pdetect::json::Json;

// What the last stand-in was called with.
struct Call {
    int calls = 0;
    std::vector<int32_t> numbers;
    std::vector<std::wstring> texts;
};
Call lastCall;

constexpr int32_t kStatus = 7;

int32_t P2PDETECT_CALL method(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                              const TALVO::CSoftwareVersion*, const TALVO::typeProperty*,
                              TALVO::typeProperty*) {
    ++lastCall.calls;
    lastCall.numbers = {productId, lookupKey2, lookupKey3};
    return kStatus;
}
int32_t P2PDETECT_CALL isProcessRunning(TALVO::typeProperty*, bool skipVersionRead,
                                        std::wstring exeName, bool useProductVersion) {
    ++lastCall.calls;
    lastCall.numbers = {skipVersionRead ? 1 : 0, useProductVersion ? 1 : 0};
    lastCall.texts = {exeName};
    return kStatus;
}
int32_t P2PDETECT_CALL isRunningByExe(TALVO::typeProperty*, std::wstring exeName) {
    ++lastCall.calls;
    lastCall.texts = {exeName};
    return kStatus;
}
int32_t P2PDETECT_CALL advancedIsRunning(int32_t productId, TALVO::typeProperty*) {
    ++lastCall.calls;
    lastCall.numbers = {productId};
    return kStatus;
}
int32_t P2PDETECT_CALL advancedTerminate(int32_t productId, int32_t& terminated) {
    ++lastCall.calls;
    lastCall.numbers = {productId};
    terminated = 1;
    return kStatus;
}
int32_t P2PDETECT_CALL checkRunningProcess(std::vector<std::wstring>& candidates,
                                           std::wstring offset, std::wstring dataSize,
                                           std::wstring data) {
    ++lastCall.calls;
    lastCall.texts = {offset, dataSize, data};
    lastCall.texts.insert(lastCall.texts.end(), candidates.begin(), candidates.end());
    return kStatus;
}
int32_t P2PDETECT_CALL parseXmlData(int32_t productId) {
    ++lastCall.calls;
    lastCall.numbers = {productId};
    return kStatus;
}
int32_t P2PDETECT_CALL processIdsByArguments(int32_t productId, int32_t lookupKey2,
                                             int32_t lookupKey3, const TALVO::CSoftwareVersion*,
                                             std::vector<int32_t>* pids) {
    ++lastCall.calls;
    lastCall.numbers = {productId, lookupKey2, lookupKey3};
    pids->push_back(productId);
    return kStatus;
}

// The stand-in of an export's function type, as an address.
template <class Fn>
void* address(Fn fn) {
    return reinterpret_cast<void*>(fn);
}
void* standIn(const p2phost::ExportFn& type) {
    struct Pick {
        void* operator()(p2pdetect::MethodFn) const { return address(&method); }
        void* operator()(p2pdetect::IsProcessRunningFn) const { return address(&isProcessRunning); }
        void* operator()(p2pdetect::IsRunningByExeFn) const { return address(&isRunningByExe); }
        void* operator()(p2pdetect::AdvancedIsRunningFn) const {
            return address(&advancedIsRunning);
        }
        void* operator()(p2pdetect::AdvancedTerminateFn) const {
            return address(&advancedTerminate);
        }
        void* operator()(p2pdetect::CheckRunningProcessFn) const {
            return address(&checkRunningProcess);
        }
        void* operator()(p2pdetect::ParseXMLDataFn) const { return address(&parseXmlData); }
        void* operator()(p2pdetect::ProcessIdsByArgumentsFn) const {
            return address(&processIdsByArguments);
        }
    };
    return std::visit(Pick{}, type);
}

// A field of the request as the protocol reads it: absent is 0 / false / "".
int32_t number(const Json& request, const char* field) {
    const auto it = request.find(field);
    if (it == request.end()) {
        return 0;
    }
    return it->is_boolean() ? (it->get<bool>() ? 1 : 0) : it->get<int32_t>();
}
std::wstring text(const Json& request, const char* field) {
    const auto it = request.find(field);
    return it == request.end() ? std::wstring()
                               : TALVO::CStringUtils::StringToWString(it->get<std::string>());
}

// The numbers and texts each shape's stand-in records, read from the request itself.
void expectedArguments(const Json& request, const p2phost::ExportFn& type, Call& expected) {
    struct Expect {
        const Json& request;
        Call& expected;
        void operator()(p2pdetect::MethodFn) const { numbers({"product", "key2", "key3"}); }
        void operator()(p2pdetect::IsProcessRunningFn) const {
            numbers({"skipVersionRead", "useProductVersion"});
            texts({"exeName"});
        }
        void operator()(p2pdetect::IsRunningByExeFn) const { texts({"exeName"}); }
        void operator()(p2pdetect::AdvancedIsRunningFn) const { numbers({"product"}); }
        void operator()(p2pdetect::AdvancedTerminateFn) const { numbers({"product"}); }
        void operator()(p2pdetect::CheckRunningProcessFn) const {
            texts({"offset", "dataSize", "data"});
            if (const auto it = request.find("candidates"); it != request.end()) {
                for (const Json& candidate : *it) {
                    expected.texts.push_back(
                        TALVO::CStringUtils::StringToWString(candidate.get<std::string>()));
                }
            }
        }
        void operator()(p2pdetect::ParseXMLDataFn) const { numbers({"product"}); }
        void operator()(p2pdetect::ProcessIdsByArgumentsFn) const {
            numbers({"product", "key2", "key3"});
        }
        void numbers(std::initializer_list<const char*> fields) const {
            for (const char* field : fields) {
                expected.numbers.push_back(number(request, field));
            }
        }
        void texts(std::initializer_list<const char*> fields) const {
            for (const char* field : fields) {
                expected.texts.push_back(text(request, field));
            }
        }
    };
    std::visit(Expect{request, expected}, type);
}

// The result property as a response writes it back, when the export left it as it came.
Json echoedResult(const Json& request) {
    const auto it = request.find("result");
    if (it == request.end()) {
        return Json::object();
    }
    if (it->is_object() && it->contains("list") && (*it)["list"].empty()) {
        return Json::object();  // an empty list is no answer
    }
    return *it;
}

bool takesResult(const p2phost::ExportFn& type) {
    return !std::holds_alternative<p2pdetect::AdvancedTerminateFn>(type) &&
           !std::holds_alternative<p2pdetect::CheckRunningProcessFn>(type) &&
           !std::holds_alternative<p2pdetect::ParseXMLDataFn>(type) &&
           !std::holds_alternative<p2pdetect::ProcessIdsByArgumentsFn>(type);
}

}  // namespace

namespace p2phost {

DynamicLibrary::OpenResult DynamicLibrary::open(const std::filesystem::path&) {
    return {std::unique_ptr<DynamicLibrary>(new DynamicLibrary(nullptr)), {}};
}

DynamicLibrary::~DynamicLibrary() = default;

void* DynamicLibrary::symbol(const std::string& name) const {
    const ExportInfo* info = findExport(name);
    return info == nullptr ? nullptr : standIn(info->type);
}

}  // namespace p2phost

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const auto module = p2phost::LoadedModule::load("stand-ins").module;
    static TALVO::TerminationRecorder terminations(nullptr);
    if (!module) {
        __builtin_trap();
    }
    p2phost::CallSession session(*module, terminations);
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    lastCall = Call{};
    const std::string answer = session.respond(line);
    const auto response = p2pdetect::json::parseStrict(answer);
    if (!response.value || !response.value->is_object() ||
        response.value->contains("error") == response.value->contains("status")) {
        __builtin_trap();
    }
    const Json& out = *response.value;
    if (out.contains("error")) {
        if (!out["error"].is_string() || lastCall.calls != 0) {
            __builtin_trap();
        }
        return 0;
    }
    // A call was made: the line was a request object naming an export.
    const auto request = p2pdetect::json::parseStrict(line);
    if (!request.value || lastCall.calls != 1 || out["status"] != kStatus) {
        __builtin_trap();
    }
    const p2phost::BoundExport* bound = module->find((*request.value)["call"].get<std::string>());
    if (bound == nullptr) {
        __builtin_trap();
    }
    Call expected;
    expectedArguments(*request.value, bound->info->type, expected);
    if (expected.numbers != lastCall.numbers || expected.texts != lastCall.texts) {
        __builtin_trap();
    }
    if (takesResult(bound->info->type) != out.contains("result") ||
        (out.contains("result") && out["result"] != echoedResult(*request.value))) {
        __builtin_trap();
    }
    return 0;
}
