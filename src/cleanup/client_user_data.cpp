/*
 * Deletes the client's per-user cached data, its "ico" and "Fonts" folders and two cache files,
 * below the AppData folder that the given hive's Shell Folders key names. Nothing is deleted when
 * that value is missing, is not a non-empty string, or is relative; the last two cases are logged.
 * A folder that is or holds a shell folder is skipped with a warning. The two files are deleted
 * whatever happened to the folders.
 */
#include "cleanup/client_user_data.h"

#include <string>
#include <optional>
#include <vector>

#include "cleanup/registry_text.h"
#include "fs/folder_tree.h"
#include "integration/shell_folders.h"
#include "logging/log_write.h"
#include "logging/logger.h"
#include "win/full_path.h"
#include "win/handles.h"
#include "win/wide_format.h"

namespace {

constexpr wchar_t kShellFoldersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr wchar_t kAppDataValue[] = L"AppData";
constexpr wchar_t kClientDataFolder[] = L"N4Client";
constexpr DWORD kAppDataChars = MAX_PATH;
constexpr uint32_t kCleaningLogCode = 17;

}  // namespace

void CleanClientUserData(HKEY root) {
    UniqueHkey shellFolders;
    if (RegOpenKeyExW(root, kShellFoldersKey, 0, KEY_READ | KEY_WRITE, shellFolders.Put()) !=
        ERROR_SUCCESS) {
        return;
    }
    const RegistryText appData = ReadRegistryText(shellFolders.Get(), kAppDataValue, kAppDataChars);
    // A value there that gives no folder leaves the data too, and says so.
    if (appData.status != ERROR_FILE_NOT_FOUND && !(appData.IsString() && !appData.text.empty())) {
        LogWriteDefault(LogLevelWarning, kCleaningLogCode,
                        L"Shell folder AppData cannot be read as a folder (type %lu, %lu bytes, "
                        L"error %ld); the client's data is left in place.\n",
                        appData.type, appData.bytes, static_cast<long>(appData.status));
        return;
    }
    // A missing value gives no folder to clean, and nothing is logged.
    if (appData.status == ERROR_FILE_NOT_FOUND) return;
    // A relative value would name folders below whatever the current folder is.
    if (!IsAbsolutePath(appData.text)) {
        LogWriteDefault(LogLevelWarning, kCleaningLogCode,
                        L"Shell folder AppData (%s) is not an absolute path; the client's data "
                        L"is left in place.\n",
                        appData.text.c_str());
        return;
    }

    // AppData "D:\Data\Roaming" gives "D:\Data\Roaming\N4Client\". The trailing backslash lets the
    // names below be appended directly.
    const std::wstring dataFolder = appData.text + FormatWide(L"\\%s\\", kClientDataFolder);
    for (const wchar_t* name : {L"ico", L"Fonts"}) {
        const std::wstring folder = dataFolder + name;
        if (!PathExists(folder)) continue;
        // A shell folder redirected there (the Desktop, say) is the user's.
        if (IsOrHoldsAShellFolder(folder)) {
            LogWriteDefault(LogLevelWarning, kCleaningLogCode,
                            L"%s is or holds one of the user's shell folders; it is left in "
                            L"place.\n",
                            folder.c_str());
            continue;
        }
        DeleteFolderTree(folder.c_str());
    }
    // Both cache files are deleted even when a folder above was kept as a shell folder, and
    // read-only ones as well.
    DeleteFileReadOnlyToo(dataFolder + L"SessionIDs.cache");
    DeleteFileReadOnlyToo(dataFolder + L"ClientCache.db");
}
