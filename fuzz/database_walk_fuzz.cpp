// libFuzzer target: the module's walk of the decrypted database text: a product's section (found
// in the UTF-8 text and in the widened text) and the signature records inside it, with the
// numbers of each record read as the signature check reads them. The product asked for is the
// one of the first section marker of the input, so that sections are found. Besides the
// sanitizers' findings: both ways of finding a section give the same section; a section starts
// at its marker and holds no section end; every record lies inside the section, in order, its
// texts free of the marker that ends them; a walk told to stop stops there, having seen the same
// records; and a record's numbers read back from their own text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace {

using p2pdetect::SectionWalk;

struct Record {
    std::wstring_view offset;
    std::wstring_view size;
    std::wstring_view data;
};

bool inside(std::wstring_view part, std::wstring_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Walks `section`, stopping after `stopAfter` records (0: never), and checks every record.
SectionWalk walk(std::wstring_view section, std::size_t stopAfter, std::vector<Record>& records) {
    using namespace p2pdetect::database;
    const wchar_t* previousEnd = section.data();
    return p2pdetect::walkSection(
        section, [&](std::wstring_view offset, std::wstring_view size, std::wstring_view data) {
            if (!inside(offset, section) || !inside(size, section) || !inside(data, section) ||
                offset.data() < previousEnd || size.data() < offset.data() + offset.size() ||
                data.data() < size.data() + size.size() ||
                offset.find(kSizeMarker) != std::wstring_view::npos ||
                size.find(kTagEnd) != std::wstring_view::npos ||
                data.find(kDataEnd) != std::wstring_view::npos) {
                __builtin_trap();
            }
            previousEnd = data.data() + data.size();
            records.push_back({offset, size, data});
            // The numbers as the signature check reads them, and their own text read back.
            for (std::wstring_view number : {offset, size}) {
                const int32_t value = TALVO::CStringUtils::strToI32(std::wstring(number));
                if (TALVO::CStringUtils::strToI32(TALVO::CStringUtils::I32ToStr(value)) != value) {
                    __builtin_trap();
                }
            }
            return records.size() == stopAfter;
        });
}

void checkWalk(std::wstring_view section) {
    std::vector<Record> all;
    const SectionWalk whole = walk(section, 0, all);
    const bool anyRecord =
        section.find(p2pdetect::database::kOffsetMarker) != std::wstring_view::npos;
    if ((whole == SectionWalk::NoRecord) == anyRecord || whole == SectionWalk::Stopped ||
        (whole == SectionWalk::NoRecord && !all.empty())) {
        __builtin_trap();
    }
    if (all.empty()) {
        return;
    }
    const std::size_t stopAfter = all.size() / 2 + 1;
    std::vector<Record> some;
    if (walk(section, stopAfter, some) != SectionWalk::Stopped || some.size() != stopAfter) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < some.size(); ++i) {
        if (some[i].offset.data() != all[i].offset.data() || some[i].data != all[i].data) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace p2pdetect::database;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::wstring wide = TALVO::CStringUtils::StringToWString(text);

    int32_t productId = size > 0 ? data[0] : 0;
    if (const std::size_t marker = wide.find(kSectionMarker); marker != std::wstring::npos) {
        productId = TALVO::CStringUtils::strToI32(wide.substr(marker + kSectionMarker.size()));
    }

    const std::wstring_view section = p2pdetect::productSection(std::wstring_view(wide), productId);
    const std::string_view narrowSection =
        p2pdetect::productSection(std::string_view(text), productId);
    if (TALVO::CStringUtils::StringToWString(std::string(narrowSection)) != section) {
        __builtin_trap();
    }
    if (!section.empty()) {
        const std::wstring start = L"=\"" + TALVO::CStringUtils::I32ToStr(productId) + L"\"";
        if (!inside(section, wide) || section.substr(0, start.size()) != start ||
            section.find(kSectionEnd) != std::wstring_view::npos) {
            __builtin_trap();
        }
    }
    checkWalk(section);
    checkWalk(wide);
    return 0;
}
