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

#include "TALVO/CoreValues.h"
#include "TALVO/Export.h"
#include "TALVO/FileRecords.h"
#include "TALVO/ModuleInline.h"
#include "TALVO/typeProperty.h"

// The node type of the XML parser behind CXpathUtils; opaque to everyone but the core.
class TiXmlNode;

namespace TALVO {

// Members marked P2PDETECT_INLINE_API are defined by the detection module, not by the core
// (ModuleInline.h says why); every other member is the core's.

struct SignatureRecordPlace;  // HostServices.h

// The framework's base of typed values. It has one virtual operation, getType, and no virtual
// destructor, so it is never deleted through a pointer to the base (its destructor is protected).
class P2PDETECT_INLINE_API typeObject {
  public:
    enum class ObjectType : int32_t { Time = 0 };

    // The default constructor sets only the dispatch: m_value stays uninitialised until it is
    // assigned. The copies carry it over.
    typeObject();
    typeObject(const typeObject& other);
    typeObject& operator=(const typeObject& other);

    virtual ObjectType getType() const = 0;

    int32_t m_value;

  protected:
    ~typeObject() = default;
};

// A point in time as the framework passes it. Final: the base has no virtual destructor.
class P2PDETECT_INLINE_API typeTime final : public typeObject {
  public:
    typeTime();
    typeTime(const typeTime& other);
    typeTime& operator=(const typeTime& other);

    ObjectType getType() const override;  // ObjectType::Time
};

// A version value of the host's product database; modules pass it through unread.
class CSoftwareVersion {
  public:
    CSoftwareVersion() = default;
    CSoftwareVersion(const CSoftwareVersion&) = default;
    CSoftwareVersion& operator=(const CSoftwareVersion&) = default;
    P2PDETECT_INLINE_API ~CSoftwareVersion();

    std::vector<uint32_t> parts;
    std::wstring text;
};

class CSoftwareVersionRange {
  public:
    CSoftwareVersionRange() = default;
    CSoftwareVersionRange(const CSoftwareVersionRange&) = default;
    CSoftwareVersionRange& operator=(const CSoftwareVersionRange&) = default;
    P2PDETECT_INLINE_API ~CSoftwareVersionRange();

    CSoftwareVersion first;
    CSoftwareVersion second;
};

// Classes of static operations hold nothing: assigning one copies nothing.
class CCommonUtils {
  public:
    P2PDETECT_INLINE_API CCommonUtils& operator=(const CCommonUtils& other);
};

class CDbUtils {
  public:
    P2PDETECT_INLINE_API CDbUtils& operator=(const CDbUtils& other);

    // Fills `inputs` with the method inputs of the product (a vector of input records).
    // `version` and `input` are passed through; the host's database decides by the three ids.
    TALVO_API static int32_t getInputsForMethod(int32_t productId, int32_t lookupKey2,
                                                int32_t lookupKey3, const CSoftwareVersion* version,
                                                const typeProperty* input, typeProperty& inputs);
    // Tells the host that a signature reading of the product kept the executable at `path`,
    // which matched `records` of the product's section (HostServices::signatureFileKept).
    TALVO_API static void signatureFileKept(int32_t productId, const std::wstring& path,
                                            const std::vector<SignatureRecordPlace>& records);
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

class CProcessUtils {
  public:
    P2PDETECT_INLINE_API CProcessUtils& operator=(const CProcessUtils& other);

    TALVO_API static int32_t GetProcessIdByEXE(const std::wstring& exe, int32_t& pid);
    TALVO_API static int32_t GetProcessIdListByEXE(const std::wstring& exe,
                                                   std::vector<int32_t>& pids);
    TALVO_API static int32_t GetProcessCommandLine(int32_t pid, std::wstring& commandLine);
    TALVO_API static int32_t GetExeFullPathFromProcessName(const std::wstring& exe,
                                                           std::vector<std::wstring>& paths);
    TALVO_API static int32_t GetProcessListOfNames(std::vector<std::wstring>& names);
    TALVO_API static int32_t GetProcessPidByEXEAndPath(const std::wstring& exe,
                                                       const std::wstring& path, int32_t& pid);
    // The pid and the image path of each process of that name that has a path, paired.
    TALVO_API static int32_t GetProcessImagesByEXE(const std::wstring& exe,
                                                   std::vector<int32_t>& pids,
                                                   std::vector<std::wstring>& paths);
    // The number of the listing that the lookups answer from now (OperationList.h).
    TALVO_API static int32_t GetProcessListingNumber(uint64_t& number);
    TALVO_API static int32_t TerminateAllProcessesByEXE(const std::wstring& exe,
                                                        int32_t& terminated);
    TALVO_API static int32_t TerminateProcessByProcessID(int32_t pid, int32_t& terminated);
};

// A registry root handle as the framework passes it: the root's 32-bit value (such as
// kRegistryRootLocalMachine) carried in a pointer-sized handle.
struct RegistryRootHandle_;
using RegistryRoot = RegistryRootHandle_*;
TALVO_API RegistryRoot registryRoot(uint32_t rootValue);
TALVO_API uint32_t registryRootValue(RegistryRoot root);

class CRegKey {
  public:
    CRegKey() = default;
    // Copy the root value and the key path.
    P2PDETECT_INLINE_API CRegKey(const CRegKey& other);
    P2PDETECT_INLINE_API CRegKey& operator=(const CRegKey& other);

    // Opens a key below `root`; 0 on success, any other value on failure. `access` and `create`
    // are accepted as the framework passes them (modules open keys only to query values).
    TALVO_API int32_t Open(RegistryRoot root, const std::wstring& keyPath, uint32_t access,
                           bool create);
    // Reads a string value of the open key; 0 on success, any other value on failure.
    TALVO_API int32_t QueryValue(const std::wstring& valueName, std::wstring& value) const;

    TALVO_API static int32_t RegUtil_GetProductValueFromSubString(
        const std::wstring& displayNamePart, const std::wstring& valueName, std::wstring& value);
    TALVO_API static int32_t RegUtil_GetProductValue(const std::wstring& displayName,
                                                     const std::wstring& valueName,
                                                     std::wstring& value);
    TALVO_API static int32_t RegUtil_GetProductKeysFromSubStr(const std::wstring& displayNamePart,
                                                              std::vector<std::wstring>& keys);
    // 0 on success.
    TALVO_API static int32_t RegUtil_GetProductInstallLocation(const std::wstring& displayNamePart,
                                                               std::wstring& path);
    TALVO_API static int32_t RegUtil_ReadStringFromRegistry(RegistryRoot root,
                                                            const std::wstring& keyPath,
                                                            const std::wstring& valueName,
                                                            std::wstring& value);
    // The same with the root as its 32-bit value (such as kRegistryRootLocalMachine), as
    // callers that hold no handle pass it.
    P2PDETECT_INLINE_API static int32_t RegUtil_ReadStringFromRegistry(
        int32_t root, const std::wstring& keyPath, const std::wstring& valueName,
        std::wstring& value);

    uint32_t m_root = 0;  // root value of the open key, 0 when none is open
    std::wstring m_keyPath;
};

class TALVO_SHARED_CLASS CFileVersionInfo {
  public:
    CFileVersionInfo() = default;
    // Copy the record, the five 32-bit members and the translation table.
    P2PDETECT_INLINE_API CFileVersionInfo(const CFileVersionInfo& other);
    P2PDETECT_INLINE_API CFileVersionInfo& operator=(const CFileVersionInfo& other);
    TALVO_API virtual ~CFileVersionInfo();

    TALVO_API static int32_t VersionUtil_GetProductVersion(const std::wstring& path,
                                                           std::wstring& version);
    TALVO_API static int32_t VersionUtil_GetFileVersion(const std::wstring& path,
                                                        std::wstring& version);

    // The translation entry at an index: language id in the low 16 bits, code page in the high
    // 16; 0 for an index outside the table.
    TALVO_API uint32_t GetTransByIndex(uint32_t index) const;

    // Accessors of the fixed record: each version field holds two 16-bit halves, the high half
    // first (Major of ...MS, Build of ...LS).
    P2PDETECT_INLINE_API int32_t IsValid() const;
    P2PDETECT_INLINE_API const FixedFileInfo& GetVSFFI() const;
    P2PDETECT_INLINE_API uint16_t GetFileVersionMajor() const;
    P2PDETECT_INLINE_API uint16_t GetFileVersionMinor() const;
    P2PDETECT_INLINE_API uint16_t GetFileVersionBuild() const;
    P2PDETECT_INLINE_API uint16_t GetFileVersionQFE() const;
    P2PDETECT_INLINE_API uint16_t GetProductVersionMajor() const;
    P2PDETECT_INLINE_API uint16_t GetProductVersionMinor() const;
    P2PDETECT_INLINE_API uint16_t GetProductVersionBuild() const;
    P2PDETECT_INLINE_API uint16_t GetProductVersionQFE() const;

    // Accessors of the translation table, through GetTransByIndex.
    P2PDETECT_INLINE_API uint32_t GetTransCount() const;
    P2PDETECT_INLINE_API uint32_t GetCurTransIndex() const;
    P2PDETECT_INLINE_API uint16_t GetLIDByIndex(uint32_t index) const;
    P2PDETECT_INLINE_API uint16_t GetCPByIndex(uint32_t index) const;
    P2PDETECT_INLINE_API uint32_t GetCurTrans() const;
    P2PDETECT_INLINE_API uint16_t GetCurLID() const;
    P2PDETECT_INLINE_API uint16_t GetCurCP() const;

    // The layout the framework expects: the record, then these five 32-bit members in this order.
    FixedFileInfo m_vsffi;
    uint32_t m_reserved1 = 0;
    uint32_t m_reserved2 = 0;
    uint32_t m_nTransCur = 0;
    uint32_t m_nTransCnt = 0;
    int32_t m_bValid = 0;
    std::vector<uint32_t> m_translations;  // read by GetTransByIndex
};

class CStringUtils {
  public:
    P2PDETECT_INLINE_API CStringUtils& operator=(const CStringUtils& other);

    // Upper-cases, in place, every letter that has a simple upper-case form (ASCII and Latin-1).
    TALVO_API static void ToUpper(std::wstring& text);
    // Appends a backslash unless the path already ends with a backslash or a slash.
    TALVO_API static void ensurePathFormat(std::wstring& path);
    // 0 and the first version in the text (two or more decimal numbers joined by single dots,
    // "6.0", "3.5.0.248"; "x1.2." gives "1.2"); -1 and an empty `version` when there is none.
    TALVO_API static int32_t GetVersionFromString(const std::wstring& text, std::wstring& version);
    // The decimal number at the start of the text after optional white space and sign, taken
    // modulo 2^32 as a signed 32-bit value; 0 for a text without digits.
    TALVO_API static int32_t strToI32(const std::wstring& text);
    TALVO_API static std::wstring I32ToStr(int32_t value);
    // UTF-16/UTF-32 (per wchar_t) <-> UTF-8. Invalid sequences become U+FFFD.
    TALVO_API static std::string WStringToString(const std::wstring& text);
    TALVO_API static std::wstring StringToWString(const std::string& text);
};

class CFileUtils {
  public:
    P2PDETECT_INLINE_API CFileUtils& operator=(const CFileUtils& other);

    // Opens a file read-only in binary mode: a descriptor, or -1 on failure.
    TALVO_API static int32_t OpenFileReadOnly(const std::wstring& path);
    // Opens the image that the process `pid` runs (its path as a lookup gave it), as
    // OpenFileReadOnly opens a file: the image itself where the machine can read it.
    TALVO_API static int32_t OpenProcessImage(int32_t pid, const std::wstring& path);
    TALVO_API static int32_t CloseFile(int32_t descriptor);
    // Reads up to `count` bytes at `offset` of an open file into `buffer`: the number of bytes
    // read (fewer past the end of the file), or negative on failure.
    TALVO_API static int32_t ReadBinarySubstringFromFile(int32_t descriptor, uint32_t offset,
                                                         unsigned char* buffer, uint32_t count);
    // The stamp of an open file (TALVO/FileRecords.h): 0, or negative when it cannot be told, and
    // then the file may have changed.
    TALVO_API static int32_t GetFileStamp(int32_t descriptor, FileStamp& stamp);
};

// Reading XML nodes of the framework's parser.
class CXpathUtils {
  public:
    // 0 and the value of the attribute `name` of the element `node`; negative, with `value`
    // untouched, for a null node, a node that is no element, or an absent attribute. A build
    // without the XML parser (TALVO_WITH_TINYXML unset) finds no attribute.
    TALVO_API static int32_t getAttribute(TiXmlNode* node, const std::wstring& name,
                                          std::wstring& value);
    // The attribute's value, or an empty string when the overload above finds none.
    P2PDETECT_INLINE_API static std::wstring getAttribute(TiXmlNode* node,
                                                          const std::wstring& name);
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
// the host services in use (HostServices.h).
class TALVO_API CSettings {
  public:
    // 0 and the value; -1 when the setting is not given.
    static int32_t GetValue(const std::wstring& name, std::wstring& value);
};

// 0 and the full path of the loaded module of that name (compared ignoring case); -1 when no such
// module is loaded.
TALVO_API int32_t rtLdrGetModulePathFromName(const std::wstring& name, std::wstring& path);

}  // namespace TALVO
