#pragma once
// Whole-folder operations on Windows paths (backslash separators). None of them
// logs, except DeleteFolderTree: the robust deletion it uses logs, and so does
// a folder of its tree that cannot be listed. Each returns false at the first
// failure (DeleteFolderTree goes on with the rest of the tree first) and
// leaves in place what it had already done.
//
// Listings examine every entry the system returns except "." and "..", in the
// system's order; a listing that ends with an error other than
// ERROR_NO_MORE_FILES counts as a failure.

#include <functional>
#include <string>
#include <vector>

// The paths (folder + "\\" + name) of the files directly in folder: neither
// sub-folders nor links. Empty when folder cannot be listed.
std::vector<std::wstring> ListFolderFiles(const std::wstring& folder);

// DeleteFileRobust for a file that may be read-only: the mark goes first (and
// comes back to the file's other names, when it has hard links). A folder or
// a link under the name goes to DeleteFileRobust as it is, which tells it.
void DeleteFileReadOnlyToo(const std::wstring& path);

// The same with a plain DeleteFileW, nothing moved aside or logged: true when
// the name went; otherwise GetLastError tells why.
bool DeleteFilePlainlyReadOnlyToo(const std::wstring& path);

// Moves every entry of source (files and whole sub-folders) into destination
// with MOVEFILE_REPLACE_EXISTING: a file of the same name there is replaced; a
// sub-folder whose name is a folder there too (not a link) has its entries
// moved into that folder the same way and then goes; any other clash fails,
// and so does a destination on another volume. True when every entry was moved or there was
// nothing to do (null or empty source, empty destination); false when the
// source cannot be listed or at the first entry that cannot be moved.
bool MoveFolderContents(const wchar_t* source, const wchar_t* destination);

// Moves the entries of the folder source into the folder destination, which
// is already there (one left behind, a file in it in use), as
// MoveFolderContents does, then removes source. Only when both are plain
// folders (no links, which would lead elsewhere) and every entry can go: a
// file there of the same name can be replaced (not read-only, not held
// against deletion), a folder there of the same name can take the entries in
// turn; otherwise nothing moves. True when it was done.
bool MergeFolderInto(const std::wstring& source, const std::wstring& destination);

// Creates every folder of path up to its last backslash, from the first one
// after the root (drive or share) on; the text after the last backslash is
// never created, so "D:\X\Y\" creates Y and "D:\X\Y" does not. Existing
// folders count as created. True for a null or empty path or a root alone;
// false at the first folder that cannot be created.
bool CreatePathFolders(const wchar_t* path);

// Copies the tree at source into destination, which must not exist yet (only
// its last level is created). Files are copied without overwriting; links
// (junctions, symbolic links) below source are left out, not followed. True when
// the whole tree was copied or there was nothing to do (null or empty
// argument); false when the source cannot be listed, the destination exists
// or cannot be created, the destination is the source or lies inside it, or
// at the first entry that cannot be copied (what was copied stays).
bool CopyFolderTree(const wchar_t* source, const wchar_t* destination);

// Deletes, in folder and below it, the files that isOwn answers true for
// (given each file's path; read-only ones after clearing that attribute, which
// a file with other names gets back under them),
// then every folder below it that held such a file (in it or deeper) and is
// left empty, and folder itself when left empty: what is not the caller's
// stays, and so do the folders that hold it and the empty folders that never
// held anything of the caller's (a user's). Links (junctions,
// symbolic links) are never entered or removed. True when folder is gone
// afterwards; false when it stays, cannot be listed (missing included) or is
// itself a link. Nothing is logged.
// A folder keep answers true for (one of the user's shell folders) is entered
// but never removed.
bool PruneFolderTree(const wchar_t* folder, const std::function<bool(const std::wstring&)>& isOwn,
                     const std::function<bool(const std::wstring&)>& keep = nullptr);

// Deletes the tree at folder: files with DeleteFileRobust (read-only ones
// after clearing that attribute, which a file with other names, hard links
// outside the tree, gets back under them; their results are not looked at), sub-folders
// depth first, then the folder itself. Links (junctions, symbolic links) are
// never entered: RemoveLinkRobust removes the link and leaves its target; a
// folder that is itself a link gives RemoveLinkRobust's result. Returns
// RemoveFolderRobust(folder) after the contents were handled; false, with the
// folder left, when it cannot be listed (a missing folder included), its
// listing fails or a sub-folder's tree fails. A sub-folder that fails does
// not stop the rest of the tree. A folder that exists but cannot be listed,
// or whose listing fails, is logged with the system error (flags 1, module 0,
// code 105: "Failed to list folder"); a missing one is not. A null or empty
// folder: true, nothing done.
bool DeleteFolderTree(const wchar_t* folder);
