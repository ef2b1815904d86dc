#pragma once
// The folders that belong to the user and the system rather than to any
// program: no removal or move of the installer may take one of them away.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// The user's and the machine's shell folders as the shell and the process
// environment report them: the profile and the profiles folder, roaming and
// local application data, desktop, documents, downloads, pictures, music,
// videos, favorites, links, saved games, contacts, searches, 3D objects,
// OneDrive, camera roll, screenshots, templates, SendTo, recent items, Start
// menu, Programs, Startup (with their common variants), the user's own
// programs folder, the temporary folder, Windows, System, Fonts, Program Files
// (with Common Files) and ProgramData. Plain full paths
// (PlainFullPath: short names not yet resolved), each once; a folder that
// cannot be had is left out, so the list may be short but never holds an
// empty entry. Without withTemporaryFolder the temporary folder (TEMP, TMP and
// GetTempPathW) is left out, for judging whether that folder is one of the
// others.
std::vector<std::wstring> UserShellFolders(bool withTemporaryFolder = true);

// While an object of this class lives, UserShellFolders gives the lists it
// took when first asked instead of asking the shell again (some forty
// queries): for one run of the installer, in which the folders do not change.
// A second object while one lives changes nothing.
class ShellFolderSnapshot {
  public:
    ShellFolderSnapshot();
    ~ShellFolderSnapshot();
    ShellFolderSnapshot(const ShellFolderSnapshot&) = delete;
    ShellFolderSnapshot& operator=(const ShellFolderSnapshot&) = delete;

  private:
    bool nested_ = false;
};

// True when folder is one of UserShellFolders() or holds one of them below it
// (a drive root, the profile's parent, ...). Paths are compared in full form
// without regard to letter case or a trailing separator. An empty folder
// counts as holding one: nothing may be done to it.
bool IsShellFolderOrAncestor(const std::wstring& folder);
// IsShellFolderOrAncestor, and also true when a shell folder reached through
// a folder link or a drive alias (on its path or on folder's) lies in folder:
// for a folder about to be deleted or removed. False for a folder that
// cannot be opened (a missing one).
bool IsOrHoldsAShellFolder(const std::wstring& folder);
// True when folder is one of the shell folders itself, compared as above.
bool IsAShellFolder(const std::wstring& folder);
// The same against a list taken once from UserShellFolders().
bool IsShellFolderOrAncestor(const std::wstring& folder,
                             const std::vector<std::wstring>& shellFolders);

// The user's shell folders (UserShellFolders and every other folder the
// shell's known-folder list names) and every folder above one, each known by
// its identity: its volume's serial number and its file index. A folder is
// found whatever path reaches it: through a folder link or a drive alias on
// the way, by a short name. Taken once, asked for many folders.
class ShellFolderIdentities {
  public:
    ShellFolderIdentities();
    // True when folder opens as one of them; false when it cannot be opened.
    bool Contains(const std::wstring& folder) const;

  private:
    std::vector<std::pair<DWORD, ULONGLONG>> identities_;
};
