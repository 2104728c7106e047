/*
 * Turns a text that names a known file into the path of a neighbouring file and checks that its
 * product version can be read. The version text itself is dropped; only the status of the read
 * goes back to the caller.
 */
#include "common/DirectoryProbe.h"

#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/Recording.h"

namespace p2pdetect {

ProbeResult runDirectoryProbe(std::wstring& text, const DirectoryProbe& probe,
                              const char* sourceFile) {
    std::wstring marker = probe.marker;
    if (probe.foldCase) {
        TALVO::CStringUtils::ToUpper(text);
        TALVO::CStringUtils::ToUpper(marker);
    }
    const std::size_t at = text.find(marker);
    if (at == std::wstring::npos) {
        // With `foldCase` the caller's text is already in upper case here, though nothing was cut.
        return ProbeResult{false, -1};
    }
    // Whatever follows the marker (arguments, a closing quote, an icon index) goes with it.
    text.erase(at);
    switch (probe.quoteRule) {
        case QuoteRule::None:
            break;
        case QuoteRule::StripLeadingQuote:
            if (!text.empty() && text.front() == L'"') {
                text.erase(0, 1);
            }
            break;
        case QuoteRule::DropThroughFirstQuote:
            if (const std::size_t quote = text.find(L'"'); quote != std::wstring::npos) {
                text.erase(0, quote + 1);
            }
            break;
    }
    text += probe.target;
    std::wstring versionText;
    const int32_t status = record(
        TALVO::CFileVersionInfo::VersionUtil_GetProductVersion(text, versionText), sourceFile);
    return ProbeResult{true, status < 0 ? status : 0};
}

}  // namespace p2pdetect
