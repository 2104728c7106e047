// The detection database as every party to it knows it: the module that reads it, the database
// tool that writes and checks it, and the machines that hold it for the module. Where it lies,
// the setting that holds its key, and the two limits that decide how its records are read.
//
// Header-only, so that anything may include it without linking the module or the core library.
// The text format of the decrypted database is the module's own (common/DatabaseFormat.h).
#pragma once

#include <cstdint>

#include "TALVO/DetectionDatabaseFile.h"

namespace p2pdetect::database {

// Where it lies and the setting of its key, as the framework places it
// (TALVO/DetectionDatabaseFile.h).
inline constexpr const wchar_t* kFileName = TALVO::kDetectionDatabaseFileName;
inline constexpr const wchar_t* kKeySetting = TALVO::kDetectionDatabaseKeySetting;
inline constexpr const wchar_t* kKeyFileName = TALVO::kDetectionDatabaseKeyFileName;

// The most bytes one record may compare: the size of the signature check's read buffer. A
// record that asks for more matches nothing.
inline constexpr uint32_t kLargestRecord = 10244;

// A product counts as detected once this many of its records have matched.
inline constexpr int32_t kRecordsToDetect = 3;

}  // namespace p2pdetect::database
