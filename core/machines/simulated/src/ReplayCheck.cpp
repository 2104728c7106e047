/*
 * Asks a replay platform the same questions that a capture recorded and gathers a sentence for
 * each answer that differs. The entry function builds a checker for one record and one platform,
 * which goes through processes, then keys, then files, and appends to one shared list of notes. A
 * mismatch does not stop the run, so one pass reports differences from all three groups. Record
 * and platform are held by reference and must outlive the check.
 */
#include "TALVO/ReplayCheck.h"

#include "CapturedKeyPlace.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "TALVO/TALVOCore.h"
#include "json/StrictJson.h"

namespace TALVO {

namespace {

using sim_internal::keyText;
using sim_internal::placeOf;

std::string utf8(const std::wstring& text) {
    return CStringUtils::WStringToString(text);
}

class ReplayCheck {
  public:
    ReplayCheck(const CaptureRecord& record, Platform& replay) : record_(record), replay_(replay) {}

    std::vector<std::string> run() {
        for (const CapturedProcess& process : record_.processes) {
            checkUser(process);
        }
        for (const CapturedKey& key : record_.keys) {
            checkKey(key);
        }
        for (const CapturedFile& file : record_.files) {
            checkFile(file);
        }
        // The notes are moved out to the caller, so a checker serves for one run; the entry
        // function makes a new one for each call.
        return std::move(notes_);
    }

  private:
    void differs(const std::string& where, const std::string& what) {
        notes_.push_back("the replay differs at " + where + ": " + what);
    }

    // The account a process runs as: the same one, or none where the machine told none. A
    // process that the description leaves out is noted so already.
    void checkUser(const CapturedProcess& process) {
        std::wstring user;
        const Outcome outcome = replay_.processUser(process.pid, user);
        if (outcome == Outcome::NotFound) {
            return;
        }
        const bool told = outcome == Outcome::Ok;
        // An empty recorded user counts as none. With "ann" recorded, the replay must answer Ok
        // with exactly "ann"; with nothing or an empty text recorded, an Ok answer is noted, even
        // one whose text is empty.
        const bool kept = process.user && !process.user->empty();
        if (kept ? (!told || user != *process.user) : told) {
            differs(
                "process " + std::to_string(process.pid),
                kept ? "its user reads otherwise" : "it has a user, and had none on the machine");
        }
    }

    void checkKey(const CapturedKey& key) {
        const std::vector<std::wstring> names = placeOf(key);
        if (key.found && std::any_of(names.begin(), names.end(),
                                     [](const std::wstring& name) { return name.empty(); })) {
            return;  // left out, and noted so
        }
        std::unique_ptr<RegistryKey> opened;
        const Outcome outcome = replay_.openKey(key.root, key.view, key.path, opened);
        if (!key.found) {
            // For a key the machine lacked, only a successful open is a difference; NotFound,
            // AccessDenied and other failures pass alike.
            if (outcome == Outcome::Ok) {
                differs(keyText(key), "the key exists there, and did not on the machine");
            }
            return;
        }
        if (outcome != Outcome::Ok || !opened) {
            differs(keyText(key), "the key is not there");
            return;
        }
        // The names are compared as a sequence, so the same subkeys in another order are noted
        // too. A record without a subkey list skips the comparison.
        if (key.subkeys) {
            std::vector<std::wstring> subkeys;
            if (opened->subkeyNames(subkeys) != Outcome::Ok || subkeys != *key.subkeys) {
                differs(keyText(key), "its subkeys are others, or in another order");
            }
        }
        for (const CapturedValue& value : key.values) {
            std::wstring read;
            const Outcome got = opened->readString(value.name, read);
            // A value recorded without text must fail to read in the replay, while one recorded
            // with text must read back exactly.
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
            VersionResource resource;
            if (replay_.readVersionResource(file.path, resource) != Outcome::Ok ||
                resource.productVersion != file.productVersion ||
                resource.fileVersion != file.fileVersion) {
                differs(where, "its version texts read otherwise");
            }
        }
        if (file.opens) {
            int32_t descriptor = -1;
            const bool opened = replay_.openFile(file.path, descriptor) == Outcome::Ok;
            // Whether the file opens is compared only where the record tells it. A replay that
            // opens a file the machine could not open still goes through the reads below, and its
            // descriptor is closed afterwards.
            if (opened != *file.opens) {
                differs(where,
                        opened ? "it opens, and did not on the machine" : "it does not open");
            }
            if (opened) {
                checkReads(file, descriptor, where);
                replay_.closeFile(descriptor);
            }
        }
        // The optional equals true only when it is set and holds true, so an open that was not
        // recorded skips this step as a failed one does.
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
            // If 4096 bytes were asked for and 100 came, 101 are asked for here and again 100 must
            // come; a longer replay file would give 101. Adding one cannot overflow, since the
            // recorded result is below the count.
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
            // The last run starting at or before the offset must hold the whole read. With runs of
            // 10 bytes at 0 and at 100, a read of 6 at 4 steps back to the run at 0, passes as 4 +
            // 6 <= 10, and compares from its byte 4.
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
    Platform& replay_;
    std::vector<std::string> notes_;
};

}  // namespace

std::vector<std::string> replayDifferences(const CaptureRecord& record, Platform& replay) {
    return ReplayCheck(record, replay).run();
}

}  // namespace TALVO
