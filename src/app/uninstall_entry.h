#pragma once
// The client's entry in the per-user list of installed applications (Settings >
// Apps, "Programs and Features"), the key kUninstallEntryKey below
// HKEY_CURRENT_USER. The install writes it last, the uninstall deletes
// it; an upgrade's uninstall leaves it, so that a failed upgrade still shows
// the installation.

#include <windows.h>

#include <optional>
#include <string>

inline constexpr wchar_t kUninstallEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuellmoorClient";

// The file version of the executable's version resource as "a.b.c.d"; empty
// when the file has none or cannot be read.
std::wstring ReadFileVersion(const std::wstring& path);

// Writes the entry for the install folder (no trailing backslash) under root:
// names from the installed brand, icon, version (the client's, else this
// program's own), location, the two uninstall command lines, size and date.
// Logs one line (a failure as a warning) and returns true on success.
bool WriteUninstallEntry(HKEY root, const std::wstring& installFolder);

// The entry's Publisher, the company name of the brand it was written with;
// none when the entry or a string value is not there.
std::optional<std::wstring> ReadUninstallEntryPublisher(HKEY root);

// Writes the entry as above only when it is already there (one that an
// upgrade's uninstall kept). False when it is not there or cannot be written.
bool RefreshUninstallEntry(HKEY root, const std::wstring& installFolder);

// Deletes the entry under root, unless its InstallLocation names another
// folder than installFolder (a warning then). A missing entry counts as
// deleted and is not logged; otherwise logs one line (a failure as a
// warning). True on success.
bool DeleteUninstallEntry(HKEY root, const std::wstring& installFolder);
