#include "fs/robust_delete.h"

#include <windows.h>

#include <string>
#include <vector>

#include "logging/last_error.h"
#include "logging/log_write.h"
#include "logging/logger.h"
#include "win/full_path.h"
#include "win/handles.h"

namespace {

constexpr uint32_t kLogFlags = 1;  // error
constexpr uint32_t kWarningFlags = 2;
constexpr unsigned kLogModule = 0;
constexpr uint32_t kLogCode = 105;

constexpr wchar_t kPlaceholderPrefix[] = L"tpd";
constexpr wchar_t kLongPathPrefix[] = L"\\\\?\\";
// GetTempPathW is given less than MAX_PATH so that GetTempFileNameW's name
// (folder + "tpdXXXX.tmp") always fits its MAX_PATH buffer.
constexpr DWORD kTempPathChars = 246;

struct DeletionTexts {
    const wchar_t* deleteFailed;
    const wchar_t* moveFailed;
    const wchar_t* closeMarkFailed;
    const wchar_t* rebootMarkFailed;
};

constexpr DeletionTexts kFileTexts = {
    L"Failed to delete file \"%s\"\n",
    L"Failed to move file \"%s\" to temp \"%s\"\n",
    L"Failed to mark file for deletion \"%s\" on close\n",
    L"Failed to mark file for deletion \"%s\" on reboot\n",
};

constexpr DeletionTexts kFolderTexts = {
    L"Failed to delete folder \"%s\"\n",
    L"Failed to move folder \"%s\" to temp \"%s\"\n",
    L"Failed to mark folder for deletion \"%s\" on close\n",
    L"Failed to mark folder \"%s\" for deletion on reboot\n",
};

// A fresh empty file in the temporary folder whose name starts with "tpd", or
// an empty name when the temporary folder is too long or cannot take one.
std::wstring MakePlaceholder() {
    const std::wstring tempFolder = TemporaryFolderPath(kTempPathChars);
    wchar_t name[MAX_PATH] = {};
    if (tempFolder.empty() ||
        GetTempFileNameW(tempFolder.c_str(), kPlaceholderPrefix, 0, name) == 0) {
        return {};
    }
    return name;
}

bool HasLongPathPrefix(const std::wstring& path) {
    return path.starts_with(kLongPathPrefix);
}

enum class WorkingName { AsGiven, LongFormWhenUnreachable };
enum class ObjectKind { File, Folder };

// True when nothing exists at path: the path or one of its folders is missing.
// Asked through the long form, so that a path the plain calls cannot reach is
// not taken for a missing one.
bool IsAbsent(const wchar_t* path) {
    if (GetFileAttributesW(ExtendedLengthPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Step 5: the object onto the placeholder's name. A file replaces the empty
// placeholder; a folder cannot replace a file (MOVEFILE_REPLACE_EXISTING does
// not apply to folders), so the placeholder is removed first and the folder
// takes its free name.
bool MoveOntoPlaceholder(const std::wstring& from, const std::wstring& placeholder,
                         ObjectKind kind) {
    if (kind == ObjectKind::File) {
        if (MoveFileExW(from.c_str(), placeholder.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        // The empty placeholder would stay in the temporary folder for good.
        const DWORD error = GetLastError();
        if (!placeholder.empty()) DeleteFileW(placeholder.c_str());
        SetLastError(error);
        return false;
    }
    if (!placeholder.empty() && !DeleteFileW(placeholder.c_str())) return false;
    return MoveFileExW(from.c_str(), placeholder.c_str(), 0) != FALSE;
}

constexpr wchar_t kLinkDeleteFailed[] = L"Failed to delete link \"%s\"\n";

// Steps 2 to 7 of the chain, after the plain deletion has failed (its error is
// still the thread's last error).
bool DeleteThroughTemporaryFolder(const wchar_t* path, ObjectKind kind, WorkingName form,
                                  const DeletionTexts& texts) {
    LogWriteLastError(kLogFlags, kLogModule, kLogCode, texts.deleteFailed, path);

    const std::wstring placeholder = MakePlaceholder();

    // A path the plain calls cannot reach as given (too long, say) may still be
    // reachable in the long-path form.
    std::wstring workingName(path);
    if (form == WorkingName::LongFormWhenUnreachable &&
        GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && !HasLongPathPrefix(workingName)) {
        workingName.insert(0, kLongPathPrefix);
    }

    if (MoveOntoPlaceholder(workingName, placeholder, kind)) {
        workingName = placeholder;
    } else {
        LogWriteLastError(kLogFlags, kLogModule, kLogCode, texts.moveFailed, workingName.c_str(),
                          placeholder.c_str());
    }

    // A link is opened as itself: through it, the delete-on-close would empty
    // and delete the file it points at.
    const HANDLE file = CreateFileW(
        workingName.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
        FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    } else {
        LogWriteLastError(kLogFlags, kLogModule, kLogCode, texts.closeMarkFailed,
                          workingName.c_str());
    }

    if (MoveFileExW(workingName.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ||
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        return true;
    }
    LogWriteLastError(kLogFlags, kLogModule, kLogCode, texts.rebootMarkFailed, workingName.c_str());
    return false;
}


// A failed plain deletion that found nothing to delete: the object is gone
// already. A missing folder on the way counts too, once the long form confirms
// that nothing is there.
bool FoundNothing(const wchar_t* path) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    const bool absent = error == ERROR_PATH_NOT_FOUND && IsAbsent(path);
    SetLastError(error);
    return absent;
}

}  // namespace

bool DeleteFileRobust(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') return true;
    if (DeleteFileW(path) || FoundNothing(path)) return true;
    // A folder under the file's name is not the file: the chain would move it,
    // with whatever it holds, into the temporary folder.
    if (IsFolder(path)) {
        LogWrite(kWarningFlags, kLogModule, kLogCode,
                 L"\"%s\" is a folder, not a file; it is left in place\n", path);
        return false;
    }
    return DeleteThroughTemporaryFolder(path, ObjectKind::File,
                                        WorkingName::LongFormWhenUnreachable, kFileTexts);
}

bool RemoveFolderRobust(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') return true;
    if (RemoveDirectoryW(path) || FoundNothing(path)) return true;
    return DeleteThroughTemporaryFolder(path, ObjectKind::Folder, WorkingName::AsGiven,
                                        kFolderTexts);
}

bool RemoveLinkRobust(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') return true;
    UniqueFileHandle link(CreateFileW(
        path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!link) {
        if (FoundNothing(path)) return true;
        LogWriteLastError(kLogFlags, kLogModule, kLogCode, kLinkDeleteFailed, path);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(link.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The system opened what the link points at, not the link: any
        // deletion or rename through it would reach the target. The link
        // stays where it is.
        SetLastError(ERROR_NOT_SUPPORTED);
        LogWriteLastError(kLogFlags, kLogModule, kLogCode, kLinkDeleteFailed, path);
        return false;
    }
    // The handle is the link's own: deleting through it leaves the target.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(link.Get(), FileDispositionInfo, &disposition,
                                   sizeof(disposition))) {
        return true;
    }
    LogWriteLastError(kLogFlags, kLogModule, kLogCode, kLinkDeleteFailed, path);
    return false;
}

namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr wchar_t kNtPrefix[] = L"\\??\\";

// The value's strings, in pairs of a source and a new name (empty: deletion);
// empty when the value is missing, of another type or no list of pairs.
std::vector<std::wstring> ReadPendingRenames(HKEY key) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return {};
    }
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ) {
        return {};
    }
    data.resize(bytes / sizeof(wchar_t));
    // Strings end at each NUL; the list ends at an empty string in a source's
    // place, or with the data.
    std::vector<std::wstring> strings;
    size_t start = 0;
    while (start < data.size()) {
        const size_t end = data.find(L'\0', start);
        const size_t stop = end == std::wstring::npos ? data.size() : end;
        if (stop == start && strings.size() % 2 == 0) break;
        strings.emplace_back(data, start, stop - start);
        start = stop + 1;
    }
    if (strings.size() % 2 != 0) return {};
    return strings;
}

bool IsRestartDeletionOfAFileThere(const std::wstring& source, const std::wstring& newName,
                                   const std::wstring& folder) {
    if (!newName.empty() || !source.starts_with(kNtPrefix)) return false;
    const std::wstring path = source.substr(4);
    if (!IsSameOrInsideFolder(path, folder)) return false;
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void CancelRestartDeletionsInside(const std::wstring& folder) {
    UniqueHkey key;
    const bool writable = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0,
                                        KEY_QUERY_VALUE | KEY_SET_VALUE, key.Put()) == ERROR_SUCCESS;
    if (!writable && RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE,
                                   key.Put()) != ERROR_SUCCESS) {
        return;
    }
    const std::vector<std::wstring> strings = ReadPendingRenames(key.Get());
    std::vector<std::wstring> cancelled;
    std::wstring kept;
    for (size_t i = 0; i < strings.size(); i += 2) {
        if (IsRestartDeletionOfAFileThere(strings[i], strings[i + 1], folder)) {
            cancelled.push_back(strings[i].substr(4));
        } else {
            kept.append(strings[i]).append(1, L'\0').append(strings[i + 1]).append(1, L'\0');
        }
    }
    if (cancelled.empty()) return;
    LSTATUS status = ERROR_ACCESS_DENIED;
    if (writable) {
        kept.append(1, L'\0');
        status = kept.size() == 1 ? RegDeleteValueW(key.Get(), kPendingRenamesValue)
                                  : RegSetValueExW(key.Get(), kPendingRenamesValue, 0, REG_MULTI_SZ,
                                                   reinterpret_cast<const BYTE*>(kept.data()),
                                                   static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    for (const std::wstring& path : cancelled) {
        if (status == ERROR_SUCCESS) {
            LogWrite(LogLevelInfo, kLogModule, kLogCode,
                     L"Deletion of \"%s\" at the next restart taken back: the install has put the "
                     L"file there again\n",
                     path.c_str());
        } else {
            SetLastError(static_cast<DWORD>(status));
            LogWriteLastError(kWarningFlags, kLogModule, kLogCode,
                              L"\"%s\" is entered for deletion at the next restart, which cannot be "
                              L"taken back; the file the install has put there will go then",
                              path.c_str());
        }
    }
}
