#include "Capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "TALVO/Machine.h"
#include "TALVO/MachineDescription.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "TALVO/typeProperty.h"
#include "json/StrictJson.h"
#include "p2pdetect/DetectionDatabase.h"

namespace p2phost {

using TALVO::Outcome;
using TALVO::RegistryRootKey;
using TALVO::RegistryView;

namespace {

using IgnoreCaseIndex =
    std::unordered_map<std::wstring, std::size_t, TALVO::IgnoreCaseHash, TALVO::IgnoreCaseEqual>;

std::wstring_view withoutTrailingBackslashes(std::wstring_view path) {
    while (!path.empty() && path.back() == L'\\') {
        path.remove_suffix(1);
    }
    return path;
}

// A key as one (root, view, path) names it: the same key for paths that differ only in case.
std::wstring keyIdentity(RegistryRootKey root, RegistryView view, std::wstring_view path) {
    std::wstring identity;
    identity += root == RegistryRootKey::LocalMachine ? L'M' : L'U';
    identity += static_cast<wchar_t>(L'0' + static_cast<int>(view));
    identity += L'\\';
    identity += path;
    return identity;
}

}  // namespace

// --- Recording.

struct Capture::State {
    mutable std::mutex mutex;
    CaptureRecord record;
    std::unordered_map<int32_t, std::size_t> processByPid;
    IgnoreCaseIndex keyByIdentity;
    IgnoreCaseIndex fileByPath;
    std::unordered_map<int32_t, std::size_t> fileByDescriptor;
    std::set<std::tuple<int32_t, int32_t, int32_t>> inputsSeen;
    std::set<std::wstring> settingsSeen;  // setting names compare exactly

    // A row of a listing. `cursor` is where the listing stands in the table kept so far: a pid
    // not seen before goes there, so that listings cut short and later ones merge in order.
    void seeRow(const TALVO::ProcessRow& row, std::size_t& cursor) {
        std::lock_guard lock(mutex);
        if (const auto it = processByPid.find(row.pid); it != processByPid.end()) {
            cursor = it->second + 1;
            return;
        }
        CapturedProcess process;
        process.pid = row.pid;
        process.name.assign(row.name);
        if (row.path) {
            process.path.emplace(*row.path);
        }
        auto& processes = record.processes;
        cursor = std::min(cursor, processes.size());
        processes.insert(processes.begin() + static_cast<std::ptrdiff_t>(cursor),
                         std::move(process));
        if (cursor + 1 == processes.size()) {
            processByPid.emplace(row.pid, cursor);
        } else {
            for (std::size_t i = cursor; i < processes.size(); ++i) {
                processByPid[processes[i].pid] = i;
            }
        }
        ++cursor;
    }

    std::size_t keyAt(RegistryRootKey root, RegistryView view, std::wstring_view path, bool found) {
        const auto [it, fresh] =
            keyByIdentity.try_emplace(keyIdentity(root, view, path), record.keys.size());
        if (fresh) {
            CapturedKey key;
            key.root = root;
            key.view = view;
            key.path.assign(path);
            key.found = found;
            record.keys.push_back(std::move(key));
        }
        return it->second;
    }

    CapturedFile& fileAt(const std::wstring& path) {
        const auto [it, fresh] = fileByPath.try_emplace(path, record.files.size());
        if (fresh) {
            record.files.push_back(CapturedFile{});
            record.files.back().path = path;
        }
        return record.files[it->second];
    }

    void noteOpen(const std::wstring& path, Outcome outcome) {
        if (outcome != Outcome::Ok && outcome != Outcome::AccessDenied) {
            return;
        }
        CapturedFile& file = fileAt(path);
        if (!file.opens) {
            file.opens = outcome == Outcome::Ok;
        }
    }

    static void addBytes(CapturedFile& file, uint64_t offset, std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        uint64_t start = offset;
        uint64_t end = offset + bytes.size();
        std::string merged(bytes);
        // Runs that touch [start, end) join it; the bytes read first are kept where they meet.
        auto it = file.runs.upper_bound(start);
        if (it != file.runs.begin()) {
            auto before = std::prev(it);
            if (before->first + before->second.size() >= start) {
                it = before;
            }
        }
        while (it != file.runs.end() && it->first <= end) {
            const uint64_t runStart = it->first;
            const std::string& run = it->second;
            const uint64_t runEnd = runStart + run.size();
            const uint64_t newStart = std::min(start, runStart);
            const uint64_t newEnd = std::max(end, runEnd);
            std::string joined(static_cast<std::size_t>(newEnd - newStart), '\0');
            joined.replace(static_cast<std::size_t>(start - newStart), merged.size(), merged);
            joined.replace(static_cast<std::size_t>(runStart - newStart), run.size(), run);
            merged = std::move(joined);
            start = newStart;
            end = newEnd;
            it = file.runs.erase(it);
        }
        file.runs.emplace(start, std::move(merged));
    }

    static void sizeAtMost(CapturedFile& file, uint64_t size) {
        file.sizeAtMost = std::min(file.sizeAtMost.value_or(size), size);
    }
};

namespace {

// An open key that keeps what it answers in the record of the key at `index`.
class CapturedOpenKey final : public TALVO::RegistryKey {
  public:
    CapturedOpenKey(Capture::State& state, std::size_t index,
                    std::unique_ptr<TALVO::RegistryKey> key)
        : state_(state), index_(index), key_(std::move(key)) {}

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        const Outcome outcome = key_->subkeyNames(names);
        if (outcome == Outcome::Ok) {
            std::lock_guard lock(state_.mutex);
            CapturedKey& key = state_.record.keys[index_];
            if (!key.subkeys) {
                key.subkeys = names;
            }
        }
        return outcome;
    }

    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        const Outcome outcome = key_->readString(valueName, value);
        if (outcome != Outcome::Ok && outcome != Outcome::NotFound) {
            return outcome;
        }
        std::lock_guard lock(state_.mutex);
        std::vector<CapturedValue>& values = state_.record.keys[index_].values;
        const bool seen = std::any_of(values.begin(), values.end(), [&](const CapturedValue& v) {
            return TALVO::equalsIgnoreCase(v.name, valueName);
        });
        if (!seen) {
            values.push_back(CapturedValue{
                valueName, outcome == Outcome::Ok ? std::optional(value) : std::nullopt});
        }
        return outcome;
    }

  private:
    Capture::State& state_;
    std::size_t index_;
    std::unique_ptr<TALVO::RegistryKey> key_;
};

// The services layer: the inputs and settings that `below` answers, the key apart.
class CapturedServices final : public TALVO::HostServices {
  public:
    CapturedServices(std::shared_ptr<Capture::State> state,
                     std::shared_ptr<TALVO::HostServices> below)
        : state_(std::move(state)),
          below_(below ? std::move(below) : std::make_shared<TALVO::NoHostServices>()) {}

    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        const std::optional<int32_t> status = below_->lookUpInputs(productId, key2, key3, inputs);
        if (!status) {
            return status;
        }
        std::lock_guard lock(state_->mutex);
        if (state_->inputsSeen.emplace(productId, key2, key3).second) {
            CapturedInputs captured{productId, key2, key3, *status, {}};
            if (*status >= 0) {
                for (const TALVO::typeProperty& record : inputs.records()) {
                    captured.records.push_back(record.mapEntries());
                }
            }
            state_->record.inputs.push_back(std::move(captured));
        }
        return status;
    }

    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        const int32_t status = below_->getSetting(name, value);
        std::lock_guard lock(state_->mutex);
        if (name == p2pdetect::database::kKeySetting) {
            state_->record.databaseKeyGiven = state_->record.databaseKeyGiven || status >= 0;
        } else if (status >= 0 && state_->settingsSeen.insert(name).second) {
            state_->record.settings.emplace_back(name, value);
        }
        return status;
    }

  private:
    std::shared_ptr<Capture::State> state_;
    std::shared_ptr<TALVO::HostServices> below_;
};

}  // namespace

Capture::Capture(std::shared_ptr<TALVO::Platform> target)
    : PlatformWrapper(std::move(target)), state_(std::make_shared<State>()) {}

Capture::~Capture() = default;

Outcome Capture::listProcesses(const TALVO::ProcessVisitor& visit) {
    std::size_t cursor = 0;
    return target().listProcesses([&](const TALVO::ProcessRow& row) {
        state_->seeRow(row, cursor);
        return visit(row);
    });
}

Outcome Capture::readCommandLine(int32_t pid, std::wstring& commandLine) {
    const Outcome outcome = target().readCommandLine(pid, commandLine);
    if (outcome == Outcome::Ok) {
        std::lock_guard lock(state_->mutex);
        if (const auto it = state_->processByPid.find(pid); it != state_->processByPid.end()) {
            CapturedProcess& process = state_->record.processes[it->second];
            if (!process.commandLine) {
                process.commandLine = commandLine;
            }
        }
    }
    return outcome;
}

Outcome Capture::terminateProcess(int32_t, TALVO::Termination&) {
    return Outcome::AccessDenied;
}

Outcome Capture::openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                         std::unique_ptr<TALVO::RegistryKey>& key) {
    std::unique_ptr<TALVO::RegistryKey> opened;
    const Outcome outcome = target().openKey(root, view, path, opened);
    if (outcome != Outcome::Ok && outcome != Outcome::NotFound) {
        return outcome;
    }
    const bool found = outcome == Outcome::Ok && opened;
    std::size_t index = 0;
    {
        std::lock_guard lock(state_->mutex);
        index = state_->keyAt(root, view, withoutTrailingBackslashes(path), found);
    }
    if (found) {
        key = std::make_unique<CapturedOpenKey>(*state_, index, std::move(opened));
    }
    return outcome;
}

Outcome Capture::openFile(const std::wstring& path, int32_t& descriptor) {
    const Outcome outcome = target().openFile(path, descriptor);
    std::lock_guard lock(state_->mutex);
    state_->noteOpen(path, outcome);
    if (outcome == Outcome::Ok) {
        state_->fileByDescriptor[descriptor] = state_->fileByPath.find(path)->second;
    }
    return outcome;
}

Outcome Capture::readAt(int32_t descriptor, uint64_t offset, unsigned char* buffer, uint32_t count,
                        uint32_t& read) {
    const Outcome outcome = target().readAt(descriptor, offset, buffer, count, read);
    if (outcome != Outcome::Ok || (buffer == nullptr && count > 0)) {
        return outcome;
    }
    std::lock_guard lock(state_->mutex);
    const auto it = state_->fileByDescriptor.find(descriptor);
    if (it == state_->fileByDescriptor.end()) {
        return outcome;
    }
    CapturedFile& file = state_->record.files[it->second];
    const uint32_t got = std::min(read, count);
    State::addBytes(file, offset, std::string_view(reinterpret_cast<const char*>(buffer), got));
    if (got < count) {
        State::sizeAtMost(file, offset + got);
    }
    file.reads.push_back(CapturedRead{offset, count, got});
    return outcome;
}

Outcome Capture::closeFile(int32_t descriptor) {
    const Outcome outcome = target().closeFile(descriptor);
    std::lock_guard lock(state_->mutex);
    state_->fileByDescriptor.erase(descriptor);
    return outcome;
}

Outcome Capture::readWholeFile(const std::wstring& path, std::string& content) {
    const Outcome outcome = target().readWholeFile(path, content);
    std::lock_guard lock(state_->mutex);
    state_->noteOpen(path, outcome);
    if (outcome == Outcome::Ok) {
        CapturedFile& file = state_->fileAt(path);
        State::addBytes(file, 0, content);
        State::sizeAtMost(file, content.size());
        file.readWhole = true;
    }
    return outcome;
}

Outcome Capture::readVersionResource(const std::wstring& path, TALVO::VersionResource& resource) {
    const Outcome outcome = target().readVersionResource(path, resource);
    if (outcome == Outcome::Ok) {
        std::lock_guard lock(state_->mutex);
        CapturedFile& file = state_->fileAt(path);
        if (!file.versionRead) {
            file.versionRead = true;
            file.productVersion = resource.productVersion;
            file.fileVersion = resource.fileVersion;
        }
    }
    return outcome;
}

Outcome Capture::loadedLibraryPath(const std::wstring& name, std::wstring& path) {
    const Outcome outcome = target().loadedLibraryPath(name, path);
    if (outcome == Outcome::Ok && TALVO::equalsIgnoreCase(name, L"TALVOCore")) {
        std::lock_guard lock(state_->mutex);
        if (!state_->record.coreLibrary) {
            state_->record.coreLibrary = path;
        }
    }
    return outcome;
}

std::shared_ptr<TALVO::HostServices> Capture::servicesOver(
    std::shared_ptr<TALVO::HostServices> below) {
    return std::make_shared<CapturedServices>(state_, std::move(below));
}

CaptureRecord Capture::record() const {
    std::lock_guard lock(state_->mutex);
    return state_->record;
}

// --- The description.

namespace {

using p2pdetect::json::Json;

std::string utf8(const std::wstring& text) {
    return TALVO::CStringUtils::WStringToString(text);
}

constexpr std::wstring_view kRootNames[] = {L"HKEY_LOCAL_MACHINE", L"HKEY_CURRENT_USER"};
constexpr std::wstring_view kSoftware = L"SOFTWARE";
constexpr std::wstring_view kWow6432Node = L"Wow6432Node";

std::size_t rootIndex(RegistryRootKey root) {
    return root == RegistryRootKey::LocalMachine ? 0 : 1;
}

std::vector<std::wstring> splitKeyPath(std::wstring_view path) {
    std::vector<std::wstring> names;
    if (path.empty()) {
        return names;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find(L'\\', start);
        names.emplace_back(path.substr(start, slash - start));
        if (slash == std::wstring_view::npos) {
            return names;
        }
        start = slash + 1;
    }
}

// Where the simulated machine finds the key that (root, view, path) opens, as the names from
// the root down: keys are as written in the default and the 64-bit view, and the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE\X is SOFTWARE\Wow6432Node\X (docs/machine-description.md).
std::vector<std::wstring> placeOf(const CapturedKey& key) {
    std::vector<std::wstring> names = splitKeyPath(key.path);
    if (key.root == RegistryRootKey::LocalMachine && key.view == RegistryView::Bits32 &&
        !names.empty() && TALVO::equalsIgnoreCase(names[0], kSoftware) &&
        !(names.size() > 1 && TALVO::equalsIgnoreCase(names[1], kWow6432Node))) {
        names.insert(names.begin() + 1, std::wstring(kWow6432Node));
    }
    return names;
}

std::string keyText(const CapturedKey& key) {
    std::string text = utf8(std::wstring(kRootNames[rootIndex(key.root)]));
    if (!key.path.empty()) {
        text += "\\" + utf8(key.path);
    }
    switch (key.view) {
        case RegistryView::Default:
            break;
        case RegistryView::Bits64:
            text += " (64-bit view)";
            break;
        case RegistryView::Bits32:
            text += " (32-bit view)";
            break;
    }
    return text;
}

// The registry keys a description writes: a tree of names under the two roots. A node's
// children are in the order their keys are created, which is the order the replay enumerates;
// an enumeration that the record holds fixes it.
class KeyTree {
  public:
    struct Node {
        std::wstring name;
        std::vector<std::size_t> children;
        IgnoreCaseIndex childByName;
        bool written = false;  // a key that exists on the machine (not only a parent of one)
        bool ordered = false;  // its children are in the order of an enumeration
        std::vector<std::pair<std::wstring, std::wstring>> values;
    };

    KeyTree() {
        for (std::wstring_view root : kRootNames) {
            nodes_.push_back(Node{std::wstring(root), {}, {}, false, false, {}});
        }
    }

    const Node& operator[](std::size_t node) const { return nodes_[node]; }

    std::size_t place(RegistryRootKey root, const std::vector<std::wstring>& names) {
        std::size_t node = rootIndex(root);
        for (const std::wstring& name : names) {
            node = child(node, name);
        }
        return node;
    }

    void keep(std::size_t node, const CapturedKey& key) {
        nodes_[node].written = true;
        for (const CapturedValue& value : key.values) {
            if (!value.value) {
                continue;
            }
            auto& values = nodes_[node].values;
            if (std::none_of(values.begin(), values.end(), [&](const auto& kept) {
                    return TALVO::equalsIgnoreCase(kept.first, value.name);
                })) {
                values.emplace_back(value.name, *value.value);
            }
        }
        if (key.subkeys && !nodes_[node].ordered) {
            order(node, *key.subkeys);
        }
    }

  private:
    std::size_t child(std::size_t parent, const std::wstring& name) {
        if (const auto it = nodes_[parent].childByName.find(name);
            it != nodes_[parent].childByName.end()) {
            return it->second;
        }
        const std::size_t node = nodes_.size();
        nodes_.push_back(Node{name, {}, {}, false, false, {}});
        nodes_[parent].children.push_back(node);
        nodes_[parent].childByName.emplace(name, node);
        return node;
    }

    // The enumerated subkeys come first, in their order and with their names as the machine
    // spells them; keys placed below that the enumeration did not list follow.
    void order(std::size_t node, const std::vector<std::wstring>& names) {
        std::vector<std::size_t> ordered;
        std::set<std::size_t> listed;
        for (const std::wstring& name : names) {
            if (name.empty() || name.find(L'\\') != std::wstring::npos) {
                continue;
            }
            const std::size_t c = child(node, name);
            if (listed.insert(c).second) {
                nodes_[c].name = name;
                nodes_[c].written = true;
                ordered.push_back(c);
            }
        }
        for (std::size_t c : nodes_[node].children) {
            if (listed.count(c) == 0) {
                ordered.push_back(c);
            }
        }
        nodes_[node].children = std::move(ordered);
        nodes_[node].ordered = true;
    }

    std::vector<Node> nodes_;
};

Json valuesJson(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
    Json object = Json::object();
    for (const auto& [name, value] : values) {
        object[utf8(name)] = utf8(value);
    }
    return object;
}

class DescriptionWriter {
  public:
    explicit DescriptionWriter(const CaptureRecord& record) : record_(record) {}

    Json write() {
        Json description = Json::object();
        if (record_.coreLibrary) {
            const std::wstring& library = *record_.coreLibrary;
            const std::size_t slash = library.find_last_of(L"\\/");
            if (slash == std::wstring::npos || slash + 1 == library.size()) {
                note("the core library's path " + p2pdetect::json::jsonQuoted(utf8(library)) +
                     " has no file name after a folder; the replay has no core library");
            } else {
                description["core_library"] = utf8(library);
            }
        }
        if (Json processes = processesJson(); !processes.empty()) {
            description["processes"] = std::move(processes);
        }
        writeRegistry(description);
        if (Json files = filesJson(); !files.empty()) {
            description["files"] = std::move(files);
        }
        if (!record_.settings.empty()) {
            description["settings"] = valuesJson(record_.settings);
        }
        if (Json inputs = inputsJson(); !inputs.empty()) {
            description["inputs"] = std::move(inputs);
        }
        return description;
    }

    std::vector<std::string> takeNotes() { return std::move(notes_); }

  private:
    void note(std::string text) { notes_.push_back(std::move(text)); }

    Json processesJson() {
        Json list = Json::array();
        // Processes that show neither a name nor a path (Windows shows some so while they
        // start or end) are noted together: a busy machine has many.
        std::string nameless;
        std::size_t namelessCount = 0;
        for (const CapturedProcess& process : record_.processes) {
            const std::string which = "process " + std::to_string(process.pid) + " (" +
                                      p2pdetect::json::jsonQuoted(utf8(process.name)) + ")";
            std::optional<std::wstring> path = process.path;
            if (path && path->empty()) {
                path.reset();
            }
            const std::wstring defaultName =
                path ? path->substr(path->rfind(L'\\') + 1) : std::wstring();
            if (process.pid <= 0) {
                note(which + " is left out: a description's pids are positive");
                continue;
            }
            if (process.name.empty() && defaultName.empty()) {
                nameless += (namelessCount++ == 0 ? "" : ", ") + std::to_string(process.pid);
                continue;
            }
            if (process.name.find(L'\\') != std::wstring::npos) {
                note(which + " is left out: a description cannot give its name");
                continue;
            }
            Json object = Json::object();
            object["pid"] = process.pid;
            if (path) {
                object["path"] = utf8(*path);
            }
            if (!process.name.empty() && process.name != defaultName) {
                object["name"] = utf8(process.name);
            }
            if (process.commandLine) {
                object["cmdline"] = utf8(*process.commandLine);
            }
            list.push_back(std::move(object));
        }
        if (namelessCount > 0) {
            note(std::string(namelessCount == 1 ? "a process" : "processes") +
                 " without a name or a path left out (a description cannot give them): " +
                 (namelessCount == 1 ? "pid " : std::to_string(namelessCount) + ", pids ") +
                 nameless);
        }
        return list;
    }

    void writeRegistry(Json& description) {
        KeyTree tree;
        for (const CapturedKey& key : record_.keys) {
            if (!key.found) {
                continue;
            }
            const std::vector<std::wstring> names = placeOf(key);
            if (std::any_of(names.begin(), names.end(),
                            [](const std::wstring& name) { return name.empty(); })) {
                note(keyText(key) + " is left out: its path has an empty key name");
                continue;
            }
            tree.keep(tree.place(key.root, names), key);
        }
        Json uninstall = Json::array();
        Json registry = Json::object();
        const std::wstring uninstallList =
            std::wstring(kRootNames[0]) + L'\\' + std::wstring(TALVO::kUninstallKeyPath);
        // Depth first, each key before its subkeys and subkeys in order: the order in which
        // the loader creates them is then the order the tree gives.
        struct Visit {
            std::size_t node;
            std::wstring path;
            bool entry;  // an uninstall entry: a subkey of the local machine's uninstall key
        };
        std::vector<Visit> stack;
        for (std::size_t root = 2; root-- > 0;) {
            stack.push_back(Visit{root, tree[root].name, false});
        }
        while (!stack.empty()) {
            const Visit visit = std::move(stack.back());
            stack.pop_back();
            const KeyTree::Node& node = tree[visit.node];
            if (visit.entry) {
                Json entry = Json::object();
                entry["key"] = utf8(node.name);
                if (!node.values.empty()) {
                    entry["values"] = valuesJson(node.values);
                }
                uninstall.push_back(std::move(entry));
            } else if (visit.node >= 2 &&
                       (!node.values.empty() || (node.written && node.children.empty()))) {
                // A key without values that has subkeys is made by them.
                registry[utf8(visit.path)] = valuesJson(node.values);
            }
            const bool entries = TALVO::equalsIgnoreCase(visit.path, uninstallList);
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) {
                stack.push_back(Visit{*c, visit.path + L'\\' + tree[*c].name, entries});
            }
        }
        if (!uninstall.empty()) {
            description["uninstall"] = std::move(uninstall);
        }
        if (!registry.empty()) {
            description["registry"] = std::move(registry);
        }
    }

    Json filesJson() {
        static constexpr char kHex[] = "0123456789abcdef";
        Json files = Json::object();
        for (const CapturedFile& file : record_.files) {
            if (file.path.empty()) {
                continue;
            }
            Json object = Json::object();
            if (file.versionRead && file.productVersion) {
                object["product_version"] = utf8(*file.productVersion);
            }
            if (file.versionRead && file.fileVersion) {
                object["file_version"] = utf8(*file.fileVersion);
            }
            uint64_t end = 0;
            if (!file.runs.empty()) {
                Json bytes = Json::object();
                for (const auto& [offset, run] : file.runs) {
                    std::string hex;
                    hex.reserve(2 * run.size());
                    for (unsigned char byte : run) {
                        hex += kHex[byte >> 4];
                        hex += kHex[byte & 15];
                    }
                    bytes[std::to_string(offset)] = std::move(hex);
                    end = offset + run.size();
                }
                object["bytes"] = std::move(bytes);
            }
            // The size is known when a read ended short where the bytes end; otherwise the
            // bytes' end (the default) answers every read that was made.
            if (file.sizeAtMost && *file.sizeAtMost == end) {
                object["size"] = end;
            } else if (file.sizeAtMost && *file.sizeAtMost < end) {
                note(p2pdetect::json::jsonQuoted(utf8(file.path)) +
                     " changed while it was read: a read ended at " +
                     std::to_string(*file.sizeAtMost) + ", and bytes were read up to " +
                     std::to_string(end));
            }
            if (file.opens == false) {
                object["open"] = false;
            }
            files[utf8(file.path)] = std::move(object);
        }
        return files;
    }

    Json inputsJson() {
        Json list = Json::array();
        for (const CapturedInputs& inputs : record_.inputs) {
            if (inputs.status > 0) {
                note("the inputs of product " + std::to_string(inputs.product) +
                     " are left out: a description cannot give their status " +
                     std::to_string(inputs.status));
                continue;
            }
            Json object = Json::object();
            object["product"] = inputs.product;
            object["key2"] = inputs.key2;
            object["key3"] = inputs.key3;
            if (inputs.status < 0) {
                object["status"] = inputs.status;
            } else {
                Json records = Json::array();
                for (const auto& record : inputs.records) {
                    records.push_back(valuesJson(record));
                }
                object["records"] = std::move(records);
            }
            list.push_back(std::move(object));
        }
        return list;
    }

    const CaptureRecord& record_;
    std::vector<std::string> notes_;
};

// --- The check: the description loaded back answers every primitive of the record as the
// captured machine did.

class ReplayCheck {
  public:
    ReplayCheck(const CaptureRecord& record, TALVO::Platform& replay)
        : record_(record), replay_(replay) {}

    std::vector<std::string> run() {
        for (const CapturedKey& key : record_.keys) {
            checkKey(key);
        }
        for (const CapturedFile& file : record_.files) {
            checkFile(file);
        }
        return std::move(notes_);
    }

  private:
    void differs(const std::string& where, const std::string& what) {
        notes_.push_back("the replay differs at " + where + ": " + what);
    }

    void checkKey(const CapturedKey& key) {
        const std::vector<std::wstring> names = placeOf(key);
        if (key.found && std::any_of(names.begin(), names.end(),
                                     [](const std::wstring& name) { return name.empty(); })) {
            return;  // left out, and noted so
        }
        std::unique_ptr<TALVO::RegistryKey> opened;
        const Outcome outcome = replay_.openKey(key.root, key.view, key.path, opened);
        if (!key.found) {
            if (outcome == Outcome::Ok) {
                differs(keyText(key), "the key exists there, and did not on the machine");
            }
            return;
        }
        if (outcome != Outcome::Ok || !opened) {
            differs(keyText(key), "the key is not there");
            return;
        }
        if (key.subkeys) {
            std::vector<std::wstring> subkeys;
            if (opened->subkeyNames(subkeys) != Outcome::Ok || subkeys != *key.subkeys) {
                differs(keyText(key), "its subkeys are others, or in another order");
            }
        }
        for (const CapturedValue& value : key.values) {
            std::wstring read;
            const Outcome got = opened->readString(value.name, read);
            if (value.value ? (got != Outcome::Ok || read != *value.value) : got == Outcome::Ok) {
                differs(keyText(key), "the value " + p2pdetect::json::jsonQuoted(utf8(value.name)) +
                                          " reads otherwise");
            }
        }
    }

    void checkFile(const CapturedFile& file) {
        if (file.path.empty()) {
            return;
        }
        const std::string where = p2pdetect::json::jsonQuoted(utf8(file.path));
        if (file.versionRead) {
            TALVO::VersionResource resource;
            if (replay_.readVersionResource(file.path, resource) != Outcome::Ok ||
                resource.productVersion != file.productVersion ||
                resource.fileVersion != file.fileVersion) {
                differs(where, "its version texts read otherwise");
            }
        }
        if (file.opens) {
            int32_t descriptor = -1;
            const bool opened = replay_.openFile(file.path, descriptor) == Outcome::Ok;
            if (opened != *file.opens) {
                differs(where,
                        opened ? "it opens, and did not on the machine" : "it does not open");
            }
            if (opened) {
                checkReads(file, descriptor, where);
                replay_.closeFile(descriptor);
            }
        }
        if (file.readWhole && file.opens == true) {
            std::string content;
            const auto run = file.runs.find(0);
            const std::size_t size = static_cast<std::size_t>(file.sizeAtMost.value_or(0));
            if (replay_.readWholeFile(file.path, content) != Outcome::Ok ||
                content.size() != size ||
                (size > 0 &&
                 (run == file.runs.end() || run->second.compare(0, size, content) != 0))) {
                differs(where, "its whole content reads otherwise");
            }
        }
    }

    // Each read again: as many bytes, the same bytes. A short read asks for one byte more than
    // it got, so that no read here needs more memory than the machine's bytes took.
    void checkReads(const CapturedFile& file, int32_t descriptor, const std::string& where) {
        std::vector<unsigned char> buffer;
        for (const CapturedRead& read : file.reads) {
            const uint32_t ask = read.read < read.count ? read.read + 1 : read.count;
            buffer.assign(ask, 0);
            uint32_t got = 0;
            if (replay_.readAt(descriptor, read.offset, buffer.data(), ask, got) != Outcome::Ok ||
                got != read.read) {
                differs(where, "the read of " + std::to_string(read.count) + " bytes at " +
                                   std::to_string(read.offset) + " gives another count");
                continue;
            }
            if (got == 0) {
                continue;
            }
            auto run = file.runs.upper_bound(read.offset);
            const bool same =
                run != file.runs.begin() &&
                (--run, read.offset + got <= run->first + run->second.size()) &&
                std::memcmp(buffer.data(), run->second.data() + (read.offset - run->first), got) ==
                    0;
            if (!same) {
                differs(where, "the read of " + std::to_string(read.count) + " bytes at " +
                                   std::to_string(read.offset) + " gives other bytes");
            }
        }
    }

    const CaptureRecord& record_;
    TALVO::Platform& replay_;
    std::vector<std::string> notes_;
};

}  // namespace

CaptureDescription describeCapture(const CaptureRecord& record) {
    CaptureDescription described;
    DescriptionWriter writer(record);
    const Json description = writer.write();
    described.notes = writer.takeNotes();
    described.text = description.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    const TALVO::MachineLoadResult loaded =
        TALVO::parseMachineDescription(described.text, "the snapshot");
    if (!loaded.machine) {
        described.error = loaded.error;
        return described;
    }
    std::vector<std::string> differences = ReplayCheck(record, *loaded.machine->platform()).run();
    described.notes.insert(described.notes.end(), differences.begin(), differences.end());
    return described;
}

}  // namespace p2phost
