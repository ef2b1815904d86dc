#include "integration/shell_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>

#include "win/full_path.h"
#include "win/handles.h"

namespace {

const KNOWNFOLDERID* const kShellFolderIds[] = {
    &FOLDERID_Profile,
    &FOLDERID_UserProfiles,
    &FOLDERID_Public,
    &FOLDERID_RoamingAppData,
    &FOLDERID_LocalAppData,
    &FOLDERID_LocalAppDataLow,
    &FOLDERID_Desktop,
    &FOLDERID_PublicDesktop,
    &FOLDERID_Documents,
    &FOLDERID_PublicDocuments,
    &FOLDERID_Downloads,
    &FOLDERID_PublicDownloads,
    &FOLDERID_Pictures,
    &FOLDERID_PublicPictures,
    &FOLDERID_Music,
    &FOLDERID_PublicMusic,
    &FOLDERID_Videos,
    &FOLDERID_PublicVideos,
    &FOLDERID_Favorites,
    &FOLDERID_Links,
    &FOLDERID_SavedGames,
    &FOLDERID_Contacts,
    &FOLDERID_SavedSearches,
    &FOLDERID_Objects3D,
    &FOLDERID_SkyDrive,
    &FOLDERID_CameraRoll,
    &FOLDERID_Screenshots,
    &FOLDERID_Templates,
    &FOLDERID_SendTo,
    &FOLDERID_Recent,
    &FOLDERID_StartMenu,
    &FOLDERID_CommonStartMenu,
    &FOLDERID_Programs,
    &FOLDERID_CommonPrograms,
    &FOLDERID_Startup,
    &FOLDERID_CommonStartup,
    &FOLDERID_AdminTools,
    &FOLDERID_CommonAdminTools,
    &FOLDERID_UserProgramFiles,
    &FOLDERID_Windows,
    &FOLDERID_System,
    &FOLDERID_SystemX86,
    &FOLDERID_Fonts,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesCommon,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_ProgramData,
};

// Environment variables that name the same folders as this process sees them;
// the installer itself takes %APPDATA% from the environment.
const wchar_t* const kShellFolderVariables[] = {
    L"USERPROFILE",
    L"APPDATA",
    L"LOCALAPPDATA",
    L"OneDrive",
    L"OneDriveConsumer",
    L"OneDriveCommercial",
    L"PUBLIC",
    L"SystemRoot",
    L"ProgramFiles",
    L"ProgramFiles(x86)",
    L"ProgramW6432",
    L"CommonProgramFiles",
    L"CommonProgramFiles(x86)",
    L"ProgramData",
    L"ALLUSERSPROFILE",
};
const wchar_t* const kTemporaryFolderVariables[] = {L"TEMP", L"TMP"};

void AddKnownFolder(std::vector<std::wstring>& folders, const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) &&
        path != nullptr && *path != L'\0') {
        folders.emplace_back(path);
    }
    CoTaskMemFree(path);
}

void AddVariable(std::vector<std::wstring>& folders, const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1) return;
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    if (length == 0 || length >= needed) return;
    value.resize(length);
    // A relative value names no folder of its own: comparing its full form
    // would take the current folder for it.
    if (!IsAbsolutePath(value)) return;
    folders.push_back(std::move(value));
}

void AddTemporaryFolder(std::vector<std::wstring>& folders) {
    std::wstring temp = TemporaryFolderPath(MAX_PATH + 1);
    if (!temp.empty()) folders.push_back(std::move(temp));
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path with every piece that has a short (8.3) name spelled by it; empty
// when the path cannot be found.
std::wstring ShortPathForm(const std::wstring& path) {
    // A short name may be longer than its long one ("a b" is "AB~1").
    std::wstring shortForm(path.size() + MAX_PATH, L'\0');
    DWORD length =
        GetShortPathNameW(path.c_str(), shortForm.data(), static_cast<DWORD>(shortForm.size()));
    if (length >= shortForm.size()) {
        shortForm.resize(length);
        length =
            GetShortPathNameW(path.c_str(), shortForm.data(), static_cast<DWORD>(shortForm.size()));
    }
    if (length == 0 || length >= shortForm.size()) return {};
    shortForm.resize(length);
    return shortForm;
}

// Every folder the shell's known-folder list names, virtual ones left out.
std::vector<std::wstring> AllKnownFolders() {
    std::vector<std::wstring> folders;
    // The caller's COM, or COM for this call alone.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IKnownFolderManager* manager = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IKnownFolderManager, reinterpret_cast<void**>(&manager)))) {
        KNOWNFOLDERID* ids = nullptr;
        UINT count = 0;
        if (SUCCEEDED(manager->GetFolderIds(&ids, &count)) && ids != nullptr) {
            for (UINT i = 0; i < count; ++i) AddKnownFolder(folders, ids[i]);
        }
        CoTaskMemFree(ids);
        manager->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return folders;
}

// The folder's volume serial number and file index; none when it cannot be
// opened.
std::optional<std::pair<DWORD, ULONGLONG>> FolderIdentity(const std::wstring& folder) {
    UniqueFileHandle handle(CreateFileW(ExtendedLengthPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !GetFileInformationByHandle(handle.Get(), &info)) return std::nullopt;
    return std::make_pair(info.dwVolumeSerialNumber,
                          (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace

ShellFolderIdentities::ShellFolderIdentities() {
    std::vector<std::wstring> folders = UserShellFolders();
    for (std::wstring& folder : AllKnownFolders()) folders.push_back(std::move(folder));
    for (const std::wstring& folder : folders) {
        // The folder, then each one above it, up to the root.
        std::wstring path = PlainFullPath(folder);
        while (!path.empty()) {
            const auto identity = FolderIdentity(path);
            if (identity && std::find(identities_.begin(), identities_.end(), *identity) ==
                                identities_.end()) {
                identities_.push_back(*identity);
            }
            const size_t cut = path.find_last_of(L'\\');
            // A root ("C:\", "\") ends with its separator: nothing is above it.
            if (cut == std::wstring::npos || cut + 1 == path.size()) break;
            path.resize(cut);
            if (path.back() == L':') path += L'\\';
        }
    }
}

bool ShellFolderIdentities::Contains(const std::wstring& folder) const {
    const auto identity = FolderIdentity(folder);
    return identity &&
           std::find(identities_.begin(), identities_.end(), *identity) != identities_.end();
}

namespace {

struct SnapshotLists {
    std::optional<std::vector<std::wstring>> withTemporary;
    std::optional<std::vector<std::wstring>> withoutTemporary;
    std::optional<std::vector<std::wstring>> resolved;
};
SnapshotLists* activeSnapshot = nullptr;

std::vector<std::wstring> AskForUserShellFolders(bool withTemporaryFolder);

}  // namespace

ShellFolderSnapshot::ShellFolderSnapshot() {
    if (activeSnapshot == nullptr) activeSnapshot = new SnapshotLists;
    else nested_ = true;
}

ShellFolderSnapshot::~ShellFolderSnapshot() {
    if (nested_) return;
    delete activeSnapshot;
    activeSnapshot = nullptr;
}

std::vector<std::wstring> UserShellFolders(bool withTemporaryFolder) {
    if (activeSnapshot == nullptr) return AskForUserShellFolders(withTemporaryFolder);
    std::optional<std::vector<std::wstring>>& list =
        withTemporaryFolder ? activeSnapshot->withTemporary : activeSnapshot->withoutTemporary;
    if (!list) list = AskForUserShellFolders(withTemporaryFolder);
    return *list;
}

namespace {

std::vector<std::wstring> AskForUserShellFolders(bool withTemporaryFolder) {
    std::vector<std::wstring> folders;
    for (const KNOWNFOLDERID* id : kShellFolderIds) AddKnownFolder(folders, *id);
    for (const wchar_t* name : kShellFolderVariables) AddVariable(folders, name);
    if (withTemporaryFolder) {
        for (const wchar_t* name : kTemporaryFolderVariables) AddVariable(folders, name);
        AddTemporaryFolder(folders);
    }
    std::vector<std::wstring> full;
    for (const std::wstring& folder : folders) {
        std::wstring plain = PlainFullPath(folder);
        if (plain.empty()) continue;
        // The environment repeats several known folders.
        const bool repeated = std::any_of(full.begin(), full.end(), [&](const std::wstring& f) {
            return CompareStringOrdinal(f.c_str(), -1, plain.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
        if (!repeated) full.push_back(std::move(plain));
    }
    return full;
}

}  // namespace

bool IsShellFolderOrAncestor(const std::wstring& folder) {
    return IsShellFolderOrAncestor(folder, UserShellFolders());
}

namespace {

// UserShellFolders as the system finds them, folder links and drive aliases
// on their way followed; the ones that cannot be opened are left out.
std::vector<std::wstring> ResolvedUserShellFolders() {
    if (activeSnapshot != nullptr && activeSnapshot->resolved) return *activeSnapshot->resolved;
    std::vector<std::wstring> resolved;
    for (const std::wstring& folder : UserShellFolders()) {
        std::wstring target = ResolvedFolderPath(folder);
        if (!target.empty()) resolved.push_back(std::move(target));
    }
    if (activeSnapshot != nullptr) activeSnapshot->resolved = resolved;
    return resolved;
}

}  // namespace

bool IsAShellFolder(const std::wstring& folder) {
    for (const std::wstring& shellFolder : UserShellFolders()) {
        if (IsSameFolder(shellFolder, folder)) return true;
    }
    const std::wstring resolved = ResolvedFolderPath(folder);
    if (resolved.empty()) return false;
    for (const std::wstring& shellFolder : ResolvedUserShellFolders()) {
        if (IsSameFolderComparable(shellFolder, resolved)) return true;
    }
    return false;
}

bool IsOrHoldsAShellFolder(const std::wstring& folder) {
    if (IsShellFolderOrAncestor(folder, UserShellFolders())) return true;
    const std::wstring resolved = ResolvedFolderPath(folder);
    if (resolved.empty()) return false;
    for (const std::wstring& shellFolder : ResolvedUserShellFolders()) {
        if (IsSameOrInsideComparable(shellFolder, resolved)) return true;
    }
    return false;
}

bool IsShellFolderOrAncestor(const std::wstring& folder,
                             const std::vector<std::wstring>& shellFolders) {
    const std::wstring outer = ComparableFolderPath(folder);
    if (outer.empty()) return true;
    const std::vector<std::wstring> pieces = FolderPathPieces(outer);
    const size_t depth = pieces.size();
    if (depth == 0) return true;
    // A shell folder is folder or lies below it when its first pieces, as many
    // as folder has, name folder's pieces: each by its long name or by its
    // short (8.3) one, as a path from the environment may spell it. Both names
    // of folder's pieces are asked for once; resolving the shell folders'
    // leading parts instead costs a lookup per piece of each.
    std::vector<std::wstring> shortPieces = FolderPathPieces(ShortPathForm(outer));
    if (shortPieces.size() != depth) shortPieces = pieces;
    for (const std::wstring& shellFolder : shellFolders) {
        const std::vector<std::wstring> shellPieces = FolderPathPieces(shellFolder);
        if (shellPieces.size() < depth) continue;
        bool named = true;
        for (size_t i = 0; named && i < depth; ++i) {
            named = SameName(shellPieces[i], pieces[i]) || SameName(shellPieces[i], shortPieces[i]);
        }
        if (named) return true;
    }
    return false;
}
