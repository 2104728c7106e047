// The detection database reader: finds a product's section in the decrypted database and runs
// the signature check for its records until enough of them have matched. Where the database lies,
// its key setting and that number are in p2pdetect/DetectionDatabase.h; the text format it reads
// is in DatabaseFormat.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TALVO/HostServices.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseCache.h"
#include "common/DatabaseFormat.h"
#include "common/DetectionCache.h"
#include "common/ReadingPlan.h"
#include "common/SignatureCheck.h"
#include "frame/Recording.h"
#include "p2pdetect/DetectionDatabase.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect {
namespace {

// The directory that holds a file, with its trailing separator; empty for a bare file name.
std::wstring directoryOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// The records that each executable matched during one reading, in order, so that the host is
// told why the files it kept were kept (CDbUtils::signatureFileKept). Each record keeps the paths
// of its candidates as a set of their numbers among the running executables' paths where the
// check tells them (pathIdsOfCandidates), and as texts otherwise; only the files kept at the end
// are looked up in them.
class MatchedRecords {
  public:
    // The candidates that the record at (offset, size) left.
    void add(const std::vector<std::wstring>& candidates, std::wstring_view offset,
             std::wstring_view size) {
        Record record;
        // The texts as the signature check reads them.
        record.place = TALVO::SignatureRecordPlace{
            static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(offset))),
            static_cast<uint32_t>(TALVO::CStringUtils::strToI32(std::wstring(size)))};
        if (const std::vector<uint32_t>* ids = readingPathIds(candidates)) {
            record.numbered = true;
            for (const uint32_t id : *ids) {
                if (id / 64 >= record.ids.size()) {
                    record.ids.resize(id / 64 + 1);
                }
                record.ids[id / 64] |= uint64_t{1} << (id % 64);
            }
        } else {
            record.paths.insert(candidates.begin(), candidates.end());
        }
        records_.push_back(std::move(record));
    }

    // Tells the host of each file kept, once, in the order of `kept`, with the records whose
    // candidates held its path.
    void tell(int32_t productId, const std::vector<std::wstring>& kept) {
        std::unordered_set<std::wstring> told;
        std::vector<TALVO::SignatureRecordPlace> places;
        for (const std::wstring& path : kept) {
            if (!told.insert(path).second) {
                continue;
            }
            const std::optional<uint32_t> id = pathIdOf(path);
            places.clear();
            for (const Record& record : records_) {
                const bool held = record.numbered
                                      ? id && *id / 64 < record.ids.size() &&
                                            (record.ids[*id / 64] >> (*id % 64) & 1) != 0
                                      : record.paths.count(path) != 0;
                if (held) {
                    places.push_back(record.place);
                }
            }
            if (!places.empty()) {
                TALVO::CDbUtils::signatureFileKept(productId, path, places);
            }
        }
    }

  private:
    struct Record {
        TALVO::SignatureRecordPlace place;
        bool numbered = false;
        std::vector<uint64_t> ids;               // numbered: a bit per path number
        std::unordered_set<std::wstring> paths;  // otherwise
    };
    std::vector<Record> records_;
};

}  // namespace

}  // namespace p2pdetect

// The database lies in the directory that holds the core library, whatever that directory or
// the library's file is called.
extern "C" int32_t P2P_ParseXMLData(int32_t productId) {
    using namespace p2pdetect;
    std::wstring corePath;
    if (record(TALVO::rtLdrGetModulePathFromName(L"TALVOCore", corePath), kP2pCommon) < 0) {
        return -1;
    }
    const std::wstring databasePath = directoryOf(corePath) + database::kFileName;

    std::wstring key;
    if (TALVO::CSettings::GetValue(database::kKeySetting, key) < 0) {
        return -1;
    }
    // The decrypted text is kept while the file is unchanged; only the product's section is
    // widened.
    std::wstring section;
    if (databaseCache().section(databasePath, TALVO::CStringUtils::WStringToString(key), productId,
                                section) < 0 ||
        section.empty()) {
        return -1;
    }
    std::vector<std::wstring> candidates;
    MatchedRecords matched;
    int32_t matches = 0;
    // One gathering of the running executables, and one open of each, for all the records of the
    // section: of every section of the text while the cache keeps it, so that the readings of
    // other products in the same listing of the process table answer from the same one.
    std::shared_ptr<const ReadingPlan> plan = planOfKeptDatabase();
    if (!plan) {
        plan = planOfSection(section);
    }
    const RunningExecutablesScope oneWalk(std::move(plan));
    const SectionWalk walk = walkSection(
        section, [&](std::wstring_view offset, std::wstring_view size, std::wstring_view data) {
            if (checkReadingRecord(candidates, std::wstring(offset), std::wstring(size),
                                   std::wstring(data)) >= 0) {
                ++matches;
                matched.add(candidates, offset, size);
            }
            return matches >= database::kRecordsToDetect;
        });
    if (walk != SectionWalk::Stopped) {
        return -1;
    }
    const std::vector<MatchedImage> images = takeReadingCandidates(candidates);
    detectionCache().store(productId, candidates, images);
    matched.tell(productId, candidates);
    return 0;
}
