// libFuzzer target: the checker of `p2pdb lint` over arbitrary database text. Besides the
// sanitizers' findings: the findings come in the order of their lines, each on a line of the
// text, each said once and in words; and a text the checker finds clean is one the module reads
// cleanly: no record of any product's section lacks a marker.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DatabaseLint.h"
#include "TALVO/TALVOCore.h"
#include "common/DatabaseFormat.h"

namespace {

// The sections of the first products of the text are walked as the module walks them.
constexpr std::size_t kWalkedSections = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::vector<p2pdb::Finding> findings = p2pdb::lintDatabase(content);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
    std::set<std::pair<std::size_t, std::string>> seen;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const p2pdb::Finding& finding = findings[i];
        if (finding.line < 1 || finding.line > lines || finding.message.empty() ||
            (i > 0 && findings[i - 1].line > finding.line) ||
            !seen.emplace(finding.line, finding.message).second) {
            __builtin_trap();
        }
    }
    if (!findings.empty()) {
        return 0;
    }
    using p2pdetect::database::kSectionMarker;
    const std::wstring text = TALVO::CStringUtils::StringToWString(std::string(content));
    std::size_t at = text.find(kSectionMarker);
    for (std::size_t walked = 0; at != std::wstring::npos && walked < kWalkedSections; ++walked) {
        const std::size_t idFrom = at + kSectionMarker.size();
        const int32_t productId = TALVO::CStringUtils::strToI32(text.substr(idFrom, 64));
        const auto walk = p2pdetect::walkSection(
            p2pdetect::productSection(std::wstring_view(text), productId),
            [](std::wstring_view, std::wstring_view, std::wstring_view) { return false; });
        if (walk == p2pdetect::SectionWalk::Malformed) {
            __builtin_trap();
        }
        at = text.find(kSectionMarker, idFrom);
    }
    return 0;
}
