// Machine descriptions that hold the detection database the build bundles (its text and key from
// data/detection/), beside their core library: a machine on which the signature questions can be
// answered. A machine without one cannot answer them (they fail).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

// Bytes as lower-case hexadecimal digits, as a description's file bytes are written.
inline std::string hexOf(const std::string& bytes) {
    std::string hex;
    for (const unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// A description's file (an executable: "MZ" at its start) that carries every record of
// `records`, each record's bytes at its offset.
inline nlohmann::ordered_json fileCarrying(
    const std::vector<std::pair<std::size_t, std::string>>& records) {
    nlohmann::ordered_json bytes = nlohmann::ordered_json::object();
    bytes["0"] = "4d5a9000";
    for (const auto& [offset, data] : records) {
        bytes[std::to_string(offset)] = hexOf(data);
    }
    return {{"bytes", bytes}};
}

}  // namespace p2ptest
