// The readings of a database within one listing open each running image once and read the
// places of all their records from it; their answers are those of the checks as they were made
// before, one open and one read of every image per record, kept here as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TALVO/HexDigit.h"
#include "TALVO/HostServices.h"
#include "TALVO/Machine.h"
#include "common/DatabaseFormat.h"
#include "module/ModuleFixture.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect::testing {
namespace signature_reuse_test {

using Paths = std::vector<std::wstring>;

constexpr const char* kKey = "0123456789abcdef23456789abcdef01456789abcdef0123";

// The machine below, with the image that some processes run other than the file at their path
// (started before it was replaced), optionally no file stamps, reads that fail where they reach
// one byte, and the opens counted.
struct ImagesMachine final : TALVO::MachineWrapper {
    using MachineWrapper::MachineWrapper;
    // By pid, the path of the file whose bytes the process really runs; a pid not listed runs the
    // file at its own path.
    std::map<int32_t, std::wstring> imageOf;
    // When false, GetFileStamp fails for every descriptor, so images cannot be identified and have
    // to be told apart by path.
    bool stamps = true;
    std::optional<uint64_t> unreadable;  // the reads that reach this byte fail
    // Counted under the path the caller passes, even where imageOf leads to another file.
    std::map<std::wstring, int> imageOpens;
    std::map<std::wstring, int> fileOpens;
    int32_t OpenProcessImage(int32_t pid, const std::wstring& path) override {
        ++imageOpens[path];
        const auto image = imageOf.find(pid);
        // The base class is named explicitly, so opening a replaced image does not go through the
        // override below and is not counted in fileOpens.
        return image == imageOf.end() ? MachineWrapper::OpenProcessImage(pid, path)
                                      : MachineWrapper::OpenFileReadOnly(image->second);
    }
    int32_t OpenFileReadOnly(const std::wstring& path) override {
        ++fileOpens[path];
        return MachineWrapper::OpenFileReadOnly(path);
    }
    int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset, unsigned char* buffer,
                                        uint32_t count) override {
        // The sum is taken in 64 bits so that a high offset cannot wrap. With byte 62 unreadable,
        // a read of 4 at 60 fails, while a read of 2 covers 60 and 61 and goes through. A count of
        // 0 reaches no byte and is passed on.
        if (unreadable && offset <= *unreadable && *unreadable < uint64_t{offset} + count) {
            return -1;
        }
        return MachineWrapper::ReadBinarySubstringFromFile(descriptor, offset, buffer, count);
    }
    int32_t GetFileStamp(int32_t descriptor, TALVO::FileStamp& stamp) override {
        return stamps ? MachineWrapper::GetFileStamp(descriptor, stamp) : -1;
    }
};

// The check as it was: each call gathers the running executables itself, or once per reading,
// and opens and reads the image of each for every record.
namespace oracle {

// The running executables, one entry per process, grouped by image. paths, images and order run in
// parallel by entry; distinct and cannotOpen run in parallel by position. Three processes with
// images A, B, A give order 0, 1, 0 and distinct 0, 1.
struct Executables {
    Paths paths;
    std::vector<MatchedImage> images;
    std::vector<uint32_t> order;     // by entry: its image's position
    std::vector<uint32_t> distinct;  // by position: its first entry
    // By position: set when an open of the image has failed, after which later records of the same
    // reading do not try it again.
    std::vector<bool> cannotOpen;
};

// What the checks of one reading share: the executables, gathered at the first full pass, and the
// outcome of the last check. lastPaths and lastImages are parallel, so a narrowing check can find
// the process behind each candidate.
struct Reading {
    bool gathered = false;
    Executables executables;
    Paths lastPaths;
    std::vector<MatchedImage> lastImages;
};

// The detection cache as the checks and readings leave it.
std::map<int32_t, std::vector<DetectedExecutable>> cache;

// Works in two steps: it lists every process's path with its image identity, one lookup per
// executable name, and then groups the entries that run the same image.
Executables gather() {
    Executables ex;
    Paths names;
    TALVO::CProcessUtils::GetProcessListOfNames(names);
    Paths looked;
    std::vector<bool> opened;
    for (const std::wstring& name : names) {
        std::wstring upper = name;
        // A lookup by name returns all processes of that name, so looking up both a.exe and A.EXE
        // would list each of them twice.
        TALVO::CStringUtils::ToUpper(upper);
        if (std::find(looked.begin(), looked.end(), upper) != looked.end()) {
            continue;
        }
        looked.push_back(upper);
        std::vector<int32_t> pids;
        Paths paths;
        TALVO::CProcessUtils::GetProcessImagesByEXE(name, pids, paths);
        // Bounded by both lists, since a pid and a path are needed to make an entry.
        for (std::size_t j = 0; j < paths.size() && j < pids.size(); ++j) {
            MatchedImage image;
            image.pid = pids[j];
            const int32_t descriptor = TALVO::CFileUtils::OpenProcessImage(pids[j], paths[j]);
            // Noted for each entry, failed or not, so that opened keeps the same indexes as paths
            // and images.
            opened.push_back(descriptor >= 0);
            if (descriptor >= 0) {
                TALVO::FileStamp stamp;
                // Without a stamp the image stays unidentified but keeps its pid, so it can still
                // be opened through its process.
                if (TALVO::CFileUtils::GetFileStamp(descriptor, stamp) == 0) {
                    image.identified = true;
                    image.volume = stamp.volume;
                    image.file = stamp.file;
                }
                TALVO::CFileUtils::CloseFile(descriptor);
            }
            ex.paths.push_back(paths[j]);
            ex.images.push_back(image);
        }
    }
    for (std::size_t i = 0; i < ex.paths.size(); ++i) {
        std::optional<uint32_t> position;
        for (uint32_t p = 0; p < ex.distinct.size() && !position; ++p) {
            const std::size_t k = ex.distinct[p];
            // Identity decides as soon as either image has been identified, so two processes with
            // the same path but different files stay apart. If neither has, equal paths have to
            // do, compared with case.
            const bool same = ex.images[k].identified || ex.images[i].identified
                                  ? ex.images[k].sameImage(ex.images[i])
                                  : ex.paths[k] == ex.paths[i];
            if (same) {
                position = p;
            }
        }
        // The first entry of an image becomes its representative: its pid and path are used for
        // later opens, and its own open decides cannotOpen.
        if (!position) {
            position = static_cast<uint32_t>(ex.distinct.size());
            ex.distinct.push_back(static_cast<uint32_t>(i));
            ex.cannotOpen.push_back(!opened[i]);
        }
        ex.order.push_back(*position);
    }
    return ex;
}

// Reads one digit pair in the manner of strtol with base 16: leading blanks, an optional sign,
// then digits up to the first other character. "4z" gives 4, "zz" gives 0, " f" gives 15 and "-1"
// gives -1. The caller passes at most two characters, so the value cannot overflow.
int32_t pairValue(std::wstring_view pair) {
    std::size_t i = 0;
    while (i < pair.size() && (pair[i] == L' ' || (pair[i] >= L'\t' && pair[i] <= L'\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < pair.size() && (pair[i] == L'+' || pair[i] == L'-')) {
        negative = pair[i] == L'-';
        ++i;
    }
    int32_t value = 0;
    for (; i < pair.size() && TALVO::hexValue(pair[i]) >= 0; ++i) {
        value = value * 16 + TALVO::hexValue(pair[i]);
    }
    return negative ? -value : value;
}

// CannotOpen is kept apart from NoMatch because it holds for the rest of a reading, while a
// mismatch says nothing about the next record.
enum class Test { Match, NoMatch, CannotOpen };

// Takes over the descriptor and closes it before returning, so callers pass the result of an open
// straight in, even a negative one.
Test testOpened(int32_t descriptor, uint32_t offset, const std::vector<int32_t>& expected) {
    if (descriptor < 0) {
        return Test::CannotOpen;
    }
    // One byte more than needed, so that there is a real buffer to point at when the record has no
    // bytes.
    std::vector<unsigned char> buffer(expected.size() + 1);
    const auto size = static_cast<uint32_t>(expected.size());
    const int32_t read =
        TALVO::CFileUtils::ReadBinarySubstringFromFile(descriptor, offset, buffer.data(), size);
    // A failed or short read is a mismatch, even if the bytes that did arrive agree. With a size
    // of 0, a read that returns 0 is enough to match.
    bool match = read >= 0 && static_cast<uint32_t>(read) == size;
    for (uint32_t i = 0; match && i < size; ++i) {
        // Compared as integers, not bytes: an expected -1 equals no byte, whereas cut down to a
        // byte it would equal FF.
        match = expected[i] == buffer[i];
    }
    TALVO::CFileUtils::CloseFile(descriptor);
    return match ? Test::Match : Test::NoMatch;
}

// Tests one record. An empty candidate list means a full pass over the running executables, a
// filled one means narrowing. reading is null for a direct check, which then gathers for itself
// and knows no processes behind its candidates.
int32_t check(Reading* reading, Paths& candidates, const std::wstring& offsetText,
              const std::wstring& sizeText, const std::wstring& data) {
    const auto offset = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(offsetText));
    // A negative count becomes a very large unsigned one: "-1" gives 4294967295, which fails the
    // size test below and so matches nothing.
    const auto size = static_cast<uint32_t>(TALVO::CStringUtils::strToI32(sizeText));
    Paths previous;
    // Leaves candidates empty for the matches to be added, so every way out, including an
    // oversized record, reports just what this record matched.
    previous.swap(candidates);
    // Emptied for all products and before the record is looked at, so a check that matches nothing
    // clears it as well.
    cache.clear();
    std::vector<MatchedImage> previousImages(previous.size());
    // The remembered images belong to the candidates only if the list is the one the last check
    // left. Otherwise the images stay at their defaults and the candidates are opened as plain
    // files.
    if (reading != nullptr && reading->lastPaths == previous) {
        previousImages = reading->lastImages;
    }
    std::vector<MatchedImage> images;
    if (size <= database::kLargestRecord) {
        std::vector<int32_t> expected(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Bytes with no digits left are expected to be 0: "07" with a size of 3 gives 7, 0, 0.
            // An odd last digit is read as a pair of one.
            expected[i] =
                2 * i < data.size() ? pairValue(std::wstring_view(data).substr(2 * i, 2)) : 0;
        }
        // This also holds within a reading when the record before matched nothing: the next record
        // then starts over with all running executables.
        if (previous.empty()) {
            Executables own;
            Executables* ex = &own;
            if (reading != nullptr) {
                // Gathered at most once per reading, and only when a full pass needs it, so all
                // its records see the same processes.
                if (!reading->gathered) {
                    reading->executables = gather();
                    reading->gathered = true;
                }
                ex = &reading->executables;
            } else {
                own = gather();
            }
            // Holds the outcome for this record alone, so an image is tested once however many
            // processes run it, and again for the next record.
            std::vector<std::optional<bool>> matchOf(ex->distinct.size());
            for (std::size_t i = 0; i < ex->order.size(); ++i) {
                const uint32_t p = ex->order[i];
                if (!matchOf[p]) {
                    Test tested = Test::CannotOpen;
                    if (!ex->cannotOpen[p]) {
                        const std::size_t first = ex->distinct[p];
                        // Opened through the first process that runs the image, because the file
                        // now at the path may be a different one.
                        tested = testOpened(TALVO::CFileUtils::OpenProcessImage(
                                                ex->images[first].pid, ex->paths[first]),
                                            offset, expected);
                        ex->cannotOpen[p] = tested == Test::CannotOpen;
                    }
                    matchOf[p] = tested == Test::Match;
                }
                if (*matchOf[p]) {
                    // Added once per process, not per image, so a path repeats as often as it
                    // runs.
                    candidates.push_back(ex->paths[i]);
                    images.push_back(ex->images[i]);
                }
            }
        } else {
            // Candidates are tested one by one without grouping, so duplicates are kept in order
            // and each costs an open.
            for (std::size_t i = 0; i < previous.size(); ++i) {
                const MatchedImage& image = previousImages[i];
                // A candidate with a known process is opened as the image it runs; a pid of 0
                // marks one given by path alone.
                const int32_t descriptor =
                    image.pid != 0 ? TALVO::CFileUtils::OpenProcessImage(image.pid, previous[i])
                                   : TALVO::CFileUtils::OpenFileReadOnly(previous[i]);
                if (testOpened(descriptor, offset, expected) == Test::Match) {
                    candidates.push_back(previous[i]);
                    images.push_back(image);
                }
            }
        }
    }
    // Done for empty outcomes and oversized records too, so the remembered lists stay in step with
    // candidates.
    if (reading != nullptr) {
        reading->lastPaths = candidates;
        reading->lastImages = images;
    }
    return candidates.empty() ? TALVO::kStatusNoSuchProcess : 0;
}

// One file that a reading kept, with the places of the records it matched; comparable, so whole
// sequences can be checked in order.
struct Told {
    int32_t productId;
    std::wstring path;
    std::vector<std::pair<uint32_t, uint32_t>> records;
    bool operator==(const Told&) const = default;
};

// A reading of `productId` in the plain database `text`, telling what it kept into `told`.
int32_t parse(const std::wstring& text, int32_t productId, std::vector<Told>& told) {
    const std::wstring_view section = productSection(text, productId);
    if (section.empty()) {
        return -1;
    }
    Reading reading;
    // Lives across the records of the section: each check narrows what the one before left.
    Paths candidates;
    int matches = 0;
    std::map<std::wstring, std::vector<std::pair<uint32_t, uint32_t>>> byPath;
    const SectionWalk walk = walkSection(section, [&](auto offset, auto size, auto data) {
        // A record that matches nothing leaves the count of matches as it is and does not end the
        // walk.
        if (check(&reading, candidates, std::wstring(offset), std::wstring(size),
                  std::wstring(data)) >= 0) {
            ++matches;
            const std::pair<uint32_t, uint32_t> place{
                static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(offset))),
                static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(size)))};
            // A path run by several processes appears several times among the candidates, but the
            // record's place is noted once for it.
            Paths seen;
            for (const std::wstring& path : candidates) {
                if (std::find(seen.begin(), seen.end(), path) == seen.end()) {
                    seen.push_back(path);
                    byPath[path].push_back(place);
                }
            }
        }
        // True ends the walk, so records after the deciding one are neither read nor noted as
        // evidence.
        return matches >= database::kRecordsToDetect;
    });
    // The section ran out before enough records matched. No entry is written, and the cache stays
    // as the last check left it.
    if (walk != SectionWalk::Stopped) {
        return -1;
    }
    std::vector<DetectedExecutable>& entry = cache[productId];
    entry.clear();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // The indexes agree because candidates was last changed by the check that also set
        // lastImages.
        entry.push_back({candidates[i], reading.lastImages[i]});
    }
    Paths toldPaths;
    for (const std::wstring& path : candidates) {
        // The cache keeps an entry per process, but each path is told once, in the order of its
        // first appearance.
        if (std::find(toldPaths.begin(), toldPaths.end(), path) == toldPaths.end()) {
            toldPaths.push_back(path);
            told.push_back({productId, path, byPath[path]});
        }
    }
    return 0;
}

}  // namespace oracle

// The services below, with what the module tells of the files its readings kept.
class TellingServices final : public TALVO::HostServices {
  public:
    explicit TellingServices(std::shared_ptr<TALVO::HostServices> below)
        : below_(std::move(below)) {}
    std::optional<int32_t> lookUpInputs(int32_t productId, int32_t key2, int32_t key3,
                                        TALVO::typeProperty& inputs) override {
        return below_->lookUpInputs(productId, key2, key3, inputs);
    }
    int32_t getSetting(const std::wstring& name, std::wstring& value) override {
        return below_->getSetting(name, value);
    }
    // The span is copied record by record, since it does not own what it refers to and the test
    // compares after the call has ended.
    void signatureFileKept(int32_t productId, const std::wstring& path,
                           std::span<const TALVO::SignatureRecordPlace> records) override {
        oracle::Told one{productId, path, {}};
        for (const TALVO::SignatureRecordPlace& record : records) {
            one.records.emplace_back(record.offset, record.size);
        }
        told.push_back(std::move(one));
    }
    std::vector<oracle::Told> told;

  private:
    std::shared_ptr<TALVO::HostServices> below_;
};

using Entry = std::tuple<std::wstring, int32_t, bool, uint64_t, uint64_t>;
std::vector<Entry> entriesOf(const std::vector<DetectedExecutable>& executables) {
    std::vector<Entry> entries;
    for (const DetectedExecutable& e : executables) {
        entries.emplace_back(e.path, e.image.pid, e.image.identified, e.image.volume, e.image.file);
    }
    return entries;
}

std::string hex(const std::string& bytes, bool upper) {
    static const char* const digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string text;
    // Taken as unsigned, because a negative char shifted right would give a negative index into
    // the digits. "MZ" comes out as 4d5a or 4D5A.
    for (const unsigned char c : bytes) {
        text += digits[upper][c >> 4];
        text += digits[upper][c & 15];
    }
    return text;
}

// A random machine: a few images, some shared by several processes, some that cannot be opened,
// some shorter than the places records read, some processes that run an image other than the
// file at their path or whose file is gone; and a random database of records taken from those
// images, some altered, some with bad digits, byte counts of 0 or beyond the read buffer.
struct World {
    std::wstring text;  // the plain database
    std::vector<int32_t> products;
    std::vector<Paths> directCandidates;  // caller-given candidates of direct checks
};

// All choices are drawn from the one generator passed in, so a seed gives the same world each
// time. Adding, removing or moving a draw changes every world after that point.
World makeWorld(std::mt19937& random, TALVO::SimulatedMachine& machine, ImagesMachine& images) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Each file gets a run of 12 bytes at each of these. The runs at 4096 and 4100 overlap, and
    // most of the file sizes below end inside a run.
    const std::vector<uint64_t> anchors = {0, 1, 60, 100, 4096, 4100, 70000};
    std::vector<std::pair<std::wstring, std::string>> contents;  // path and its first bytes
    std::vector<std::map<uint64_t, std::string>> runs;
    const std::size_t fileCount = 2 + pick(6);
    Paths files;
    for (std::size_t f = 0; f < fileCount + 2; ++f) {
        const bool hidden = f >= fileCount;  // an image only a process runs, at no listed path
        const std::wstring path =
            (hidden ? L"C:\\Old\\img" : (f % 2 ? L"C:\\Apps\\f" : L"D:\\x\\f")) +
            std::to_wstring(f) + L".exe";
        TALVO::SimFile file;
        std::map<uint64_t, std::string> fileRuns;
        for (const uint64_t at : anchors) {
            std::string bytes(12, '\0');
            for (char& c : bytes) {
                // Somewhat over a quarter of the bytes are 0, so records with missing digit pairs,
                // which read as 0, have a fair chance to match.
                c = static_cast<char>(random() % 4 == 0 ? 0 : random() % 256);
            }
            fileRuns[at] = bytes;
        }
        for (const auto& [at, bytes] : fileRuns) {
            file.bytes.emplace_back(at, bytes);
        }
        const std::size_t sizeKind = pick(6);
        // The size 64 cuts the run at 60, 104 the one at 100 and 4102 those at 4096 and 4100, so
        // some reads come up short; 80000 holds them all.
        file.size = sizeKind == 0 ? 64 : sizeKind == 1 ? 4102 : sizeKind == 2 ? 104 : 80000;
        file.canOpen = pick(8) != 0;
        machine.addFile(path, std::move(file));
        runs.push_back(fileRuns);
        files.push_back(path);
    }
    const std::size_t processCount = 1 + pick(12);
    for (std::size_t i = 0; i < processCount; ++i) {
        TALVO::SimProcess process;
        // Steps of 7 with at most 4 added keep the pids distinct: 100 to 104, then 107 to 111.
        // None is 0, which the oracle takes to mean no process.
        process.pid = static_cast<int32_t>(100 + 7 * i + pick(5));
        const std::size_t kind = pick(10);
        std::wstring path = files[pick(fileCount)];
        if (kind == 0) {
            path = L"C:\\Apps\\gone" + std::to_wstring(pick(2)) + L".exe";
        } else if (kind == 1) {
            TALVO::CStringUtils::ToUpper(path);  // the same file, as Windows names go
        } else if (kind == 2) {
            // The process reports an ordinary path but runs one of the two hidden images at the
            // end of files.
            images.imageOf[process.pid] = files[fileCount + pick(2)];
        } else if (kind == 3) {
            process.name = L"System";  // no full path
            process.path.reset();
            machine.addProcess(process);
            continue;
        }
        process.path = path;
        machine.addProcess(process);
    }
    images.stamps = pick(4) != 0;
    if (pick(3) == 0) {
        // Two bytes into a run, so of the records starting at its anchor those of up to 2 bytes
        // can be read and longer ones fail.
        images.unreadable = anchors[pick(anchors.size())] + 2;
    }

    World world;
    std::string text = "<Database>\n";
    const std::size_t productCount = 1 + pick(6);
    for (std::size_t p = 0; p < productCount; ++p) {
        const int32_t id = static_cast<int32_t>(8000 + p);
        world.products.push_back(id);
        text += "<Product Product_ID=\"" + std::to_string(id) + "\" Name=\"x\">\n";
        const std::size_t records = 1 + pick(7);
        for (std::size_t r = 0; r < records; ++r) {
            // Chosen from the hidden files too, so some records can match only a process whose
            // image is not the file at its path.
            const std::size_t f = pick(files.size());
            const auto run = std::next(runs[f].begin(), static_cast<long>(pick(runs[f].size())));
            const uint64_t shift = pick(4);
            std::size_t size = pick(6);
            // The shift is at most 3 and the size at most 5, so the 12 bytes of a run are enough
            // and bytes has exactly size characters.
            std::string bytes = run->second.substr(shift, size);
            std::string data = hex(bytes, pick(2) == 0);
            const std::size_t kind = pick(12);
            if (kind == 0 && !data.empty()) {
                data[0] = data[0] == 'f' ? '0' : 'f';  // altered
            } else if (kind == 1) {
                // Replaces the first pair: "cafe" becomes "-1fe".
                data = "-1" + data.substr(std::min<std::size_t>(2, data.size()));  // no byte is -1
            } else if (kind == 2) {
                data = data.substr(0, data.size() / 2);  // missing pairs read as 0
            } else if (kind == 3) {
                // Pushes the digits one pair along: "zzcafe" with a size of 2 is read as 0 and CA.
                data = "zz" + data;
            } else if (kind == 4) {
                size = database::kLargestRecord + 1;
            }
            text += "  <Signature Offset=\"" + std::to_string(run->first + shift) +
                    "\" Data_Size=\"" + std::to_string(size) + "\"><Data Data=\"" + data +
                    "\"></Data></Signature>\n";
        }
        text += "</Product>\n";
    }
    text += "</Database>\n";
    // The oracle reads this wide copy, while the module gets its database through the machine, so
    // both work from the same records.
    world.text = TALVO::CStringUtils::StringToWString(text);
    EXPECT_EQ(machine.setDetectionDatabase(kKey, text), "");
    for (std::size_t d = 0; d < 3; ++d) {
        Paths candidates;
        // Between 0 and 2 candidates, possibly the same one twice; none at all makes the direct
        // check a full pass.
        for (std::size_t c = pick(3); c > 0; --c) {
            candidates.push_back(files[pick(files.size())]);
        }
        world.directCandidates.push_back(candidates);
    }
    return world;
}

class SignatureReuseTest : public ModuleTest {};

// Random machines and databases: every reading (in a question, and outside one) and every direct
// check gives what the checks as they were give, down to the images and the evidence.
TEST_F(SignatureReuseTest, AnswersAreThoseOfAnOpenAndAReadPerRecord) {
    int detected = 0;
    int undetected = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        inFreshFixture<SignatureReuseTest>([&](SignatureReuseTest& t) {
            std::mt19937 random(seed);
            t.machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
            // makeWorld fills the simulated machine directly, and this wrapper passes calls on to
            // it, so it can be put in use once the world is ready.
            auto images = std::make_shared<ImagesMachine>(TALVO::currentMachineShared());
            const World world = makeWorld(random, *t.machine, *images);
            TALVO::useMachine(images);
            auto services = std::make_shared<TellingServices>(t.machine->services());
            TALVO::useHostServices(services);
            // This cache outlives the fixture, so entries from the previous seed would otherwise
            // be compared with a fresh module's.
            oracle::cache.clear();

            std::vector<int32_t> asked = world.products;
            // A product read twice must give the same answer and be told again, even if its images
            // have already been read.
            asked.push_back(world.products.front());  // asked again
            std::shuffle(asked.begin(), asked.end(), random);
            std::optional<TALVO::Question> question;
            if (seed % 2 == 0) {
                // Even seeds ask everything within one question; odd seeds have none, so both ways
                // of reading are compared.
                question.emplace();
            }
            std::vector<oracle::Told> told;
            for (const int32_t id : asked) {
                SCOPED_TRACE("product " + std::to_string(id));
                const int32_t status = P2P_ParseXMLData(id);
                EXPECT_EQ(t.machine->openDescriptorCount(), 0u);
                // The oracle after the module, on the same machine, which neither changes.
                EXPECT_EQ(status, oracle::parse(world.text, id, told));
                ++(status == 0 ? detected : undetected);
                // All products are compared, not just the one asked, since a reading also empties
                // what others had cached. The oracle's lookup creates an empty entry where it has
                // none, which compares as nothing cached.
                for (const int32_t other : world.products) {
                    EXPECT_EQ(entriesOf(detectionCache().executables(other)),
                              entriesOf(oracle::cache[other]));
                }
            }
            // Compared after all the readings, so the order of the files told and the places noted
            // for each must agree over the whole run.
            EXPECT_EQ(services->told, told);
            // The question ends here, so the direct checks run outside any listing.
            question.reset();

            for (const Paths& given : world.directCandidates) {
                for (const auto& [offset, size, data] :
                     std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>{
                         {L"1", L"2", L"0000"}, {L"60", L"0", L""}, {L"100", L"1", L"00"}}) {
                    // Both checks rewrite their list, so each starts from its own copy of the
                    // given candidates.
                    Paths mine = given;
                    Paths theirs = given;
                    EXPECT_EQ(P2P_CheckRunningProcess(mine, offset, size, data),
                              oracle::check(nullptr, theirs, offset, size, data));
                    EXPECT_EQ(mine, theirs);
                }
            }
            EXPECT_TRUE(t.recorded().empty());
        });
    }
    // The machines are varied enough that both answers occur often.
    EXPECT_GT(detected, 100);
    EXPECT_GT(undetected, 100);
}

// Products whose records each need a full pass or narrow the candidates of the one before, over
// processes of many images, some run by several processes: within one listing, every image is
// opened once whatever the number of products and records; a new listing or another database
// opens each once more.
TEST_F(SignatureReuseTest, EachImageIsOpenedOncePerListingAndDatabase) {
    constexpr int kImages = 24;
    constexpr int kProducts = 8;
    std::map<std::wstring, int> processesOf;
    for (int i = 0; i < kImages; ++i) {
        const std::wstring path = L"C:\\Apps\\app" + std::to_wstring(i) + L".exe";
        TALVO::SimFile file;
        // Image i carries product (i % kProducts)'s bytes.
        const std::string marker(1, static_cast<char>(0x40 + i % kProducts));
        file.bytes = {{0, "MZ"}, {60, marker}, {4096, marker + marker}, {70000, "PE"}};
        file.size = 80000;
        machine->addFile(path, std::move(file));
        // One, two or three processes in turn, so most images are shared.
        for (int copies = 0; copies < 1 + i % 3; ++copies) {
            // At most three copies in steps of 10 keep the pids distinct.
            run(1000 + 10 * i + copies, path);
            ++processesOf[path];
        }
    }
    std::string text;
    for (int p = 0; p < kProducts; ++p) {
        const std::string marker = hex(std::string(1, static_cast<char>(0x40 + p)), false);
        const auto record = [](int offset, const std::string& data) {
            return "  <Signature Offset=\"" + std::to_string(offset) + "\" Data_Size=\"" +
                   std::to_string(data.size() / 2) + "\"><Data Data=\"" + data +
                   "\"></Data></Signature>\n";
        };
        // The first record matches no image, as all begin with "MZ", so the second makes another
        // full pass and finds the three images with the marker. The records at 4096, at 70000
        // ("PE") and at 1 ("Z") are there to narrow those.
        text += "<Product Product_ID=\"" + std::to_string(900 + p) + "\" Name=\"x\">\n" +
                record(0, "0000") + record(60, marker) + record(4096, marker + marker) +
                record(70000, "5045") + record(1, "5a") + "</Product>\n";
    }
    machine->setCoreLibrary(L"C:\\Host\\TALVOCore.dll");
    ASSERT_EQ(machine->setDetectionDatabase(kKey, text), "");
    auto counting = std::make_shared<ImagesMachine>(TALVO::currentMachineShared());
    TALVO::useMachine(counting);

    const auto readAll = [&] {
        for (int p = 0; p < kProducts; ++p) {
            EXPECT_EQ(P2P_ParseXMLData(900 + p), 0);
            // The processes of the images that carry its bytes.
            std::size_t processes = 0;
            for (int i = p; i < kImages; i += kProducts) {
                // For product 0 these are images 0, 8 and 16 with 1, 3 and 2 processes, so 6 are
                // expected. The other products also come to 6.
                processes += static_cast<std::size_t>(1 + i % 3);
            }
            EXPECT_EQ(detectionCache().copy(900 + p).size(), processes) << p;
        }
    };
    // Counts add up from the start of the test, so times is the total number of rounds of opens so
    // far, each with one open per process.
    const auto expectOpensPerProcess = [&](int times) {
        for (const auto& [path, processes] : processesOf) {
            EXPECT_EQ(counting->imageOpens[path], times * processes) << "image opens";
            // Narrowing must not go back to the file by its path, so no plain open is expected.
            EXPECT_EQ(counting->fileOpens[path], 0) << "file opens";
        }
    };
    {
        const TALVO::Question question;
        readAll();
        expectOpensPerProcess(1);
        // The same question is still in force, so the second round answers for every product
        // without a single new open.
        readAll();
        expectOpensPerProcess(1);
    }
    {
        // The first question ended with its block; this one starts a new listing, which opens each
        // image again.
        const TALVO::Question question;
        readAll();
        expectOpensPerProcess(2);
        // Another database: its records' places are read again.
        ASSERT_EQ(machine->setDetectionDatabase(kKey, text + "<!-- another -->"), "");
        // The added text leaves the products and records alone, so the answers stay the same and
        // just the opens go up.
        readAll();
        expectOpensPerProcess(3);
    }
}

}  // namespace signature_reuse_test
}  // namespace p2pdetect::testing
