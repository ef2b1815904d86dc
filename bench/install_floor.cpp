// The file-system floor of the install bench: only the renames and deletions of
// a payload tree, in a small process of its own that times its work itself, so
// that Wine's process start is not in the figure while the work runs in a fresh
// process, as an uninstaller's does. (The same deletion loop runs about a
// quarter faster in a process that has been running for a while.)
// Prints the seconds the work took; exit code 0 when it was complete.
// Usage: install_floor.exe move <release folder> <install folder>
//        install_floor.exe delete <install folder>

#include <windows.h>

#include <cstdio>
#include <string>

#include "bench_files.h"

namespace {

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Every file, then every folder, depth first.
void DeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (IsDotEntry(entry.cFileName)) continue;
            const std::wstring path = folder + L"\\" + entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// The top-level entries renamed into the install folder, as the install moves a
// release folder without a manifest.
bool MoveContents(const std::wstring& source, const std::wstring& destination) {
    CreateDirectoryW(destination.c_str(), nullptr);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((source + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        if (IsDotEntry(entry.cFileName)) continue;
        ok = MoveFileExW((source + L"\\" + entry.cFileName).c_str(),
                         (destination + L"\\" + entry.cFileName).c_str(),
                         MOVEFILE_REPLACE_EXISTING) &&
             ok;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return ok && RemoveDirectoryW(source.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 2 ? argv[1] : L"";
    bool complete = false;
    double seconds = 0;
    if (mode == L"move" && argc > 3) {
        seconds = Seconds([&] { complete = MoveContents(argv[2], argv[3]); });
    } else if (mode == L"delete") {
        seconds = Seconds([&] { DeleteTree(argv[2]); });
        complete = GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES;
    } else {
        std::printf("usage: install_floor.exe move <from> <to> | delete <folder>\n");
        return 2;
    }
    std::printf("%.6f\n", seconds);
    return complete ? 0 : 1;
}
