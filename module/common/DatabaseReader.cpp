// The detection database reader: finds a product's section in the decrypted database and runs
// the signature check for its records until three have matched.
//
// The decrypted text, as far as the reader relies on it:
//   ... Product_ID="8600" ...
//       <Signature Offset="60" Data_Size="4">...<Data Data="50450000"></Data> ...
//   ... /Product ...
// A section runs from its marker to the first "/Product" after it (to the end of the text when
// there is none); records follow one another inside it and text between them is ignored.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/DatabaseReader.h"
#include "common/DetectionCache.h"
#include "frame/Recording.h"
#include "p2pdetect/Exports.h"

namespace p2pdetect {
namespace {

constexpr std::wstring_view kSectionMarker = L"Product_ID=\"";
constexpr std::wstring_view kSectionEnd = L"/Product";
constexpr std::wstring_view kOffsetMarker = L"Offset=\"";
constexpr std::wstring_view kSizeMarker = L"\" Data_Size=\"";
constexpr std::wstring_view kTagEnd = L"\">";
constexpr std::wstring_view kDataMarker = L"Data=\"";
constexpr std::wstring_view kDataEnd = L"\"></Data";
// The section is kept from the equals sign of its marker on.
constexpr std::size_t kSectionKeptFrom = kSectionMarker.size() - 2;
constexpr int32_t kMatchesToDetect = 3;

constexpr std::size_t npos = std::wstring_view::npos;

// The directory that holds a file, with its trailing separator; empty for a bare file name.
std::wstring directoryOf(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

std::wstring_view productSection(std::wstring_view text, int32_t productId) {
    // The closing quote belongs to the search, so that product 86 does not find "8600".
    std::wstring marker(kSectionMarker);
    marker += TALVO::CStringUtils::I32ToStr(productId);
    marker += L'"';
    const std::size_t at = text.find(marker);
    if (at == npos) {
        return {};
    }
    std::wstring_view section = text.substr(at + kSectionKeptFrom);
    const std::size_t end = section.find(kSectionEnd);
    return end == npos ? section : section.substr(0, end);
}

SectionWalk walkSection(std::wstring_view section, const RecordVisitor& visit) {
    std::size_t at = section.find(kOffsetMarker);
    if (at == npos) {
        return SectionWalk::NoRecord;
    }
    // Every search starts where the previous one ended, so the walk is linear in the section.
    while (true) {
        const std::size_t offsetFrom = at + kOffsetMarker.size();
        const std::size_t sizeAt = section.find(kSizeMarker, offsetFrom);
        if (sizeAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t sizeFrom = sizeAt + kSizeMarker.size();
        const std::size_t tagEndAt = section.find(kTagEnd, sizeFrom);
        if (tagEndAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t dataAt = section.find(kDataMarker, tagEndAt + kTagEnd.size());
        if (dataAt == npos) {
            return SectionWalk::Malformed;
        }
        const std::size_t dataFrom = dataAt + kDataMarker.size();
        const std::size_t dataEndAt = section.find(kDataEnd, dataFrom);
        if (dataEndAt == npos) {
            return SectionWalk::Malformed;
        }
        if (visit(section.substr(offsetFrom, sizeAt - offsetFrom),
                  section.substr(sizeFrom, tagEndAt - sizeFrom),
                  section.substr(dataFrom, dataEndAt - dataFrom))) {
            return SectionWalk::Stopped;
        }
        at = section.find(kOffsetMarker, dataEndAt);
        if (at == npos) {
            return SectionWalk::Ended;
        }
    }
}

}  // namespace p2pdetect

// The database lies in the directory that holds the core library, whatever that directory or
// the library's file is called.
extern "C" int32_t P2P_ParseXMLData(int32_t productId) {
    using namespace p2pdetect;
    std::wstring corePath;
    if (record(TALVO::rtLdrGetModulePathFromName(L"TALVOCore", corePath), kP2pCommon) < 0) {
        return -1;
    }
    const std::wstring databasePath = directoryOf(corePath) + kDatabaseFileName;

    std::wstring key;
    if (TALVO::CSettings::GetValue(kDatabaseKeySetting, key) < 0) {
        return -1;
    }
    std::string decrypted;
    if (TALVO::CryptoDES::Crypt_From_File_To_Data(
            TALVO::CStringUtils::WStringToString(databasePath),
            TALVO::CStringUtils::WStringToString(key), decrypted) < 0) {
        return -1;
    }
    const std::wstring text = TALVO::CStringUtils::StringToWString(decrypted);
    decrypted.clear();

    const std::wstring_view section = productSection(text, productId);
    if (section.empty()) {
        return -1;
    }
    std::vector<std::wstring> candidates;
    int32_t matches = 0;
    const SectionWalk walk = walkSection(
        section, [&](std::wstring_view offset, std::wstring_view size, std::wstring_view data) {
            if (P2P_CheckRunningProcess(candidates, std::wstring(offset), std::wstring(size),
                                        std::wstring(data)) >= 0) {
                ++matches;
            }
            return matches >= kMatchesToDetect;
        });
    if (walk != SectionWalk::Stopped) {
        return -1;
    }
    detectionCache().store(productId, candidates);
    return 0;
}
