#include "cleanup/association_restore.h"

#include <cwchar>
#include <optional>
#include <string>

#include "cleanup/registry_text.h"
#include "logging/log_write.h"
#include "logging/logger.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/wide_format.h"

namespace {

constexpr wchar_t kBackupStoreKey[] = L"Software\\Quellmoor\\FileExts";
constexpr wchar_t kBackupKeyFormat[] = L"Software\\Quellmoor\\FileExts\\%s";
constexpr wchar_t kClassesKey[] = L"Software\\Classes";
constexpr wchar_t kClassesExtensionFormat[] = L"Software\\Classes\\%s";
constexpr wchar_t kClientProgIdFormat[] = L"KIVShortCut%s";
constexpr wchar_t kExplorerFileExtsFormat[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\%s";

constexpr wchar_t kBackupShortCutValue[] = L"KivBackupShortCut";
constexpr wchar_t kBackupProgIdValue[] = L"KivBackupProgid";
constexpr wchar_t kBackupApplicationValue[] = L"KivBackupApplication";
constexpr wchar_t kProgIdValue[] = L"Progid";
constexpr wchar_t kApplicationValue[] = L"Application";

constexpr DWORD kValueChars = MAX_PATH;    // backup values are read into 260 characters
constexpr DWORD kKeyNameChars = MAX_PATH;  // extension names are enumerated into 260
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;
constexpr uint32_t kRestoreLogCode = 17;

// An extension names a key below Software\Classes and the FileExts keys: a
// dot and at least one more character, no backslash. Any other name is no
// extension but another key of Software\Classes (CLSID, "*", Directory, a
// program's class), or those keys themselves when empty, or a deeper key.
bool IsUsableExtension(const wchar_t* extension) {
    return extension != nullptr && extension[0] == L'.' && extension[1] != L'\0' &&
           wcschr(extension, L'\\') == nullptr;
}

LSTATUS SetStringValue(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The saved default of the extension's Classes key. A value longer than the
// usual buffer is read whole rather than taken as empty: taking it as empty
// would delete the extension's key that the backup means to restore.
RegistryText ReadSavedDefault(HKEY backupKey) {
    RegistryText saved = ReadRegistryText(backupKey, kBackupShortCutValue, kValueChars);
    for (int attempt = 0; attempt < 3 && saved.status == ERROR_MORE_DATA; ++attempt) {
        saved =
            ReadRegistryText(backupKey, kBackupShortCutValue, saved.bytes / sizeof(wchar_t) + 1);
    }
    return saved;
}

// True when a value of the extension's file type is as the client left it:
// missing, empty, or naming the client's own ProgID. Anything else (another
// program's ProgID, a value of another type) was chosen since, and the
// restore, meant to undo the client's change, must not undo that choice.
bool IsUnsetOrTheClients(const RegistryText& current, const wchar_t* extension) {
    if (current.status == ERROR_FILE_NOT_FOUND) return true;
    if (!current.IsString()) return false;
    const std::wstring clientProgId = FormatWide(kClientProgIdFormat, extension);
    return current.text.empty() ||
           CompareStringOrdinal(current.text.c_str(), -1, clientProgId.c_str(), -1, TRUE) ==
               CSTR_EQUAL;
}

// True when the extension's Classes key names another program as its default:
// the user or another program has taken the file type over since the client.
bool IsTakenByAnotherProgram(HKEY root, const wchar_t* extension) {
    UniqueHkey key;
    if (RegOpenKeyExW(root, FormatWide(kClassesExtensionFormat, extension).c_str(), 0, KEY_READ,
                      key.Put()) != ERROR_SUCCESS) {
        return false;
    }
    return !IsUnsetOrTheClients(ReadRegistryText(key.Get(), nullptr, kValueChars), extension);
}

// The earlier association the backup holds, when there is one to set back:
// a string other than empty and the client's own ProgID.
std::optional<std::wstring> EarlierDefault(HKEY backupKey, const wchar_t* extension) {
    const RegistryText saved = ReadSavedDefault(backupKey);
    const std::wstring clientProgId = FormatWide(kClientProgIdFormat, extension);
    if (!saved.IsString() || saved.text.empty() ||
        _wcsicmp(saved.text.c_str(), clientProgId.c_str()) == 0) {
        return std::nullopt;
    }
    return saved.text;
}

// True when the backup's earlier association did not get back in place (the
// extension's key refused the change) and nothing else took the type since:
// the backup then stays, the only copy of what the user had.
bool EarlierDefaultStillToSetBack(HKEY root, HKEY store, const wchar_t* extension) {
    UniqueHkey backup;
    if (RegOpenKeyExW(store, extension, 0, KEY_READ, backup.Put()) != ERROR_SUCCESS) return false;
    return EarlierDefault(backup.Get(), extension) && !IsTakenByAnotherProgram(root, extension);
}

}  // namespace

LSTATUS RestoreAllFileAssociations(HKEY root) {
    UniqueHkey store;
    LSTATUS status = RegOpenKeyExW(root, kBackupStoreKey, 0, kReadWrite, store.Put());
    if (status != ERROR_SUCCESS) return status;

    DWORD index = 0;
    for (;;) {
        wchar_t extension[kKeyNameChars] = {};
        DWORD length = kKeyNameChars;
        if (RegEnumKeyExW(store.Get(), index, extension, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            break;
        }
        RestoreFileAssociation(root, extension);
        // A deleted key moves the next one to this index; a key that stays
        // (it has subkeys, or its association could not be set back) is
        // passed over.
        if ((IsUsableExtension(extension) &&
             EarlierDefaultStillToSetBack(root, store.Get(), extension)) ||
            RegDeleteKeyW(store.Get(), extension) != ERROR_SUCCESS) {
            ++index;
        }
    }
    return ERROR_SUCCESS;
}

LSTATUS RestoreFileAssociation(HKEY root, const wchar_t* extension) {
    if (!IsUsableExtension(extension)) return ERROR_INVALID_PARAMETER;
    UniqueHkey backup;
    const std::wstring backupPath = FormatWide(kBackupKeyFormat, extension);
    LSTATUS status = RegCreateKeyExW(root, backupPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     kReadWrite, nullptr, backup.Put(), nullptr);
    if (status != ERROR_SUCCESS) return status;

    // The Explorer values are restored whatever the Classes stage gave: the
    // backup key goes after this call, and with it the only copy of them.
    const LSTATUS classes = RestoreClassesAssociation(root, extension, backup.Get());
    const LSTATUS explorer = RestoreExplorerFileExts(extension, backup.Get());
    return classes != ERROR_SUCCESS ? classes : explorer;
}

LSTATUS RestoreClassesAssociation(HKEY root, const wchar_t* extension, HKEY backupKey) {
    if (!IsUsableExtension(extension)) return ERROR_INVALID_PARAMETER;
    const RegistryText saved = ReadSavedDefault(backupKey);
    // No saved value, or an empty string: the extension had no association of
    // its own. A value that is there but cannot be used (another type, an
    // unreadable size) says nothing about it, so its key is left as it is.
    // A saved default that is the client's own ProgID (the client took the
    // type over twice, backing up its own value the second time) is no
    // earlier association either: set back, it would name the key deleted below.
    const std::wstring clientProgId = FormatWide(kClientProgIdFormat, extension);
    const bool savedTheClients =
        saved.IsString() && _wcsicmp(saved.text.c_str(), clientProgId.c_str()) == 0;
    const bool noEarlierAssociation = saved.status == ERROR_FILE_NOT_FOUND ||
                                      (saved.IsString() && saved.text.empty()) || savedTheClients;
    const bool usable = saved.IsString() && !saved.text.empty() && !savedTheClients;
    const std::wstring& savedDefault = saved.text;

    UniqueHkey classes;
    LSTATUS status = RegOpenKeyExW(root, kClassesKey, 0, KEY_ALL_ACCESS, classes.Put());
    if (status != ERROR_SUCCESS) return status;

    if ((noEarlierAssociation || usable) && IsTakenByAnotherProgram(root, extension)) {
        LogWriteDefault(LogLevelInfo, kRestoreLogCode,
                        L"File type %s belongs to another program now; it is left as it is.\n",
                        extension);
    } else if (noEarlierAssociation) {
        // The extension had no association of its own before the client's.
        RemoveExtensionEntries(classes.Get(), extension, clientProgId.c_str());
    } else if (usable) {
        UniqueHkey extensionKey;
        const std::wstring extensionPath = FormatWide(kClassesExtensionFormat, extension);
        status = RegCreateKeyExW(root, extensionPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 kReadWrite, nullptr, extensionKey.Put(), nullptr);
        if (status == ERROR_SUCCESS) status = SetStringValue(extensionKey.Get(), nullptr, savedDefault);
        if (status != ERROR_SUCCESS) {
            // The type still opens through the client's ProgID, which stays
            // with the backup, so that a later uninstall can set it back.
            LogWriteDefault(LogLevelWarning, kRestoreLogCode,
                            L"File type %s could not be set back to %s (error %ld); the client's "
                            L"association and its backup are kept.\n",
                            extension, savedDefault.c_str(), static_cast<long>(status));
            return status;
        }
    }

    return DeleteRegistryTree(classes.Get(), clientProgId.c_str());
}

LSTATUS RestoreExplorerFileExts(const wchar_t* extension, HKEY backupKey) {
    if (!IsUsableExtension(extension)) return ERROR_INVALID_PARAMETER;
    UniqueHkey explorer;
    const std::wstring explorerPath = FormatWide(kExplorerFileExtsFormat, extension);
    LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, explorerPath.c_str(), 0, kReadWrite, explorer.Put());
    if (status != ERROR_SUCCESS) return status;

    const RegistryText progId = ReadRegistryText(backupKey, kBackupProgIdValue, kValueChars);
    // A choice made since the client's is not set back: neither its ProgID
    // nor the program that goes with it.
    bool choiceMadeSince = false;
    if (progId.IsTerminatedString()) {
        choiceMadeSince = !IsUnsetOrTheClients(
            ReadRegistryText(explorer.Get(), kProgIdValue, kValueChars), extension);
        if (!choiceMadeSince) {
            status = SetStringValue(explorer.Get(), kProgIdValue, progId.text);
            if (status != ERROR_SUCCESS) return status;
        }
        status = RegDeleteValueW(backupKey, kBackupProgIdValue);
        if (status != ERROR_SUCCESS) return status;
    }

    const RegistryText application =
        ReadRegistryText(backupKey, kBackupApplicationValue, kValueChars);
    if (application.status != ERROR_SUCCESS) return application.status;
    if (!application.IsTerminatedString()) return ERROR_INVALID_DATA;
    if (!choiceMadeSince) {
        status = SetStringValue(explorer.Get(), kApplicationValue, application.text);
        if (status != ERROR_SUCCESS) return status;
    }
    return RegDeleteValueW(backupKey, kBackupApplicationValue);
}
