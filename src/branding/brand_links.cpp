#include "branding/brand_links.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "app/locations/install_locations.h"
#include "branding/brand_settings.h"
#include "branding/brand_source.h"
#include "fs/folder_tree.h"
#include "fs/join_path.h"
#include "integration/client_contract.h"
#include "integration/shell_folders.h"
#include "integration/shell_links.h"
#include "logging/last_error.h"
#include "logging/log_write.h"
#include "logging/logger.h"
#include "win/full_path.h"
#include "win/handles.h"
#include "win/wide_format.h"
#include "zip/zip_archive.h"

namespace {

constexpr wchar_t kProgramsSubfolder[] = L"Client\\";
constexpr wchar_t kUninstallLinkName[] = L"Uninstall";

// A brand archive that gives no brand is told, not only skipped: the install
// goes on with the release's brand, if any, since a named archive stops an
// earlier install's brand from being carried over.
void LogArchiveSkipped(const std::wstring& archivePath, const wchar_t* why) {
    LogWriteDefault(LogLevelWarning, kBrandLogCode,
                    L"Brand archive %s %s; the install goes on without its brand and no desktop "
                    L"link is made\n",
                    archivePath.c_str(), why);
}

// The installed brand's icon when there is one, else the client itself.
std::wstring LinkIcon(const std::wstring& brandIcon, const std::wstring& clientPath) {
    return FileExistsAt(brandIcon) ? brandIcon : clientPath;
}

// Why the file at linkPath is someone else's, to be left as it is; empty
// when there is none (a folder there fails the save) or it is the client's.
// Someone else's: a file-system link or a file of several names, through
// which the save would write into a file elsewhere; a link that leads to no
// file (an app's, made of a shell item) or cannot be read; a link to a
// program of another name outside the install folder and the client's data
// folder (the user's own "Remote Desktop" link, say, where a brand takes that
// name). A link to the client's program of that name anywhere (a former
// version's, a former roaming folder's) is the client's.
std::wstring WhyAnotherProgramsLink(const std::wstring& linkPath, const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(linkPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    // Links by their reparse tag: a cloud file's placeholder, say, is a file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        WIN32_FIND_DATAW found;
        const UniqueFindHandle find(FindFirstFileW(linkPath.c_str(), &found));
        if (!find || found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
            found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
            return L"is a file-system link";
        }
    }
    const UniqueFileHandle file(CreateFileW(linkPath.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file && GetFileInformationByHandle(file.Get(), &info) && info.nNumberOfLinks > 1) {
        return L"has other names (hard links)";
    }
    const std::wstring existing = ReadLinkTarget(linkPath.c_str());
    if (existing.empty()) return L"leads to no file or cannot be read";
    const auto fileName = [](const std::wstring& path) {
        return path.substr(path.find_last_of(L"\\/") + 1);
    };
    const std::wstring installFolder = target.substr(0, target.find_last_of(L"\\/"));
    if (_wcsicmp(fileName(existing).c_str(), fileName(target).c_str()) == 0 ||
        IsSameOrInsideFolder(existing, installFolder) ||
        IsSameOrInsideFolder(existing, GetClientDataFolder())) {
        return {};
    }
    return L"leads to another program (" + existing + L")";
}

// Creates the link in folder under name. One that cannot be made is told:
// the user is then without it. A link of that name that belongs to another
// program stays: overwritten, it would be lost with the client's at uninstall.
void MakeLink(const std::wstring& target, const std::wstring& folder, const std::wstring& name,
              const std::wstring& icon) {
    const std::wstring path = JoinPath(folder, LinkFileName(name));
    const std::wstring othersLink = WhyAnotherProgramsLink(path, target);
    if (!othersLink.empty()) {
        LogWriteDefault(LogLevelWarning, kBrandLogCode,
                        L"Link %s %s; it is left as it is and no link to %s is made\n",
                        path.c_str(), othersLink.c_str(), target.c_str());
        return;
    }
    const HRESULT result =
        CreateShortcut(target.c_str(), folder.c_str(), name.c_str(), icon.c_str());
    if (FAILED(result)) {
        LogWriteDefault(LogLevelWarning, kBrandLogCode,
                        L"Link %s to %s could not be created (0x%08x)\n", path.c_str(),
                        target.c_str(), static_cast<unsigned>(result));
    }
}

// The same, first making the folders of a nested name below folder.
void CreateNamedShortcut(const std::wstring& target, const std::wstring& folder,
                         const std::wstring& name, const std::wstring& icon) {
    CreatePathFolders(JoinPath(folder, LinkFileName(name)).c_str());
    MakeLink(target, folder, name, icon);
}

// The desktop link under the installed brand's shortcut_name (or the default
// name) with the brand's icon (or the client's).
void CreateDesktopShortcut(const std::wstring& installFolder, const std::wstring& desktopFolder,
                           const std::wstring& clientPath) {
    if (desktopFolder.empty()) return;
    const std::wstring name = ReadShortcutName(JoinPath(installFolder, kInstalledBrandIni));
    const std::wstring icon = LinkIcon(JoinPath(installFolder, kInstalledBrandIcon), clientPath);
    CreateNamedShortcut(clientPath, desktopFolder, name, icon);
}

// Removes the folders that hold path, innermost first, as far as each is
// empty, ending below top: the folders that a nested name made there. A folder
// link ends the walk: removing it would take the link away (or, on some
// systems, its target). So does one of the user's shell folders, which a
// brand's name may reach ("Startup" as a company is the Startup folder),
// known by its path or, through a folder link or drive alias, by its identity.
void RemoveEmptyParentsBelow(std::wstring path, std::wstring top) {
    std::optional<std::vector<std::wstring>> shellFolders;  // taken when first needed
    std::optional<ShellFolderIdentities> identities;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::replace(top.begin(), top.end(), L'/', L'\\');
    while (!top.empty() && top.back() == L'\\') top.pop_back();
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    for (std::size_t cut = path.rfind(L'\\'); cut != std::wstring::npos; cut = path.rfind(L'\\')) {
        path.resize(cut);
        if (path.size() <= top.size() + 1 || !path.starts_with(top) || path[top.size()] != L'\\') {
            return;
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !PathIsDirectoryEmptyW(path.c_str())) {
            return;
        }
        if (!shellFolders) shellFolders = UserShellFolders();
        if (IsShellFolderOrAncestor(path, *shellFolders)) return;
        if (!identities) identities.emplace();
        if (identities->Contains(path) || !RemoveDirectoryW(path.c_str())) return;
    }
}

// True when the file opens for reading as a link is read; otherwise the
// open's error is the last one.
bool CanBeOpenedForReading(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

// True when the folder is missing or holds nothing.
bool IsMissingOrEmpty(const std::wstring& folder) {
    if (!PathExists(folder)) return true;
    return PathIsDirectoryEmptyW(folder.c_str()) != FALSE;
}

}  // namespace

std::wstring BrandWorkingFolder() {
    const std::wstring folder = TemporaryFolderPath(MAX_PATH);
    // The Branding folder of a volume root or a user's folder is no
    // temporary one: it may be the user's own.
    if (folder.empty() || IsVolumeRoot(folder) ||
        IsShellFolderOrAncestor(folder, UserShellFolders(false))) {
        return {};
    }
    return folder + kBrandingFolderName;
}

void ApplyBrandArchive(const std::wstring& installFolder, const std::wstring& archivePath,
                       const std::wstring& desktopFolder) {
    if (installFolder.empty()) return;
    const std::wstring client = installFolder + kDeskHubClientExe;
    const std::wstring working = BrandWorkingFolder();
    if (working.empty()) {
        LogArchiveSkipped(archivePath, L"was not extracted: the temporary folder is unknown or is "
                                       L"one of the user's own folders");
        return;
    }

    // Files of an earlier extraction must not join this brand, and a stale
    // Brand.ini must not stand in for one the archive lacks.
    DeleteFolderTree(working.c_str());
    if (!IsMissingOrEmpty(working)) {
        LogArchiveSkipped(archivePath, L"was not extracted: the temporary Branding folder cannot "
                                       L"be emptied");
        return;
    }

    CZipArchive archive;
    archive.OpenArchive(archivePath);
    // An archive that the disk cannot hold would fill it for everyone before
    // failing; it is told before anything is written.
    const std::optional<std::uint64_t> declared = archive.DeclaredBytes();
    ULARGE_INTEGER available{};
    if (declared &&
        GetDiskFreeSpaceExW(working.substr(0, working.rfind(L'\\')).c_str(), &available, nullptr,
                            nullptr) &&
        *declared > available.QuadPart) {
        archive.CloseArchive();
        LogArchiveSkipped(archivePath,
                          FormatWide(L"was not extracted: its files take %llu bytes, more than the "
                                     L"%llu bytes free for the temporary folder",
                                     static_cast<unsigned long long>(*declared),
                                     static_cast<unsigned long long>(available.QuadPart))
                              .c_str());
        return;
    }
    if (!archive.ExtractAll(working, false)) {
        const std::wstring problem = archive.Problem();
        archive.CloseArchive();
        // What a damaged archive gave is no brand; it would only take room.
        DeleteFolderTree(working.c_str());
        // What is wrong with it first, then what comes of it.
        LogWriteDefault(LogLevelWarning, kBrandLogCode, L"Brand archive %s: %s\n",
                        archivePath.c_str(), problem.c_str());
        LogArchiveSkipped(archivePath, L"cannot be opened, is empty or is damaged");
        return;
    }

    archive.CloseArchive();
    // A folder of that name is no settings file.
    if (!FileExistsAt(JoinPath(working, L"\\Brand.ini"))) {
        LogArchiveSkipped(archivePath, L"holds no Brand.ini");
        return;
    }
    // A copy that fails leaves the installed brand whole.
    const std::wstring installed = JoinPath(installFolder, kBrandingFolderName);
    switch (CopyBrandInPlaceOf(working, installed)) {
        case BrandCopy::Placed:
            CreateDesktopShortcut(installFolder, desktopFolder, client);
            break;
        case BrandCopy::NotCopied:
            LogArchiveSkipped(archivePath, L"could not be copied into the install folder");
            break;
        case BrandCopy::NotPlaced:
            LogWriteLastError(LogLevelWarning, DefaultLogModule, kBrandLogCode,
                              L"Brand archive %s cannot take the place of the installed brand %s, "
                              L"which cannot be deleted; no desktop link is made",
                              archivePath.c_str(), installed.c_str());
            break;
    }
}

void UpdateProgramsMenuShortcuts(const std::wstring& installFolder, bool remove) {
    if (installFolder.empty()) return;
    const std::wstring client = JoinPath(installFolder, kDeskHubClientExe);
    const std::wstring ini = JoinPath(installFolder, kInstalledBrandIni);
    const std::wstring companyName = ReadCompanyName(ini);
    const std::wstring appTitle = ReadAppTitle(ini);

    std::wstring programs;
    if (!GetSpecialFolderPath(programs, CSIDL_PROGRAMS)) return;
    const std::wstring folder = JoinPath(JoinPath(programs, companyName), kProgramsSubfolder);
    const std::wstring icon = LinkIcon(JoinPath(installFolder, kInstalledBrandIcon), client);

    if (remove) {
        RemoveProgramsMenuShortcuts(installFolder, companyName);
        return;
    }
    CreatePathFolders(folder.c_str());
    CreateNamedShortcut(client, folder, appTitle, icon);
    const std::wstring uninstaller = installFolder + kUninstallerExe;
    if (PathExists(uninstaller)) {
        MakeLink(uninstaller, folder, kUninstallLinkName, icon);
    }
}

void RemoveProgramsMenuShortcuts(const std::wstring& installFolder,
                                 const std::wstring& companyName) {
    std::wstring programs;
    if (installFolder.empty() || !IsUsableBrandName(companyName) ||
        !GetSpecialFolderPath(programs, CSIDL_PROGRAMS)) {
        return;
    }
    std::wstring folder = JoinPath(JoinPath(programs, companyName), kProgramsSubfolder);
    folder.pop_back();  // the subfolder's separator: the paths below get one of their own
    // Only the links into the install folder go, this brand's and an earlier
    // one's; what else lies there is not the client's. The publisher's
    // folders go with the "Client" folder as far as they are left empty; one
    // that holds anything else stays.
    // A link that another program holds cannot be read, and may be the
    // client's: it stays, and is told. (One that leads to no file, such as
    // a link to a shell item, is another program's.)
    if (PruneFolderTree(folder.c_str(), [&](const std::wstring& path) {
            if (!HasLinkExtension(path)) return false;
            const std::wstring target = ReadLinkTarget(path.c_str());
            if (target.empty() && !CanBeOpenedForReading(path)) {
                LogWriteLastError(LogLevelWarning, DefaultLogModule, kBrandLogCode,
                                  L"Link %s is left in place; it cannot be read", path.c_str());
                return false;
            }
            return !target.empty() && IsSameOrInsideFolder(target, installFolder);
        }, [](const std::wstring& path) {
            // The Desktop or Startup folder may have been redirected there.
            return IsOrHoldsAShellFolder(path);
        })) {
        RemoveEmptyParentsBelow(folder, programs);
    }
}

void RemoveDesktopShortcut(const std::wstring& installFolder, const std::wstring& desktopFolder,
                           const std::wstring& clientPath) {
    if (installFolder.empty() || desktopFolder.empty()) return;
    const std::wstring name = ReadShortcutName(JoinPath(installFolder, kInstalledBrandIni));
    const std::wstring link = JoinPath(desktopFolder, LinkFileName(name));
    const HRESULT result = DeleteShortcutIfTarget(clientPath.c_str(), link.c_str());
    if (result == E_FAIL) {
        LogWriteLastError(LogLevelWarning, DefaultLogModule, kBrandLogCode,
                          L"Desktop link %s leads to the client but could not be deleted",
                          link.c_str());
    } else if (FAILED(result) && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // Held by another program, or damaged: it may be the client's.
        LogWriteDefault(LogLevelWarning, kBrandLogCode,
                        L"Desktop link %s cannot be read (0x%08lx); it is left in place\n",
                        link.c_str(), static_cast<unsigned long>(result));
    }
    if (result != S_OK) return;
    // The folders of a nested name go as far as the link leaves them empty.
    RemoveEmptyParentsBelow(link, desktopFolder);
}

void UpdateUserShortcuts(bool remove, const std::wstring& installFolder,
                         const std::wstring& archivePath, const std::wstring& clientPath,
                         bool keep) {
    if (installFolder.empty()) return;
    std::wstring desktop;
    GetSpecialFolderPath(desktop, CSIDL_DESKTOP);  // left empty when unknown

    if (!archivePath.empty() || (!remove && IsBrandFileLocationSet())) {
        // A value that is no string names no archive: nothing to extract.
        if (!archivePath.empty()) {
            ApplyBrandArchive(installFolder, archivePath, desktop);
        } else {
            LogWriteDefault(LogLevelWarning, kBrandLogCode,
                            L"BrandFileLocation is no string and names no brand archive; the "
                            L"install goes on without a brand from it, no desktop link is made "
                            L"and the value is deleted\n");
        }
        UpdateProgramsMenuShortcuts(installFolder, remove);
        ClearBrandFileLocation();
    } else if (remove) {
        // Both removals read their names from the brand, so it goes last.
        RemoveDesktopShortcut(installFolder, desktop, clientPath);
        if (!keep) {
            UpdateProgramsMenuShortcuts(installFolder, true);
            RemoveInstalledBrand(installFolder);
        }
    } else {
        // The links under the installed brand's names, or the defaults. An
        // upgrade's uninstall has removed the desktop link, so a carried-over
        // brand needs it made again.
        CreateDesktopShortcut(installFolder, desktop, clientPath);
        UpdateProgramsMenuShortcuts(installFolder, false);
    }
}

void UpdateClientShortcuts(bool remove, const std::wstring& installFolder,
                           const std::wstring& archivePath, bool keep) {
    UpdateUserShortcuts(remove, installFolder, archivePath, installFolder + kDeskHubClientExe,
                        keep);
}
