// The detection database as every party to it knows it: the module that reads it, the database
// tool that writes and checks it, and the machines that hold it for the module. Where it lies,
// the setting that holds its key, and the two limits that decide how its records are read.
//
// Header-only and free of the core library, so that anything may include it without linking the
// module. The text format of the decrypted database is the module's own (common/DatabaseFormat.h).
#pragma once

#include <cstdint>

namespace p2pdetect::database {

// The database's file name; the file lies in the directory that holds the core library.
inline constexpr const wchar_t* kFileName = L"V2AZED_Detection_Database.dat";

// The setting that the host delivers with the database's key (48 hexadecimal digits).
inline constexpr const wchar_t* kKeySetting = L"detectionDatabaseKey";

// The file beside the database that holds its key, as the build delivers it: what a host hands
// the module as the key setting on a live machine.
inline constexpr const wchar_t* kKeyFileName = L"V2AZED_Detection_Database.key";

// The most bytes one record may compare: the size of the signature check's read buffer. A
// record that asks for more matches nothing.
inline constexpr uint32_t kLargestRecord = 10244;

// A product counts as detected once this many of its records have matched.
inline constexpr int32_t kRecordsToDetect = 3;

}  // namespace p2pdetect::database
