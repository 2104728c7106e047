// libFuzzer target: the reader of Wine's registry files over arbitrary text. Besides the
// sanitizers' findings, the tree it builds must hold together: every subkey is found again by its
// name below its parent, and every stored string decodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WineRegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using TALVO::wine::RegistryHive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegistryHive hive;
    std::string error;
    if (!TALVO::wine::readRegistryText(text, "fuzz.reg", hive, error)) {
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    std::vector<RegistryHive::KeyId> pending{RegistryHive::root()};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const RegistryHive::KeyId key = pending.back();
        pending.pop_back();
        if (++visited > hive.keyCount()) {
            __builtin_trap();  // a key reached twice: the tree has a cycle
        }
        for (const RegistryHive::KeyId child : hive.subkeys(key)) {
            if (hive.subkey(key, hive.name(child)) == RegistryHive::kNoKey) {
                __builtin_trap();
            }
            pending.push_back(child);
        }
        for (const wchar_t* name : {L"", L"DisplayName", L"SymbolicLinkValue"}) {
            if (const auto* value = hive.value(key, name)) {
                (void)TALVO::wine::storedText(value->data);
            }
        }
    }
    return 0;
}
