// Machine descriptions that hold the detection database the build bundles (its text and key from
// data/detection/), beside their core library: a machine on which the signature questions can be
// answered. A machine without one cannot answer them (they fail).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/ProgramRun.h"

namespace p2ptest {

// The bundled database's key, without the line end of its file.
inline std::string bundledDatabaseKey() {
    std::string key = readFileBytes(P2P_SOURCE_DIR "/data/detection/database.key");
    key.erase(key.find_last_not_of(" \t\r\n") + 1);
    return key;
}

// `description` (a machine description as JSON) with the core library C:\Host\TALVOCore.dll,
// unless it names one, and the bundled database beside it.
inline nlohmann::ordered_json withBundledDatabase(nlohmann::ordered_json description) {
    if (!description.contains("core_library")) {
        description["core_library"] = "C:\\Host\\TALVOCore.dll";
    }
    description["detection_database"] = {
        {"key", bundledDatabaseKey()},
        {"text", readFileBytes(P2P_SOURCE_DIR "/data/detection/database.txt")}};
    return description;
}

// A machine with nothing on it but the bundled database: nothing is installed or runs.
inline std::string bareMachineWithDatabase() {
    return withBundledDatabase(nlohmann::ordered_json::object()).dump();
}

}  // namespace p2ptest
