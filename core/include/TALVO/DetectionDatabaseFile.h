// Where the framework keeps the detection database for its modules: the file beside the core
// library, the setting by which the host delivers its key, and the file the build delivers that
// key in. The core reads the database through CryptoDES; hosts and machines place it here.
//
// Header-only, so that anything may include it without linking the core library.
#pragma once

namespace TALVO {

// The database's file name; the file lies in the directory that holds the core library.
inline constexpr const wchar_t* kDetectionDatabaseFileName = L"V2AZED_Detection_Database.dat";

// The setting that the host delivers with the database's key (48 hexadecimal digits).
inline constexpr const wchar_t* kDetectionDatabaseKeySetting = L"detectionDatabaseKey";

// The file beside the database that holds its key, as the build delivers it: what a host hands
// the module as the key setting on a live machine.
inline constexpr const wchar_t* kDetectionDatabaseKeyFileName = L"V2AZED_Detection_Database.key";

}  // namespace TALVO
