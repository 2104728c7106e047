// libFuzzer target: loading a simulated machine from the text of a machine description. Besides
// the sanitizers' findings: a load gives a machine or a message, never both and never neither;
// the message names the source; a text that is not JSON is never a machine; and loading the same
// text again gives the same answer (nothing of an earlier load is kept).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TALVO/MachineDescription.h"
#include "json/StrictJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string source = "fuzz.json";
    const TALVO::MachineLoadResult first = TALVO::parseMachineDescription(text, source);
    if ((first.machine == nullptr) == first.error.empty()) {
        __builtin_trap();
    }
    if (first.machine == nullptr && first.error.rfind(source + ": ", 0) != 0) {
        __builtin_trap();
    }
    if (first.machine != nullptr && !p2pdetect::json::parseStrict(text).value) {
        __builtin_trap();
    }
    const TALVO::MachineLoadResult second = TALVO::parseMachineDescription(text, source);
    if ((second.machine == nullptr) != (first.machine == nullptr) || second.error != first.error) {
        __builtin_trap();
    }
    return 0;
}
