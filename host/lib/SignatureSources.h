// Which questions rest on the detection database: the methods that read a product's signature
// records, or answer from the detection cache that a reading of them fills. The module says so in
// its code only (module/common/ProductVersionMethods.cpp, RunningAndTermination.cpp); the test
// SignatureSourcesTest checks this table against the module's answers.
#pragma once

#include <cstdint>
#include <string_view>

namespace p2phost {

// Whether the version method, asked about `productId`, reads that product's signature records
// itself when its records find nothing (P2P_ParseXMLData): each of the three such methods does so
// for one product only.
bool versionFallsBackOnSignatures(std::string_view method, int32_t productId);

// Whether the running or terminate method answers from the detection cache before it looks for
// the product's executable by name.
bool answersFromDetectionCache(std::string_view method);

}  // namespace p2phost
