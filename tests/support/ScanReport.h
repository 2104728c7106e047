// Reading the report of `p2pdetect scan --json` (docs/report.md) in the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace p2ptest {

// The report's products, one object per product scanned; an empty array (and a test failure)
// when the text is no report.
inline nlohmann::ordered_json reportProducts(const std::string& reportText) {
    const nlohmann::ordered_json report = nlohmann::ordered_json::parse(reportText, nullptr, false);
    const bool isReport =
        report.is_object() && report.contains("products") && report["products"].is_array();
    EXPECT_TRUE(isReport) << reportText;
    return isReport ? report["products"] : nlohmann::ordered_json::array();
}

// The report without what tells one run from another of the same scan: the machine's name,
// the time and the provenance (which files were read, of which machine, by whom, when); and
// without each question's evidence, which tells what the machine could say of its accounts, keys
// and command lines (a machine description replayed knows no accounts, and holds only the values
// that the scan read). Two scans that answered alike give the same text.
inline std::string reportAnswers(const std::string& reportText) {
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(reportText, nullptr, false);
    if (!report.is_object()) {
        return reportText;
    }
    report.erase("machine");
    report.erase("time");
    report.erase("provenance");
    if (report.contains("products") && report["products"].is_array()) {
        for (auto& product : report["products"]) {
            if (product.is_object() && product.contains("questions")) {
                for (auto& question : product["questions"]) {
                    if (question.is_object()) {
                        question.erase("evidence");
                    }
                }
            }
        }
    }
    return report.dump(2);
}

}  // namespace p2ptest
