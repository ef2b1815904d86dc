// The uninstall sequence: Start-menu links of the former and the current brand,
// running clients, the client's registrations and per-user traces, and last the
// install folder. No step stops the sequence.
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <optional>
#include <vector>

#include "app/client_registration.h"
#include "app/installer_app.h"
#include "app/locations/install_locations.h"
#include "app/own_file_removal.h"
#include "app/uninstall_entry.h"
#include "fs/folder_tree.h"
#include "integration/client_contract.h"
#include "integration/running_clients.h"
#include "integration/shell_folders.h"
#include "integration/shell_links.h"
#include "win/full_path.h"
#include "win/handles.h"
#include "win/wide_format.h"

namespace {

// A link of the fixed lists is the client's when it leads into the install
// folder or the client's data folder, or to one of the client's programs
// wherever that lies (a former version's). A link of the same name that leads
// to another program, or that cannot be read, is someone else's: the install
// leaves such a link in place, and so does the uninstall.
bool IsClientsLink(const std::wstring& link) {
    return LinkLeadsToTheClient(link.c_str(), {GetInstallFolder(), GetClientDataFolder()});
}

// Removes folder when it is an empty folder of its own: a folder link would go
// as a link on Windows, whatever its target holds.
// A shell folder redirected there (the Startup folder, say) stays too.
void RemoveEmptyFolder(const std::wstring& folder) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !PathIsDirectoryEmptyW(folder.c_str()) || IsOrHoldsAShellFolder(folder)) {
        return;
    }
    RemoveDirectoryW(folder.c_str());
}

// Deletes the listed links that are the client's from group\Client under the
// Programs folder, then the two folders if they are empty. Links that cannot
// be deleted stay; nothing is logged. False when the Programs folder cannot be
// found.
bool RemoveStartMenuGroup(const wchar_t* group, std::initializer_list<const wchar_t*> links) {
    std::wstring programs;
    if (!GetSpecialFolderPath(programs, CSIDL_PROGRAMS)) return false;
    const std::wstring groupFolder = programs + group;
    const std::wstring clientFolder = groupFolder + L"\\Client";
    for (const wchar_t* link : links) {
        // "%s\name" and "\name" give the same: the sub-folder, a backslash, the name.
        const std::wstring path = FormatWide(link, clientFolder.c_str());
        if (IsClientsLink(path)) DeleteFileW(path.c_str());
    }
    RemoveEmptyFolder(clientFolder);
    RemoveEmptyFolder(groupFolder);
    return true;
}

// The install folder's entries, each deleted whole, but for those that are
// or hold one of the user's shell folders: the folder stays with those.
void DeleteEntriesHoldingNoShellFolder(const std::wstring& installFolder) {
    WIN32_FIND_DATAW entry;
    std::vector<std::wstring> paths;
    UniqueFindHandle find(FindFirstFileExW(ReachablePath(installFolder + L"\\*").c_str(),
                                           FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                           0));
    if (!find) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") paths.push_back(installFolder + L"\\" + name);
    } while (FindNextFileW(find.Get(), &entry));
    find.Reset();
    for (const std::wstring& path : paths) {
        const DWORD attributes = GetFileAttributesW(ReachablePath(path).c_str());
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileReadOnlyToo(path);
        } else if (!IsOrHoldsAShellFolder(path)) {
            DeleteFolderTree(path.c_str());
        }
    }
}

}  // namespace

bool RemoveLegacyStartMenuShortcuts() {
    return RemoveStartMenuGroup(L"\\N4", {L"%s\\N4 Client.lnk", L"%s\\N4 RDP.lnk",
                                          L"%s\\Quellmoor N4 RDP.lnk", L"%s\\Uninstall.lnk"});
}

bool RemoveStartMenuShortcuts() {
    return RemoveStartMenuGroup(L"\\Quellmoor",
                                {L"%s\\Quellmoor Client.lnk", L"%s\\Uninstall.lnk"});
}

bool CBasicClientInstallerApp::UnregisterClient() {
    return ClientUninstall(GetInstallFolder() + L"\\", Interactive, Upgrade) == 0;
}

bool CBasicClientInstallerApp::Uninstall() {
    // Without a usable roaming folder the install folder would be one of the
    // current drive: nothing is touched.
    if (!RoamingAppDataFolderIsUsable()) return true;
    // The running uninstaller itself is among what cannot go at once: a
    // helper, started now so that its start overlaps the steps below, deletes
    // it once this process has ended. An upgrade keeps the folder: the new
    // install fills it again.
    // A shell folder redirected into the install folder keeps it, with what
    // is in it.
    // Kept whole when it is the shell folder itself, whose every entry is the
    // user's, or a folder link, whose target's entries are not the client's.
    const std::wstring install = GetInstallFolder();
    const bool keepFolder = IsOrHoldsAShellFolder(install);
    const DWORD attributes = GetFileAttributesW(install.c_str());
    const bool keepWhole =
        keepFolder && ((attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) ||
                       IsAShellFolder(install));
    if (keepFolder) {
        LogShellFolderInInstallFolder(keepWhole ? L"it is kept whole"
                                                : L"only the client's entries beside it are deleted");
    }
    OwnFileRemoval ownFile = StartOwnFileRemoval(GetInstallFolder(), Upgrade == 0 && !keepFolder);
    RemoveLegacyStartMenuShortcuts();
    RemoveStartMenuShortcuts();
    CloseRunningClients();
    UnregisterClient();
    MoveOwnFileAside(ownFile);
    LeaveFolder(GetInstallFolder());
    if (keepFolder) {
        if (!keepWhole) DeleteEntriesHoldingNoShellFolder(install);
    } else {
        DeleteFolderTree(GetInstallFolder().c_str());
    }
    // An upgrade keeps the entry: should the new install fail, the list still
    // shows the installation.
    if (Upgrade == 0) DeleteUninstallEntry(HKEY_CURRENT_USER, GetInstallFolder());
    ReleaseOwnFileRemoval(ownFile);
    return true;
}
