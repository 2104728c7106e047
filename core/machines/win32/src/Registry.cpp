// The registry: keys opened for reading in the view asked for, their subkeys and string values.
#include <array>

#include "Win32.h"

namespace TALVO {
namespace {

using win32::outcomeOfError;

// The longest key name the registry allows is 255 characters.
constexpr DWORD kKeyNameChars = 256;

class Win32Key final : public RegistryKey {
  public:
    explicit Win32Key(bool currentUser) : currentUser_(currentUser) {}
    ~Win32Key() override {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    Win32Key(const Win32Key&) = delete;
    Win32Key& operator=(const Win32Key&) = delete;

    HKEY* slot() { return &key_; }

    Outcome subkeyNames(std::vector<std::wstring>& names) override {
        return guarded([&] {
            names.clear();
            DWORD longest = 0;
            const LONG info =
                RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            if (info != ERROR_SUCCESS) {
                return outcomeOfError(static_cast<DWORD>(info));
            }
            std::wstring buffer(std::max(longest + 1, kKeyNameChars), L'\0');
            for (DWORD index = 0;;) {
                auto length = static_cast<DWORD>(buffer.size());
                const LONG got = RegEnumKeyExW(key_, index, buffer.data(), &length, nullptr,
                                               nullptr, nullptr, nullptr);
                if (got == ERROR_NO_MORE_ITEMS) {
                    return Outcome::Ok;
                }
                if (got == ERROR_MORE_DATA && buffer.size() < 32768) {
                    buffer.resize(buffer.size() * 2);  // a key added since the count: ask again
                    continue;
                }
                if (got != ERROR_SUCCESS) {
                    names.clear();
                    return outcomeOfError(static_cast<DWORD>(got));
                }
                names.emplace_back(buffer.data(), length);
                ++index;
            }
        });
    }

    Outcome readString(const std::wstring& valueName, std::wstring& value) override {
        return guarded([&] {
            if (valueName.find(L'\0') != std::wstring::npos) {
                return Outcome::NotFound;
            }
            DWORD type = REG_NONE;
            DWORD bytes = 0;
            LONG got = RegQueryValueExW(key_, valueName.c_str(), nullptr, &type, nullptr, &bytes);
            std::wstring text;
            // The value may grow between the calls: ask again with the size the last one gave.
            for (int attempt = 0; attempt < 4; ++attempt) {
                if (got != ERROR_SUCCESS && got != ERROR_MORE_DATA) {
                    return outcomeOfError(static_cast<DWORD>(got));
                }
                if (type != REG_SZ && type != REG_EXPAND_SZ) {
                    return Outcome::NotFound;  // not a string
                }
                // One character more than the value, so that an odd size or a missing
                // terminator still fits.
                text.assign(bytes / sizeof(wchar_t) + 2, L'\0');
                bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
                got = RegQueryValueExW(key_, valueName.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(text.data()), &bytes);
                if (got == ERROR_SUCCESS) {
                    if (type != REG_SZ && type != REG_EXPAND_SZ) {
                        return Outcome::NotFound;
                    }
                    // As stored, without the terminators.
                    text.resize(bytes / sizeof(wchar_t));
                    while (!text.empty() && text.back() == L'\0') {
                        text.pop_back();
                    }
                    value = std::move(text);
                    return Outcome::Ok;
                }
            }
            return Outcome::Other;
        });
    }

    // A current user's key is the account's that this process runs as (GetUserNameW: its
    // name, as its profile folder is usually called).
    std::optional<std::wstring> owner() const override {
        if (!currentUser_) {
            return std::nullopt;
        }
        try {
            std::array<wchar_t, 257> name{};  // UNLEN + 1
            auto length = static_cast<DWORD>(name.size());
            if (GetUserNameW(name.data(), &length) == 0 || length == 0) {
                return std::nullopt;
            }
            return std::wstring(name.data(), length - 1);  // without its terminator
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

  private:
    HKEY key_ = nullptr;
    bool currentUser_;
};

}  // namespace

Outcome Win32Platform::openKey(RegistryRootKey root, RegistryView view, const std::wstring& path,
                               std::unique_ptr<RegistryKey>& key) {
    return guarded([&] {
        REGSAM access = KEY_READ;
        switch (view) {
            case RegistryView::Default:
                break;
            case RegistryView::Bits64:
                access |= KEY_WOW64_64KEY;  // the only view of a 32-bit Windows
                break;
            case RegistryView::Bits32:
                if (!hasSeparate32BitView()) {
                    return Outcome::NotFound;  // the 64-bit view is this one: seen once
                }
                access |= KEY_WOW64_32KEY;
                break;
        }
        std::wstring below = path;
        while (!below.empty() && below.back() == L'\\') {
            below.pop_back();
        }
        if (below.find(L'\0') != std::wstring::npos) {
            return Outcome::NotFound;
        }
        // Made before the key is opened, so that a failed allocation leaves no key open.
        auto opened = std::make_unique<Win32Key>(root == RegistryRootKey::CurrentUser);
        const HKEY rootKey =
            root == RegistryRootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        const LONG got = RegOpenKeyExW(rootKey, below.c_str(), 0, access, opened->slot());
        if (got != ERROR_SUCCESS) {
            return outcomeOfError(static_cast<DWORD>(got));
        }
        key = std::move(opened);
        return Outcome::Ok;
    });
}

bool Win32Platform::hasSeparate32BitView() const {
    // A 64-bit process runs only on a 64-bit Windows; a 32-bit one there runs under WoW64.
    return sizeof(void*) == 8 || win32::systemFunctions().selfUnderWow64;
}

}  // namespace TALVO
