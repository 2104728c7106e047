// Where a scan's answers came from, for the report's "provenance" (docs/report.md): the catalog
// and the detection database it used (path, SHA-256, size), the machine it scanned, who ran it,
// the program's version, when the questions began and how long they took.
//
// What the system tells of itself (the host's name, its machine id and operating system, the
// user and whether it is privileged) comes from one source file per platform
// (ProvenancePosix.cpp, ProvenanceWindows.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/StrictJson.h"

namespace p2phost {

class Session;

// A file the scan read: where, and what it held. Each member is none where nothing was read
// (the path too, where there was nowhere to read from).
struct ReadFile {
    std::optional<std::string> path;
    std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits
    std::optional<uint64_t> size;
};

// What the system that runs the program tells of itself.
struct SystemFacts {
    std::string hostName;
    std::optional<std::string> machineId;  // Linux: /etc/machine-id, where it holds one
    std::optional<std::string> osName;     // Linux: os-release's PRETTY_NAME; "Windows"
    std::string osVersion;                 // Linux: uname's release; Windows: "10.0.19045"
    std::string userName;                  // the effective user, by name where it has one
    bool privileged = false;               // euid 0; on Windows an elevated or admin token
};
SystemFacts systemFacts();

// The machine scanned: its kind ("description", "windows-root", "live") and where it is.
struct ScannedMachine {
    std::string kind;
    std::string place;                  // the description file or the folder, as given
    std::string installation;           // windows-root: "wine-prefix" or "windows-volume"
    std::optional<SystemFacts> system;  // live: this host
};

struct Provenance {
    std::string version;  // the program's, as --version prints it
    ReadFile catalog;
    ReadFile database;
    ScannedMachine machine;
    std::string userName;
    bool privileged = false;
    std::string started;  // when the questions began, UTC, to the second
    double seconds = 0;   // how long they took, by a steady clock
};

// The SHA-256 of `bytes`, as 64 lower-case hexadecimal digits (libgcrypt).
std::string sha256Hex(std::string_view bytes);

// When the scan's questions began and how long they took.
struct ScanTiming {
    std::string started;
    double seconds = 0;
};

// The provenance of the scan of `session`, after its questions: the catalog file is read again
// and hashed; the database is the file the module reads, through the machine in use (the
// --database file in its place, where one is given).
Provenance gatherProvenance(Session& session, const ScanTiming& timing);

p2pdetect::json::Json provenanceJson(const Provenance& provenance);

}  // namespace p2phost
