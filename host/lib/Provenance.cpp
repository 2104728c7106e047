/*
 * Records which files, machine and user a scan's answers rest on, and renders that record as JSON.
 * Gathering reads through the session and the system's own facts; rendering works on the plain
 * result alone and needs no session. A file that cannot be read raises no error here: its digest
 * and size stay unset and come out as null.
 */
#include "Provenance.h"

#include <gcrypt.h>

#include <array>
#include <cmath>
#include <mutex>

#include "Report.h"
#include "Session.h"
#include "TALVO/DetectionDatabaseFile.h"
#include "TALVO/TALVOCore.h"
#include "input/BoundedInput.h"
#include "program/Utf8Path.h"

namespace p2phost {

namespace {

using p2pdetect::json::Json;

const char* const kVersion = P2PDETECT_VERSION;

// libgcrypt may have been set up by the core already; it then keeps its settings.
void initialiseLibgcrypt() {
    // The flag makes concurrent first callers wait until the set-up has ended, so none hashes with
    // a half-initialised library.
    static std::once_flag once;
    std::call_once(once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
            return;
        }
        // libgcrypt wants the version check before any other set-up, since it initialises the
        // library's internals; null demands no minimum version. Secure memory is turned off before
        // the finished mark, which has to come last.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Digest and size are taken from the same buffer, so they describe one reading even if the file
// changes afterwards.
ReadFile readBytes(std::string path, const std::string& bytes) {
    return ReadFile{std::move(path), sha256Hex(bytes), bytes.size()};
}

// The catalog as the session loaded it: its file, read again.
ReadFile catalogFile(const Session& session) {
    const std::filesystem::path file = session.catalogFile();
    ReadFile read;
    // Set before the read, so that a file that fails to read is still named, with digest and size
    // left unset.
    read.path = p2pdetect::program::utf8Text(file);
    std::string bytes;
    if (p2pdetect::input::readFile(file, p2pdetect::input::kCatalogLimit, bytes).status ==
        p2pdetect::input::ReadStatus::Ok) {
        read = readBytes(*read.path, bytes);
    }
    return read;
}

// The database the module reads: the file of that name beside the core library, as the machine
// in use gives it (which is the --database file where one is given).
ReadFile databaseFile(Session& session) {
    TALVO::Platform& platform = session.terminations();
    ReadFile read;
    std::wstring core;
    // Without the core library's path there is no folder to look in, so even the path stays unset.
    if (platform.loadedLibraryPath(L"TALVOCore", core) != TALVO::Outcome::Ok) {
        return read;
    }
    // The separator is kept: in `C:\App\TALVOCore.dll` the last one is at index 6, so the first 7
    // characters remain. With no separator, npos + 1 wraps to 0 and the bare file name is used.
    const std::wstring path =
        core.substr(0, core.find_last_of(L"\\/") + 1) + TALVO::kDetectionDatabaseFileName;
    const std::string& given = session.options().database;
    // Only the reported path differs here; the read below asks the platform for the path beside
    // the core library in either case.
    read.path = given.empty() ? TALVO::CStringUtils::WStringToString(path) : given;
    std::string bytes;
    if (platform.readWholeFile(path, bytes) == TALVO::Outcome::Ok) {
        read = readBytes(*read.path, bytes);
    }
    return read;
}

ScannedMachine scannedMachine(Session& session) {
    const ReportMachine machine = reportMachine(session.options());
    ScannedMachine scanned;
    scanned.kind = machine.kind;
    if (machine.kind == "live") {
        // Filled for the live machine alone; gatherProvenance takes an unset value as the sign to
        // ask the system itself.
        scanned.system = systemFacts();
        return scanned;
    }
    scanned.place = machine.name;
    if (machine.kind == "windows-root") {
        // An offline volume runs no processes; a Wine prefix's run here.
        scanned.installation =
            session.terminations().runsProcesses() ? "wine-prefix" : "windows-volume";
    }
    return scanned;
}

// An unset value becomes an explicit null, so the key is present in the report either way.
template <class T>
Json optionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json readFileJson(const ReadFile& file) {
    return Json{{"path", optionalJson(file.path)},
                {"sha256", optionalJson(file.sha256)},
                {"size", optionalJson(file.size)}};
}

// The keys depend on the kind: a described machine has `file`, a Windows root `path` and
// `installation`, and a live one the host's facts.
Json machineJson(const ScannedMachine& machine) {
    Json object = Json::object();
    object["kind"] = machine.kind;
    if (machine.kind == "description") {
        object["file"] = machine.place;
    } else if (machine.kind == "windows-root") {
        object["path"] = machine.place;
        object["installation"] = machine.installation;
    } else if (machine.system) {
        object["host_name"] = machine.system->hostName;
        object["machine_id"] = optionalJson(machine.system->machineId);
        object["os"] = Json{{"name", optionalJson(machine.system->osName)},
                            {"version", machine.system->osVersion}};
    }
    return object;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    initialiseLibgcrypt();
    std::array<unsigned char, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        // The high half of the byte goes first: 0xa7 gives index 10, 'a', then 7, '7'. The 32
        // bytes thus make 64 digits.
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

Provenance gatherProvenance(Session& session, const ScanTiming& timing) {
    Provenance provenance;
    provenance.version = kVersion;
    provenance.catalog = catalogFile(session);
    provenance.database = databaseFile(session);
    provenance.machine = scannedMachine(session);
    // A live scan reuses the facts already read. For other kinds they are read now, because the
    // user and privilege are those of the host running the program, not of the machine scanned.
    const SystemFacts system =
        provenance.machine.system ? *provenance.machine.system : systemFacts();
    provenance.userName = system.userName;
    provenance.privileged = system.privileged;
    provenance.started = timing.started;
    provenance.seconds = timing.seconds;
    return provenance;
}

Json provenanceJson(const Provenance& provenance) {
    Json object = Json::object();
    object["p2pdetect_version"] = provenance.version;
    object["catalog"] = readFileJson(provenance.catalog);
    object["database"] = readFileJson(provenance.database);
    object["machine"] = machineJson(provenance.machine);
    object["user"] = Json{{"name", provenance.userName}, {"privileged", provenance.privileged}};
    object["started"] = provenance.started;
    // To the millisecond: a steady clock's nanoseconds say nothing more of a scan.
    object["duration_seconds"] = std::round(provenance.seconds * 1000.0) / 1000.0;
    return object;
}

}  // namespace p2phost
