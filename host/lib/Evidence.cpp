/*
 * Gathers the findings behind an answer and renders them as text lines or as JSON. Each add first
 * looks for a held item with the same identity: a match gains what it lacked, while a new item is
 * kept until its kind reaches kEvidenceLimit, after which only its key is noted in leftOut_.
 * Merging a whole Evidence runs through the same adds, so the same rules hold. Both renderings
 * walk the kinds in one fixed order and end with what was left out.
 */
#include "Evidence.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace p2phost {

namespace {

using p2pdetect::json::Json;

template <class T>
Json optionalJson(const std::optional<T>& value) {
    // An absent value becomes an explicit null, so the member is still there for a reader of the
    // JSON.
    return value ? Json(*value) : Json(nullptr);
}

// A value that the entry lacks, from `other`.
template <class T>
void complete(std::optional<T>& value, std::optional<T>& other) {
    // The first value held wins, and a different later one is dropped. The value is moved out of
    // `other`, which must therefore be the caller's own copy, as the parameters of the add methods
    // are.
    if (!value && other) {
        value = std::move(other);
    }
}

const char* rootName(TALVO::RegistryRootKey root) {
    return root == TALVO::RegistryRootKey::LocalMachine ? "HKEY_LOCAL_MACHINE"
                                                        : "HKEY_CURRENT_USER";
}

const char* rootShortName(TALVO::RegistryRootKey root) {
    return root == TALVO::RegistryRootKey::LocalMachine ? "HKLM" : "HKCU";
}

const char* viewName(TALVO::RegistryView view) {
    switch (view) {
        case TALVO::RegistryView::Bits64:
            return "64-bit";
        case TALVO::RegistryView::Bits32:
            return "32-bit";
        case TALVO::RegistryView::Default:
            break;
    }
    return "default";
}

// A text from the machine in double quotes: a quote inside is \", a control character \xNN.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below; unsigned, it goes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminator fit: a tab becomes \x09.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The view and the user share one pair of parentheses, left out when there is neither: "HKLM
// (32-bit) KEY: DisplayName ..." or "HKCU (64-bit, user U) KEY: ...".
std::string entryLine(const UninstallEntryEvidence& entry) {
    std::string where;
    if (entry.view != TALVO::RegistryView::Default) {
        where = viewName(entry.view);
    }
    if (entry.user) {
        where += (where.empty() ? "user " : ", user ") + *entry.user;
    }
    std::string line = rootShortName(entry.root);
    if (!where.empty()) {
        line += " (" + where + ")";
    }
    line += " " + entry.key + ": DisplayName " + quoted(entry.displayName);
    if (entry.displayVersion) {
        line += ", DisplayVersion " + quoted(*entry.displayVersion);
    }
    if (entry.installLocation) {
        line += ", InstallLocation " + quoted(*entry.installLocation);
    }
    return line;
}

std::string fileLine(const FileEvidence& file) {
    std::string line = file.path + ":";
    if (file.productVersion) {
        line += " product version " + *file.productVersion;
    }
    if (file.fileVersion) {
        // The comma belongs only after a product version: "F: product version 1.2, file version
        // 1.2.0", but "F: file version 1.2.0".
        line += std::string(file.productVersion ? "," : "") + " file version " + *file.fileVersion;
    }
    return line;
}

std::string processLine(const ProcessEvidence& process) {
    std::string line = "pid " + std::to_string(process.pid);
    if (process.user) {
        line += " user " + *process.user;
    }
    line += " " + process.name;
    if (process.path) {
        line += " " + *process.path;
    }
    if (process.commandLine) {
        line += " " + quoted(*process.commandLine);
    }
    return line;
}

std::string signatureLine(const SignatureEvidence& signature) {
    std::string line = "signature " + signature.path + ": records at ";
    for (std::size_t i = 0; i < signature.records.size(); ++i) {
        const SignatureRecord& record = signature.records[i];
        // A single byte at offset 4096 reads "0x1000 (1 byte)".
        line += (i == 0 ? "" : ", ") + hex(record.offset) + " (" + std::to_string(record.size) +
                (record.size == 1 ? " byte)" : " bytes)");
    }
    if (signature.fileAtPath) {
        line += " (read from the file at the path, not from the running image)";
    }
    return line;
}

}  // namespace

// Items left out count as evidence, but readAtPath_ does not: it only marks signatures and is
// never rendered by itself.
bool Evidence::empty() const {
    return entries_.empty() && files_.empty() && processes_.empty() && signatures_.empty() &&
           leftOut_.empty();
}

// `held` is the size of one kind's list, so each kind has the limit to itself. The key must name
// the same fields by which add tells items apart, with the kind in front: a file and a signature
// may share a path.
bool Evidence::takes(std::size_t held, std::string key) {
    if (held < kEvidenceLimit) {
        return true;
    }
    leftOut_.insert(std::move(key));
    return false;
}

void Evidence::add(UninstallEntryEvidence entry) {
    // The same key in another root or view is another entry. The user and the display name are not
    // part of the identity, and the display name first held stays.
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const auto& held) {
        return held.root == entry.root && held.view == entry.view && held.key == entry.key;
    });
    if (same != entries_.end()) {
        complete(same->user, entry.user);
        complete(same->displayVersion, entry.displayVersion);
        complete(same->installLocation, entry.installLocation);
    } else if (takes(entries_.size(), std::string("entry ") + rootName(entry.root) + " " +
                                          viewName(entry.view) + " " + entry.key)) {
        entries_.push_back(std::move(entry));
    }
}

void Evidence::add(FileEvidence file) {
    const auto same = std::find_if(files_.begin(), files_.end(),
                                   [&](const auto& held) { return held.path == file.path; });
    if (same != files_.end()) {
        complete(same->productVersion, file.productVersion);
        complete(same->fileVersion, file.fileVersion);
    } else if (takes(files_.size(), "file " + file.path)) {
        files_.push_back(std::move(file));
    }
}

void Evidence::add(ProcessEvidence process) {
    // The pid alone identifies a process within one Evidence; a later item with that pid fills in
    // what is absent, and the name stays that of the first.
    const auto same = std::find_if(processes_.begin(), processes_.end(),
                                   [&](const auto& held) { return held.pid == process.pid; });
    if (same != processes_.end()) {
        complete(same->path, process.path);
        complete(same->user, process.user);
        complete(same->commandLine, process.commandLine);
    } else if (takes(processes_.size(), "process " + std::to_string(process.pid))) {
        processes_.push_back(std::move(process));
    }
}

// Works in either order with add: signatures already held are marked now, and the remembered path
// marks those that come later. The mark is never taken back.
void Evidence::imageReadAtPath(const std::string& path) {
    readAtPath_.insert(path);
    for (SignatureEvidence& signature : signatures_) {
        signature.fileAtPath = signature.fileAtPath || signature.path == path;
    }
}

void Evidence::add(SignatureEvidence signature) {
    signature.fileAtPath = signature.fileAtPath || readAtPath_.count(signature.path) != 0;
    const auto same = std::find_if(signatures_.begin(), signatures_.end(),
                                   [&](const auto& held) { return held.path == signature.path; });
    if (same != signatures_.end()) {
        // Records are joined without repeats: adding 0x10 and 0x20 to a signature that holds the
        // same record at 0x10 appends only 0x20. The evidence limit counts signatures, not their
        // records.
        for (const SignatureRecord& record : signature.records) {
            if (std::find(same->records.begin(), same->records.end(), record) ==
                same->records.end()) {
                same->records.push_back(record);
            }
        }
        same->fileAtPath = same->fileAtPath || signature.fileAtPath;
    } else if (takes(signatures_.size(), "signature " + signature.path)) {
        signatures_.push_back(std::move(signature));
    }
}

// The items are passed as copies, so `other` keeps its own. The limit applies to the joined lists:
// what is held here stays, and new items of `other` that no longer fit are noted as left out.
void Evidence::add(const Evidence& other) {
    for (const auto& path : other.readAtPath_) {
        imageReadAtPath(path);
    }
    for (const auto& entry : other.entries_) {
        add(entry);
    }
    for (const auto& file : other.files_) {
        add(file);
    }
    for (const auto& process : other.processes_) {
        add(process);
    }
    for (const auto& signature : other.signatures_) {
        add(signature);
    }
    leftOut_.insert(other.leftOut_.begin(), other.leftOut_.end());
}

std::vector<std::string> evidenceLines(const Evidence& evidence) {
    std::vector<std::string> lines;
    for (const auto& entry : evidence.uninstallEntries()) {
        lines.push_back(entryLine(entry));
    }
    for (const auto& file : evidence.files()) {
        lines.push_back(fileLine(file));
    }
    for (const auto& process : evidence.processes()) {
        lines.push_back(processLine(process));
    }
    for (const auto& signature : evidence.signatures()) {
        lines.push_back(signatureLine(signature));
    }
    if (evidence.leftOut() > 0) {
        lines.push_back(std::to_string(evidence.leftOut()) + " more left out");
    }
    return lines;
}

// One flat array holds all the kinds, so a reader must look at "kind" before the other members;
// the left_out element has only a count. Offsets are numbers here, where the text lines give them
// in hexadecimal.
Json evidenceJson(const Evidence& evidence) {
    Json list = Json::array();
    for (const auto& entry : evidence.uninstallEntries()) {
        Json object = Json::object();
        object["kind"] = "uninstall_entry";
        object["root"] = rootName(entry.root);
        object["view"] = viewName(entry.view);
        object["user"] = optionalJson(entry.user);
        object["key"] = entry.key;
        object["display_name"] = entry.displayName;
        object["display_version"] = optionalJson(entry.displayVersion);
        object["install_location"] = optionalJson(entry.installLocation);
        list.push_back(std::move(object));
    }
    for (const auto& file : evidence.files()) {
        list.push_back(Json{{"kind", "file"},
                            {"path", file.path},
                            {"product_version", optionalJson(file.productVersion)},
                            {"file_version", optionalJson(file.fileVersion)}});
    }
    for (const auto& process : evidence.processes()) {
        list.push_back(Json{{"kind", "process"},
                            {"pid", process.pid},
                            {"user", optionalJson(process.user)},
                            {"name", process.name},
                            {"path", optionalJson(process.path)},
                            {"command_line", optionalJson(process.commandLine)}});
    }
    for (const auto& signature : evidence.signatures()) {
        Json records = Json::array();
        for (const SignatureRecord& record : signature.records) {
            records.push_back(Json{{"offset", record.offset}, {"size", record.size}});
        }
        Json entry{
            {"kind", "signature"}, {"path", signature.path}, {"records", std::move(records)}};
        // Unlike the optional values above, which become null, this member is absent unless the
        // mark is set.
        if (signature.fileAtPath) {
            entry["image"] = "file at path";
        }
        list.push_back(std::move(entry));
    }
    if (evidence.leftOut() > 0) {
        list.push_back(Json{{"kind", "left_out"}, {"count", evidence.leftOut()}});
    }
    return list;
}

}  // namespace p2phost
