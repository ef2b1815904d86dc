/*
 * Reads, tests and clears the current user's "BrandFileLocation" value under the client's Setup
 * key, and moves and deletes brand folders. CarryOverInstalledBrand decides whether the install
 * folder's Branding must be copied beside the installer before anything is deleted. It returns
 * false only when such a copy was tried and did not end in place, and it logs that case.
 * CopyBrandInPlaceOf builds the copy under a ".new" name and renames it over the destination, so a
 * failed copy leaves the destination as it was. RemoveInstalledBrand deletes the installed
 * Branding folder only when it holds Brand.ini and is no shell folder.
 */
#include "branding/brand_source.h"

#include <shlwapi.h>
#include <windows.h>

#include "app/locations/install_locations.h"
#include "branding/brand_settings.h"
#include "fs/folder_tree.h"
#include "fs/join_path.h"
#include "integration/shell_folders.h"
#include "logging/log_write.h"
#include "logging/logger.h"
#include "win/full_path.h"
#include "win/handles.h"
#include "win/registry.h"

namespace {

constexpr wchar_t kSetupKey[] = L"Software\\Quellmoor\\DeskHubClient\\Setup";
constexpr wchar_t kBrandFileLocationValue[] = L"BrandFileLocation";
// A brand's copy beside the folder it is to replace, until it takes its place.
constexpr wchar_t kStagedBrandSuffix[] = L".new";

// When FullPathName yields nothing, the path as given is used, so the comparison below still has
// text on both sides.
std::wstring FullPath(const std::wstring& path) {
    std::wstring full = FullPathName(path);
    return full.empty() ? path : full;
}

}  // namespace

std::wstring ReadBrandFileLocation() {
    UniqueHkey setup;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSetupKey, 0, KEY_READ, setup.Put()) != ERROR_SUCCESS) {
        return {};
    }
    // Read whole: a long path is still tried and consumed, not taken for no archive.
    std::wstring location;
    if (ReadStringValue(setup.Get(), kBrandFileLocationValue, location) != ERROR_SUCCESS) return {};
    return location;
}

bool IsBrandFileLocationSet() {
    UniqueHkey setup;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSetupKey, 0, KEY_READ, setup.Put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = REG_NONE;
    if (RegQueryValueExW(setup.Get(), kBrandFileLocationValue, nullptr, &type, nullptr,
                         nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // A value of another type counts as set even though it gives no path (a REG_DWORD, say). A
    // string value counts only when the read gives a non-empty path.
    return (type != REG_SZ && type != REG_EXPAND_SZ) || !ReadBrandFileLocation().empty();
}

bool CarryOverInstalledBrand() {
    if (IsBrandFileLocationSet()) return true;  // the archive supplies the brand

    const std::wstring installed = GetInstallFolder() + L"\\" + kBrandingFolderName;
    // Without an installed Brand.ini there is no brand to keep.
    if (!FileExistsAt(installed + L"\\" + kBrandIniName)) return true;

    const std::wstring installerFolder = GetInstallerFolder();
    if (installerFolder.empty()) return true;  // "\Branding" would be the drive's root
    const std::wstring beside = installerFolder + L"\\" + kBrandingFolderName;
    // Run from the install folder itself, the two are one folder: deleting the
    // one would lose the brand that is to be kept.
    if (_wcsicmp(FullPath(beside).c_str(), FullPath(installed).c_str()) == 0) return true;

    // Placed is the only outcome that lets the caller go on. NotCopied and NotPlaced both come
    // back false.
    if (CopyBrandInPlaceOf(installed, beside) == BrandCopy::Placed) return true;
    LogWriteDefault(LogLevelError, kBrandLogCode,
                    L"The installed brand %s cannot be carried over to %s; nothing is deleted or "
                    L"installed\n",
                    installed.c_str(), beside.c_str());
    return false;
}

BrandCopy CopyBrandInPlaceOf(const std::wstring& source, const std::wstring& destination) {
    // With destination "X:\Setup\Branding", the copy is built in "X:\Setup\Branding.new".
    const std::wstring staged = destination + kStagedBrandSuffix;
    // Any staging folder left from an earlier run is removed, so the copy starts from nothing.
    DeleteFolderTree(staged.c_str());
    if (!CopyFolderTree(source.c_str(), staged.c_str())) {
        DeleteFolderTree(staged.c_str());
        return BrandCopy::NotCopied;
    }
    // The destination is deleted only after the staged copy is complete. A failed rename after
    // this point leaves neither folder behind.
    DeleteFolderTree(destination.c_str());
    if (MoveFileExW(staged.c_str(), destination.c_str(), 0)) return BrandCopy::Placed;
    // The move's error is kept across the cleanup, so the caller's GetLastError reports the failed
    // rename and not the delete.
    const DWORD error = GetLastError();
    DeleteFolderTree(staged.c_str());
    SetLastError(error);
    return BrandCopy::NotPlaced;
}

void ClearBrandFileLocation() {
    UniqueHkey setup;
    // The key is created when missing, and then the value is deleted. Neither step's failure is
    // reported.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSetupKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, setup.Put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegDeleteValueW(setup.Get(), kBrandFileLocationValue);
}

void RemoveInstalledBrand(const std::wstring& installFolder) {
    if (installFolder.empty()) return;
    // A Branding folder without Brand.ini is not taken for an installed brand and stays.
    if (!PathExists(JoinPath(installFolder, kInstalledBrandIni))) return;
    const std::wstring branding = JoinPath(installFolder, kBrandingFolderName);
    // A shell folder redirected into it (Documents, say) is the user's.
    if (IsOrHoldsAShellFolder(branding)) {
        LogWriteDefault(LogLevelWarning, kBrandLogCode,
                        L"%s is or holds one of the user's shell folders; it is left in place\n",
                        branding.c_str());
        return;
    }
    DeleteFolderTree(branding.c_str());
}
