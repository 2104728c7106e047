// The small members of the framework's classes that the module defines and exports, next to its
// methods. They carry no detection logic; TALVOCore.h declares them (ModuleInline.h says why they
// live here and not in the core).
#include <cstdint>
#include <string>

#include "TALVO/TALVOCore.h"
#include "frame/RegistryRoots.h"

namespace TALVO {
namespace {

uint16_t highHalf(uint32_t value) {
    return static_cast<uint16_t>(value >> 16);
}

uint16_t lowHalf(uint32_t value) {
    return static_cast<uint16_t>(value & 0xFFFFu);
}

}  // namespace

// --- typeObject and typeTime. The default constructors set only the dispatch: the framework
// gives m_value its value later, so it is left uninitialised here on purpose.

typeObject::typeObject() {}

typeObject::typeObject(const typeObject& other) : m_value(other.m_value) {}

typeObject& typeObject::operator=(const typeObject& other) {
    m_value = other.m_value;
    return *this;
}

typeTime::typeTime() = default;

typeTime::typeTime(const typeTime&) = default;

typeTime& typeTime::operator=(const typeTime&) = default;

typeObject::ObjectType typeTime::getType() const {
    return ObjectType::Time;
}

// --- Version values. Members are destroyed in reverse order of declaration: the string before
// the list's storage, the second value before the first.

CSoftwareVersion::~CSoftwareVersion() = default;

CSoftwareVersionRange::~CSoftwareVersionRange() = default;

// --- Classes of static operations: there is nothing to copy. One body, stamped out per class.

#define TALVO_ASSIGN_NOTHING(Utils)                   \
    Utils& Utils::operator=(const Utils& /*other*/) { \
        return *this;                                 \
    }

TALVO_ASSIGN_NOTHING(CCommonUtils)
TALVO_ASSIGN_NOTHING(CDbUtils)
TALVO_ASSIGN_NOTHING(CFileUtils)
TALVO_ASSIGN_NOTHING(CProcessUtils)
TALVO_ASSIGN_NOTHING(CStringUtils)

#undef TALVO_ASSIGN_NOTHING

// --- CRegKey.

CRegKey::CRegKey(const CRegKey& other) : m_root(other.m_root), m_keyPath(other.m_keyPath) {}

CRegKey& CRegKey::operator=(const CRegKey& other) {
    m_root = other.m_root;
    m_keyPath = other.m_keyPath;
    return *this;
}

int32_t CRegKey::RegUtil_ReadStringFromRegistry(int32_t root, const std::wstring& keyPath,
                                                const std::wstring& valueName,
                                                std::wstring& value) {
    return RegUtil_ReadStringFromRegistry(
        p2pdetect::registryRootHandle(static_cast<uint32_t>(root)), keyPath, valueName, value);
}

// --- CFileVersionInfo.

CFileVersionInfo::CFileVersionInfo(const CFileVersionInfo& other)
    : m_vsffi(other.m_vsffi),
      m_reserved1(other.m_reserved1),
      m_reserved2(other.m_reserved2),
      m_nTransCur(other.m_nTransCur),
      m_nTransCnt(other.m_nTransCnt),
      m_bValid(other.m_bValid),
      m_translations(other.m_translations) {}

CFileVersionInfo& CFileVersionInfo::operator=(const CFileVersionInfo& other) {
    m_vsffi = other.m_vsffi;
    m_reserved1 = other.m_reserved1;
    m_reserved2 = other.m_reserved2;
    m_nTransCur = other.m_nTransCur;
    m_nTransCnt = other.m_nTransCnt;
    m_bValid = other.m_bValid;
    m_translations = other.m_translations;
    return *this;
}

int32_t CFileVersionInfo::IsValid() const {
    return m_bValid;
}

const FixedFileInfo& CFileVersionInfo::GetVSFFI() const {
    return m_vsffi;
}

uint16_t CFileVersionInfo::GetFileVersionMajor() const {
    return highHalf(m_vsffi.dwFileVersionMS);
}

uint16_t CFileVersionInfo::GetFileVersionMinor() const {
    return lowHalf(m_vsffi.dwFileVersionMS);
}

uint16_t CFileVersionInfo::GetFileVersionBuild() const {
    return highHalf(m_vsffi.dwFileVersionLS);
}

uint16_t CFileVersionInfo::GetFileVersionQFE() const {
    return lowHalf(m_vsffi.dwFileVersionLS);
}

uint16_t CFileVersionInfo::GetProductVersionMajor() const {
    return highHalf(m_vsffi.dwProductVersionMS);
}

uint16_t CFileVersionInfo::GetProductVersionMinor() const {
    return lowHalf(m_vsffi.dwProductVersionMS);
}

uint16_t CFileVersionInfo::GetProductVersionBuild() const {
    return highHalf(m_vsffi.dwProductVersionLS);
}

uint16_t CFileVersionInfo::GetProductVersionQFE() const {
    return lowHalf(m_vsffi.dwProductVersionLS);
}

uint32_t CFileVersionInfo::GetTransCount() const {
    return m_nTransCnt;
}

uint32_t CFileVersionInfo::GetCurTransIndex() const {
    return m_nTransCur;
}

uint16_t CFileVersionInfo::GetLIDByIndex(uint32_t index) const {
    return lowHalf(GetTransByIndex(index));
}

uint16_t CFileVersionInfo::GetCPByIndex(uint32_t index) const {
    return highHalf(GetTransByIndex(index));
}

uint32_t CFileVersionInfo::GetCurTrans() const {
    return GetTransByIndex(m_nTransCur);
}

uint16_t CFileVersionInfo::GetCurLID() const {
    return lowHalf(GetTransByIndex(m_nTransCur));
}

uint16_t CFileVersionInfo::GetCurCP() const {
    return highHalf(GetTransByIndex(m_nTransCur));
}

// --- CXpathUtils.

std::wstring CXpathUtils::getAttribute(TiXmlNode* node, const std::wstring& name) {
    std::wstring value;
    // An absent attribute leaves the string as the core found it: empty.
    getAttribute(node, name, value);
    return value;
}

}  // namespace TALVO
