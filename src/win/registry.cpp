/*
 * Takes registry keys and values away only as far as nothing else lives in them. Each helper opens
 * keys into UniqueHkey holders and resets them before the key they hold is deleted. So
 * RemoveExtensionEntries can call DeleteKeyIfEmpty first on OpenWithProgids, then on the extension
 * key, deepest first.
 */
#include "win/registry.h"

#include "win/handles.h"

namespace {

constexpr wchar_t kOpenWithProgIdsKey[] = L"OpenWithProgids";
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// True when the key holds no value and no subkey.
bool IsEmptyKey(HKEY key) {
    // A failed query counts as not empty, so a key that cannot be inspected is kept.
    DWORD subkeys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

}  // namespace

void DeleteKeyIfEmpty(HKEY parent, const wchar_t* name) {
    UniqueHkey key;
    if (RegOpenKeyExW(parent, name, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
    const bool empty = IsEmptyKey(key.Get());
    // The key is closed before it is deleted; only parent's handle stays open.
    key.Reset();
    if (empty) RegDeleteKeyW(parent, name);
}

LSTATUS ReadStringValue(HKEY key, const wchar_t* name, std::wstring& text) {
    constexpr DWORD kStrings = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    LSTATUS status = RegGetValueW(key, nullptr, name, kStrings, nullptr, nullptr, &bytes);
    // Asked twice more at most: another program may make the value longer meanwhile.
    for (int attempt = 0; attempt < 2 && status == ERROR_SUCCESS; ++attempt) {
        // The size comes from bytes plus one character, so the terminator RegGetValueW adds fits
        // even when the stored data has none.
        std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status = RegGetValueW(key, nullptr, name, kStrings, nullptr, buffer.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            text.assign(buffer.c_str());
            return status;
        }
        // ERROR_MORE_DATA leaves the new size in bytes, so the next try allocates for it; after
        // two such tries ERROR_MORE_DATA is returned.
        if (status == ERROR_MORE_DATA) status = ERROR_SUCCESS;
    }
    return status == ERROR_SUCCESS ? ERROR_MORE_DATA : status;
}

LSTATUS DeleteRegistryTree(HKEY parent, const wchar_t* subKey) {
    {
        UniqueHkey key;
        LSTATUS status = RegOpenKeyExW(parent, subKey, 0, KEY_READ | KEY_WRITE, key.Put());
        if (status != ERROR_SUCCESS) return status;
        for (;;) {
            wchar_t child[256];
            DWORD childLength = ARRAYSIZE(child);
            // Always index 0: each deletion shifts the remaining subkeys down, so the first one is
            // always the next to go.
            status = RegEnumKeyExW(key.Get(), 0, child, &childLength, nullptr, nullptr, nullptr,
                                   nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) return status;
            status = DeleteRegistryTree(key.Get(), child);
            if (status != ERROR_SUCCESS) return status;
        }
    }
    // The block has closed the key before RegDeleteKeyW deletes it.
    return RegDeleteKeyW(parent, subKey);
}

void RemoveExtensionEntries(HKEY parent, const wchar_t* extension, const wchar_t* progId) {
    UniqueHkey key;
    if (RegOpenKeyExW(parent, extension, 0, kReadWrite, key.Put()) != ERROR_SUCCESS) return;
    // A null name deletes the key's default value.
    RegDeleteValueW(key.Get(), nullptr);
    UniqueHkey openWith;
    if (RegOpenKeyExW(key.Get(), kOpenWithProgIdsKey, 0, kReadWrite, openWith.Put()) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(openWith.Get(), progId);
        // Closed before DeleteKeyIfEmpty reopens OpenWithProgids and may delete it.
        openWith.Reset();
        DeleteKeyIfEmpty(key.Get(), kOpenWithProgIdsKey);
    }
    // Closed likewise, so the extension key is deleted only after its own subkey was handled.
    key.Reset();
    DeleteKeyIfEmpty(parent, extension);
}
