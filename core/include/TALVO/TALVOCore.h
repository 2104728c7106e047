// TALVOCore: the framework's core library as detection modules use it.
//
// The classes below are classes of static operations (and a few small value classes). Every
// operation that touches the machine forwards to the machine in use (Machine.h); the string and
// property operations are pure and behave alike on every machine.
//
// Text is wide (std::wstring) unless marked narrow. wchar_t is 16 bits (UTF-16) on Windows and
// 32 bits elsewhere; narrow text is UTF-8. A status is negative on failure unless said otherwise.
//
// Thread safety: every static operation may be called from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TALVO/Export.h"
#include "TALVO/Machine.h"
#include "TALVO/typeProperty.h"

namespace TALVO {

// A version value of the host's product database; modules pass it through unread.
class TALVO_API CSoftwareVersion {
  public:
    std::vector<uint32_t> parts;
    std::wstring text;
};

class TALVO_API CDbUtils {
  public:
    // Fills `inputs` with the method inputs of the product (a vector of input records).
    // `version` and `input` are passed through; the host's database decides by the three ids.
    static int32_t getInputsForMethod(int32_t productId, int32_t lookupKey2, int32_t lookupKey3,
                                      const CSoftwareVersion* version, const typeProperty* input,
                                      typeProperty& inputs);
};

// One status kept by CErrorInfo::addIfError.
struct ErrorEntry {
    int32_t status = 0;
    std::string file;  // source-file name, such as "P2pCommon"
    int32_t line = 0;
};

class TALVO_API CErrorInfo {
  public:
    // Keeps an entry for a negative status; returns the status unchanged. Thread-safe.
    static int32_t addIfError(int32_t status, const char* file, int32_t line);
    // The entries kept since the last call, oldest first; the store is emptied. Thread-safe.
    static std::vector<ErrorEntry> takeEntries();
};

class TALVO_API CProcessUtils {
  public:
    static int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid);
    static int32_t GetProcessIdListByEXE(const std::wstring& exe, std::vector<int32_t>& pids);
    static int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine);
    static int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                                 std::vector<std::wstring>& paths);
    static int32_t GetProcessListOfNames(std::vector<std::wstring>& names);
    static int32_t GetProcessPidByEXEAndPath(const std::wstring& exe, const std::wstring& path,
                                             int32_t& pid);
    static int32_t TerminateAllProcessesByEXE(const std::wstring& exe, int32_t& terminated);
    static int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated);
};

// A registry root handle as the framework passes it: the root's 32-bit value (such as
// kRegistryRootLocalMachine) carried in a pointer-sized handle.
struct RegistryRootHandle_;
using RegistryRoot = RegistryRootHandle_*;
TALVO_API RegistryRoot registryRoot(uint32_t rootValue);
TALVO_API uint32_t registryRootValue(RegistryRoot root);

class TALVO_API CRegKey {
  public:
    // Opens a key below `root`; 0 on success, any other value on failure. `access` and `create`
    // are accepted as the framework passes them (modules open keys only to query values).
    int32_t Open(RegistryRoot root, const std::wstring& keyPath, uint32_t access, bool create);
    // Reads a string value of the open key; 0 on success, any other value on failure.
    int32_t QueryValue(const std::wstring& valueName, std::wstring& value) const;

    static int32_t RegUtil_GetProductValueFromSubString(const std::wstring& displayNamePart,
                                                        const std::wstring& valueName,
                                                        std::wstring& value);
    static int32_t RegUtil_GetProductValue(const std::wstring& displayName,
                                           const std::wstring& valueName, std::wstring& value);
    static int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                    std::vector<std::wstring>& keys);
    // 0 on success.
    static int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                     std::wstring& path);
    static int32_t RegUtil_ReadStringFromRegistry(RegistryRoot root, const std::wstring& keyPath,
                                                  const std::wstring& valueName,
                                                  std::wstring& value);

    uint32_t m_root = 0;  // root value of the open key, 0 when none is open
    std::wstring m_keyPath;
};

// The fixed file information record of a version resource, fields in their Windows order.
struct FixedFileInfo {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};

class TALVO_API CFileVersionInfo {
  public:
    CFileVersionInfo() = default;
    virtual ~CFileVersionInfo();

    static int32_t VersionUtil_GetProductVersion(const std::wstring& path, std::wstring& version);
    static int32_t VersionUtil_GetFileVersion(const std::wstring& path, std::wstring& version);

    // The translation entry at an index: language id in the low 16 bits, code page in the high
    // 16; 0 for an index outside the table.
    uint32_t GetTransByIndex(uint32_t index) const;

    FixedFileInfo m_vsffi;
    uint32_t m_reserved1 = 0;
    uint32_t m_reserved2 = 0;
    uint32_t m_nTransCur = 0;
    uint32_t m_nTransCnt = 0;
    int32_t m_bValid = 0;
    std::vector<uint32_t> m_translations;
};

class TALVO_API CStringUtils {
  public:
    // Upper-cases, in place, every letter that has a simple upper-case form (ASCII and Latin-1).
    static void ToUpper(std::wstring& text);
    // Appends a backslash unless the path already ends with a backslash or a slash.
    static void ensurePathFormat(std::wstring& path);
    // 0 and the first version in the text (two or more decimal numbers joined by single dots,
    // "6.0", "3.5.0.248"; "x1.2." gives "1.2"); -1 and an empty `version` when there is none.
    static int32_t GetVersionFromString(const std::wstring& text, std::wstring& version);
    // The decimal number at the start of the text after optional white space and sign, taken
    // modulo 2^32 as a signed 32-bit value; 0 for a text without digits.
    static int32_t strToI32(const std::wstring& text);
    static std::wstring I32ToStr(int32_t value);
    // UTF-16/UTF-32 (per wchar_t) <-> UTF-8. Invalid sequences become U+FFFD.
    static std::string WStringToString(const std::wstring& text);
    static std::wstring StringToWString(const std::string& text);
};

class TALVO_API CFileUtils {
  public:
    // Opens a file read-only in binary mode: a descriptor, or -1 on failure.
    static int32_t OpenFileReadOnly(const std::wstring& path);
    static int32_t CloseFile(int32_t descriptor);
    // Reads up to `count` bytes at `offset` of an open file into `buffer`: the number of bytes
    // read (fewer past the end of the file), or negative on failure.
    static int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                               unsigned char* buffer, uint32_t count);
};

class TALVO_API CryptoDES {
  public:
    // Reads the encrypted file `fileName` (narrow, UTF-8) and decrypts it with `key` (48
    // hexadecimal digits) into `data`. 0 on success; negative when the file is absent, is not in
    // the format of DatabaseCipher.h, or the key does not decrypt it. `data` is left empty then.
    static int32_t Crypt_From_File_To_Data(std::string fileName, std::string key,
                                           std::string& data);
};

// Settings that the host delivers to its modules (such as "detectionDatabaseKey"), answered by
// the machine in use: the simulated machine from its description, a live machine from what the
// host gave it.
class TALVO_API CSettings {
  public:
    // 0 and the value; -1 when the setting is not given.
    static int32_t GetValue(const std::wstring& name, std::wstring& value);
};

// 0 and the full path of the loaded module of that name (compared ignoring case); -1 when no such
// module is loaded.
TALVO_API int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path);

}  // namespace TALVO
