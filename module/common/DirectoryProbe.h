// The directory probe of the product-specific version methods: a product is taken as installed
// when a file beside a known one carries a version resource. The known file is named in a text
// (an uninstall string, an icon path, a running executable's full path); the probe cuts the text
// before that file name, cleans off quoting, appends the file to look at and reads its product
// version.
#pragma once

#include <cstdint>
#include <string>

namespace p2pdetect {

// What is removed from the directory part after the cut.
enum class QuoteRule {
    None,
    StripLeadingQuote,      // one double quote at the very start
    DropThroughFirstQuote,  // everything up to and including the first double quote
};

// The fixed text and rules with which a detector runs the probe.
struct DirectoryProbe {
    const wchar_t* marker;  // file name in the text; the text is cut at its first occurrence
    bool foldCase;          // upper-case text and marker first (the directory stays upper case)
    QuoteRule quoteRule;
    const wchar_t* target;  // appended as is: the cut text supplies the separator
};

struct ProbeResult {
    bool markerFound = false;
    // 0 when the target's product version was read; -1 when the marker is not in the text;
    // otherwise the failed version read's status.
    int32_t status = -1;
};

// Runs the probe on `text`, which it changes in place into the path it reads. The status of the
// version read is recorded under `sourceFile`; nothing else is recorded.
ProbeResult runDirectoryProbe(std::wstring& text, const DirectoryProbe& probe,
                              const char* sourceFile);

}  // namespace p2pdetect
