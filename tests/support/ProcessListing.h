// One listing of a platform's process table, gathered by pid: what the tests of listings compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TALVO/Platform.h"

namespace p2ptest {

// What one listing showed of a pid: its name, its path, and how often it was listed.
struct SeenRow {
    std::wstring name;
    std::optional<std::wstring> path;
    int times = 0;
};

// Every row of one listing by pid, and the pids in the order listed; the listing must succeed.
inline std::map<int32_t, SeenRow> listAll(TALVO::Platform& platform,
                                          std::vector<int32_t>* order = nullptr) {
    std::map<int32_t, SeenRow> seen;
    EXPECT_EQ(platform.listProcesses([&](const TALVO::ProcessRow& row) {
        SeenRow& s = seen[row.pid];
        s.name.assign(row.name);
        if (row.path) {
            s.path.emplace(*row.path);
        }
        ++s.times;
        if (order != nullptr) {
            order->push_back(row.pid);
        }
        return true;
    }),
              TALVO::Outcome::Ok);
    return seen;
}

}  // namespace p2ptest
