/*
 * Turns a capture record of a machine into the JSON text of a machine description, with notes on
 * details that the description cannot hold. One writer object builds the JSON section by section
 * from the record and gathers the notes as it goes, so the notes are taken only after the JSON is
 * built. Registry keys take a longer path than the rest: they are first merged into a tree that
 * ignores case and settles the order of subkeys, and the finished tree is then walked to give the
 * uninstall entries and the other keys.
 */
#include "TALVO/MachineDescriptionWriter.h"

#include "CapturedKeyPlace.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TALVO/Machine.h"
#include "TALVO/TALVOCore.h"
#include "TALVO/Text.h"
#include "json/StrictJson.h"

namespace TALVO {

namespace {

using p2pdetect::json::Json;
using sim_internal::keyText;
using sim_internal::kRootNames;
using sim_internal::placeOf;
using sim_internal::rootIndex;

using IgnoreCaseIndex =
    std::unordered_map<std::wstring, std::size_t, IgnoreCaseHash, IgnoreCaseEqual>;

std::string utf8(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

// The registry keys a description writes: a tree of names under the two roots. A node's
// children are in the order their keys are created, which is the order the replay enumerates;
// an enumeration that the record holds fixes it.
class KeyTree {
  public:
    // Nodes refer to their children by index into nodes_, not by pointer, because nodes_ grows
    // while keys are placed and may move its elements. The children vector carries the order and
    // childByName serves lookup, so a new child has to go into both.
    struct Node {
        std::wstring name;
        std::vector<std::size_t> children;
        IgnoreCaseIndex childByName;
        bool written = false;  // a key that exists on the machine (not only a parent of one)
        bool ordered = false;  // its children are in the order of an enumeration
        std::vector<std::pair<std::wstring, std::wstring>> values;
    };

    // The roots take the first indexes, in the order of kRootNames. place() uses rootIndex()
    // directly as a node index, and writeRegistry() counts on nodes 0 and 1 being the roots.
    KeyTree() {
        for (std::wstring_view root : kRootNames) {
            nodes_.push_back(Node{std::wstring(root), {}, {}, false, false, {}});
        }
    }

    // The reference lasts only until a node is added, so finish all place() and keep() calls
    // before holding one.
    const Node& operator[](std::size_t node) const { return nodes_[node]; }

    // Walks down from the root and creates each missing name. The nodes made on the way are not
    // marked as written; keep() does that for the last one. An empty list of names gives the root
    // itself.
    std::size_t place(RegistryRootKey root, const std::vector<std::wstring>& names) {
        std::size_t node = rootIndex(root);
        for (const std::wstring& name : names) {
            node = child(node, name);
        }
        return node;
    }

    // Merges one record into its node, which may already hold data from an earlier record of the
    // same key. The first data seen for a value name wins, ignoring case, and so does the first
    // enumeration of subkeys.
    void keep(std::size_t node, const CapturedKey& key) {
        nodes_[node].written = true;
        for (const CapturedValue& value : key.values) {
            if (!value.value) {
                continue;
            }
            auto& values = nodes_[node].values;
            if (std::none_of(values.begin(), values.end(), [&](const auto& kept) {
                    return equalsIgnoreCase(kept.first, value.name);
                })) {
                values.emplace_back(value.name, *value.value);
            }
        }
        // A later enumeration of the same key is ignored entirely, so it neither reorders the
        // children nor adds names to them.
        if (key.subkeys && !nodes_[node].ordered) {
            order(node, *key.subkeys);
        }
    }

  private:
    std::size_t child(std::size_t parent, const std::wstring& name) {
        // The lookup ignores case, so "Software" and "SOFTWARE" lead to one node, spelled as it
        // was first placed until an enumeration respells it.
        if (const auto it = nodes_[parent].childByName.find(name);
            it != nodes_[parent].childByName.end()) {
            return it->second;
        }
        const std::size_t node = nodes_.size();
        // This may move every node, which is why the parent is indexed again below and no Node
        // reference may be held across a call to child().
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
            // writeRegistry() joins names with backslashes, so a name that contains one would read
            // there as two levels.
            if (name.empty() || name.find(L'\\') != std::wstring::npos) {
                continue;
            }
            // child() may append to this node's children, so the old list is read only after this
            // loop. With children B, X and the enumeration a, b, the result is a, b, X, and B is
            // now spelled b.
            const std::size_t c = child(node, name);
            // Names that differ only in case give the same node; the first one sets its spelling
            // and position, and the repeat is dropped.
            if (listed.insert(c).second) {
                // The parent's childByName still holds the earlier spelling, which does no harm
                // because its lookup ignores case.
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
        // JSON member names are compared exactly, so a repeated name keeps its last value, while
        // names that differ in case stay apart.
        object[utf8(name)] = utf8(value);
    }
    return object;
}

class DescriptionWriter {
  public:
    // Only a reference is kept, so the record must outlive the writer.
    explicit DescriptionWriter(const CaptureRecord& record) : record_(record) {}

    Json write() {
        Json description = Json::object();
        if (record_.coreLibrary) {
            const std::wstring& library = *record_.coreLibrary;
            // The name must follow a slash and not be empty: "C:\app\core.dll" is written, while
            // "core.dll" and "C:\app\" each give a note instead.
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
        if (!record_.runsProcesses) {
            description["runs_processes"] = false;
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
        writeRegistryNotes(description);
        return description;
    }

    // Moves the notes out, so call it once, after write().
    std::vector<std::string> takeNotes() { return std::move(notes_); }

  private:
    void note(std::string text) { notes_.push_back(std::move(text)); }

    // What the registry's platform said of it: that it may lag, and which parts were not read.
    // Without them the replay would take the keys recorded for the whole registry.
    void writeRegistryNotes(Json& description) const {
        if (record_.registryLag) {
            const RegistryLag& lag = *record_.registryLag;
            description["registry_lag"] =
                Json{{"reason", lag.reason},
                     {"server_pid", lag.serverPid ? Json(*lag.serverPid) : Json(nullptr)}};
        }
        if (!record_.unreadableSources.empty()) {
            Json list = Json::array();
            for (const UnreadableSource& source : record_.unreadableSources) {
                list.push_back(Json{{"source", source.source}, {"reason", source.reason}});
            }
            description["unreadable_sources"] = std::move(list);
        }
    }

    // Each process ends in one of three ways: an object in the list, a note of its own, or a place
    // in the joint note for nameless ones. The pid is checked first, so a nameless process with
    // pid 0 gets its own note.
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
            // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
            // the name. "C:\a\b.exe" gives "b.exe", and a path that ends in a backslash gives an
            // empty name.
            const std::wstring defaultName =
                path ? path->substr(path->rfind(L'\\') + 1) : std::wstring();
            if (process.pid <= 0) {
                note(which + " is left out: a description's pids are positive");
                continue;
            }
            if (process.name.empty() && defaultName.empty()) {
                // The post-increment counts the process and also picks the separator: pids 12 and
                // 40 give "12, 40".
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
            } else if (process.pathOutcome == Outcome::AccessDenied) {
                object["path_error"] = "access_denied";
            } else if (process.pathOutcome == Outcome::Other) {
                object["path_error"] = "other";
            }
            // A name is written only where it differs from the last part of the path. The
            // comparison is exact, so a difference in case alone is written too.
            if (!process.name.empty() && process.name != defaultName) {
                object["name"] = utf8(process.name);
            }
            // An empty command line is still written, unlike an empty user.
            if (process.commandLine) {
                object["cmdline"] = utf8(*process.commandLine);
            }
            if (process.user && !process.user->empty()) {
                object["user"] = utf8(*process.user);
            }
            list.push_back(std::move(object));
        }
        if (namelessCount > 0) {
            // For pids 12 and 40 the text ends in "2, pids 12, 40"; for pid 12 alone it ends in
            // "pid 12".
            note(std::string(namelessCount == 1 ? "a process" : "processes") +
                 " without a name or a path left out (a description cannot give them): " +
                 (namelessCount == 1 ? "pid " : std::to_string(namelessCount) + ", pids ") +
                 nameless);
        }
        return list;
    }

    // Works in two phases: all found keys go into the tree first, and only then is it walked,
    // since a later record can still add values or reorder the subkeys of an earlier key.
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
            std::wstring(kRootNames[0]) + L'\\' + std::wstring(kUninstallKeyPath);
        // Depth first, each key before its subkeys and subkeys in order: the order in which
        // the loader creates them is then the order the tree gives.
        struct Visit {
            std::size_t node;
            std::wstring path;
            bool entry;  // an uninstall entry: a subkey of the local machine's uninstall key
        };
        std::vector<Visit> stack;
        // The stack gives back the last push first, so root 1 is pushed before root 0 for root 0
        // to be visited first.
        for (std::size_t root = 2; root-- > 0;) {
            stack.push_back(Visit{root, tree[root].name, false});
        }
        while (!stack.empty()) {
            // The visit is taken out before the pop destroys it, and the pushes below may move the
            // stack's storage.
            const Visit visit = std::move(stack.back());
            stack.pop_back();
            const KeyTree::Node& node = tree[visit.node];
            // An entry holds just its key name and its own values. Keys below it are not entries,
            // because the flag is worked out anew for each parent, so they go to the registry
            // section under their full path.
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
            // Case is ignored because the path is spelled as the record gave it, which need not
            // match the constant.
            const bool entries = equalsIgnoreCase(visit.path, uninstallList);
            // Children are pushed in reverse: for a, b the push order is b, a, so a and everything
            // below it are visited before b.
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
                // The last run visited sets the end, so this relies on the runs being in ascending
                // order of offset.
                for (const auto& [offset, run] : file.runs) {
                    std::string hex;
                    hex.reserve(2 * run.size());
                    // The unsigned type keeps both table indexes within 0 to 15; byte 0xAF becomes
                    // "af".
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
                // With runs of 64 bytes at 0 and 16 bytes at 128, the end is 144. A sizeAtMost of
                // 144 writes that size, 100 gives the note below, and 200 writes nothing, since
                // the true end is then not pinned down.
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
            // A later record with exactly the same path replaces the earlier one.
            files[utf8(file.path)] = std::move(object);
        }
        return files;
    }

    // The sign of the status decides the form: a positive one is left out with a note, a negative
    // one is written without records, and zero is written as records without a status, as an empty
    // array if there are none.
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

}  // namespace

WrittenDescription writeMachineDescription(const CaptureRecord& record) {
    DescriptionWriter writer(record);
    const Json description = writer.write();
    WrittenDescription written;
    // The notes are complete only because write() has already run above.
    written.notes = writer.takeNotes();
    // Indents by two spaces and leaves non-ASCII text unescaped. The replace handler puts a
    // replacement character where text is not valid UTF-8; the default handler would throw and
    // lose the whole description.
    written.text = description.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return written;
}

}  // namespace TALVO
