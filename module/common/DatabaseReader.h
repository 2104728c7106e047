// Reading the decrypted detection database: where it lies and the setting that holds its key.
// The text format (a product's section, the walk over its records) is in DatabaseFormat.h.
#pragma once

#include "common/DatabaseFormat.h"

namespace p2pdetect {

inline constexpr const wchar_t* kDatabaseFileName = L"V2AZED_Detection_Database.dat";
inline constexpr const wchar_t* kDatabaseKeySetting = L"detectionDatabaseKey";

}  // namespace p2pdetect
