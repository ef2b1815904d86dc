#pragma once
// The running uninstaller cannot delete its own file: the robust deletion
// moves it aside and asks for its deletion at the next restart, which a
// standard user may not do. Instead a copy of the uninstaller, started from a
// temporary file that goes when the copy ends (opened for deletion on close,
// the handle passed on to the copy), waits for the uninstall to end and then
// deletes the uninstaller's file where it was left: under its own name, or
// moved aside in the temporary folder (as a "tpd*.tmp" file, or inside such a
// folder). The file is recognised by its identity (volume and file index), so
// that no other file of the same name is touched.

#include <string>

#include "win/handles.h"

struct OwnFileRemoval {
    UniqueFileHandle helper;     // the copy, opened for deletion on close
    UniqueHandle release;        // set once the uninstall lets go of its file
    bool started = false;        // the copy runs and waits for release
    std::wstring helperPath;
    std::wstring ownPath;        // the running uninstaller's file
    std::wstring tempFolder;     // where the deletion moves files aside
    std::wstring installFolder;  // removed by the helper when it is then empty; empty: kept
    DWORD volume = 0;
    ULONGLONG fileIndex = 0;
    std::wstring movedTo;        // the placeholder the running file was moved to; empty: not moved
};

// At the process's start: notes the identity of this program's file, by which
// StartOwnFileRemoval finds it later even when another uninstall has moved it
// aside in the meantime.
void NoteOwnFileIdentity();

// When the running uninstaller lies in installFolder: takes the file's
// identity (the one noted at the start, when it was), makes the copy in the temporary folder (in the folder above
// installFolder when the temporary folder cannot take it) and starts it at
// once, so that its start overlaps the uninstall's own work. The copy waits:
// it deletes nothing before ReleaseOwnFileRemoval and this process's end, and
// an uninstall that ends before the release (killed in the middle, say) keeps
// its uninstaller. removeEmptiedFolder: the copy also removes installFolder
// when the uninstaller's file was all it still held (an upgrade's install
// fills it again). Does nothing for an uninstaller elsewhere, whose file is
// not the install's. Logs an error (flags 1, module 0, code 105) when the copy
// cannot be started; a removal that could not be prepared is simply not
// started.
OwnFileRemoval StartOwnFileRemoval(const std::wstring& installFolder, bool removeEmptiedFolder);

// Right before the install folder is deleted: the running file is moved out of
// it to a placeholder of the temporary folder, where the volume allows, so
// that the deletion does not meet it. Nothing is logged.
void MoveOwnFileAside(OwnFileRemoval& removal);

// At the end of the uninstall: the copy may delete the uninstaller's file once
// this process has ended. Without a running copy, a file moved aside is
// entered for deletion at the next restart, as the robust deletion would
// have left it.
void ReleaseOwnFileRemoval(OwnFileRemoval& removal);

// In the copy: true when this process was started as the removal helper, after
// it has done its work; the process then ends without doing anything else.
// False in every other process, and when the instructions are not those of the
// uninstaller that started this process (the variable set by someone else, a
// handle that names this process or another than its parent): the variable is
// then cleared and the run goes on as any other.
bool RunOwnFileRemovalWhenAsked();
