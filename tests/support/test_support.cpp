/*
 * Helpers for integration tests: temp folders and registry sandboxes that remove themselves, byte
 * and UTF-16 file access, UTF-8 conversion, child processes with an edited environment, folder
 * links, tree listing, shell link reading and a read-only registry key. TempFolder and
 * RegistrySandbox get unique names from UniqueName's shared counter. RemoveTree and ListTree turn
 * drive paths into "\\?\" form so long paths work. Removal never enters reparse points. Under
 * Wine, link creation and removal run a Linux tool and poll file attributes until the change
 * shows.
 */
#include "support/test_support.h"

#include <aclapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "win/handles.h"

namespace testing_support {

// Folder of the running executable without its trailing backslash. If the path has no backslash,
// substr with npos returns it whole.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, ARRAYSIZE(path));
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L'\\'));
}

namespace {

// Atomic, so calls from several threads still get distinct numbers.
std::atomic<unsigned> g_uniqueCounter{0};

// For example, prefix "t", process id 1234, tick count 98765432 and a first call give
// "t1234-65432-1". The modulo keeps at most five tick digits.
std::wstring UniqueName(const wchar_t* prefix) {
    return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(++g_uniqueCounter);
}

}  // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    // GetTempPathW's result ends in a backslash, so the unique name is appended directly.
    GetTempPathW(ARRAYSIZE(temp), temp);
    path_ = std::wstring(temp) + UniqueName(L"t");
    std::filesystem::create_directories(path_);
}

// Deletes the whole tree, read-only files included; links inside are removed without being
// followed.
TempFolder::~TempFolder() {
    RemoveTree(path_);
}

// Joins with exactly one backslash; `relative` is used as given.
std::wstring TempFolder::operator/(const std::wstring& relative) const {
    return path_ + L"\\" + relative;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // False both for a missing path and for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing read, write and delete lets this read a file that another handle still holds open
    // for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives an empty string, the same as an empty file.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    // Reads in 64 KB chunks until ReadFile fails or reports zero bytes at end of file.
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    const std::filesystem::path target(path);
    // Parent folders are created first. CREATE_ALWAYS truncates an existing file, and any failure
    // returns silently.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

namespace {

// Any reparse point counts, symbolic links and junctions alike.
bool IsLinkAttributes(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a tree given in its "\\?\" form without entering links: a link is
// removed as itself (RemoveFolderLink), whatever it points at stays.
void RemoveTreeInLongForm(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // Tested before the directory bit, because a folder link also has
            // FILE_ATTRIBUTE_DIRECTORY and descending into it would delete its target's contents.
            if (IsLinkAttributes(entry.dwFileAttributes)) {
                RemoveFolderLink(child);
            } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTreeInLongForm(child);
            } else {
                // Clearing read-only first, since DeleteFileW fails on read-only files.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    // Clears the folder's own read-only mark. RemoveDirectoryW succeeds only once every entry is
    // gone.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryW(path.c_str());
}

}  // namespace

// Trailing backslashes are trimmed down to three characters so "C:\" survives. For example,
// "C:\tmp\t1\" becomes "\\?\C:\tmp\t1". Paths without a drive letter keep their form.
void RemoveTree(const std::wstring& path) {
    if (path.empty()) return;
    std::wstring base = path;
    while (base.size() > 3 && base.back() == L'\\') base.pop_back();
    if (base.size() >= 2 && base[1] == L':') base = L"\\\\?\\" + base;
    // A root that is itself a link is removed as a link, and its target stays.
    if (IsLinkAttributes(GetFileAttributesW(base.c_str()))) {
        RemoveFolderLink(base);
        return;
    }
    RemoveTreeInLongForm(base);
}

std::wstring ReadUtf16File(const std::wstring& path) {
    const std::string bytes = ReadFileBytes(path);
    // Two bytes make one character in the host's byte order; an odd trailing byte is dropped.
    std::wstring text(bytes.size() / 2, L'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);
    if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);
    return text;
}

std::string ToUtf8(const std::wstring& text) {
    // Empty input returns early, so neither conversion is asked to size zero characters.
    if (text.empty()) return {};
    // The first call only measures; the second fills a string of that size. Explicit lengths mean
    // no terminating null is counted.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                        nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int chars =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
    return out;
}

// Creates a uniquely named key under HKCU\Software\InstallerTests and redirects this process's
// HKEY_CURRENT_USER to it, so writes made by the code under test land in the sandbox.
RegistrySandbox::RegistrySandbox() {
    path_ = L"Software\\InstallerTests\\" + UniqueName(L"s");
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, key_);
}

RegistrySandbox::~RegistrySandbox() {
    // The override is undone first, so that RegDeleteTreeW resolves HKEY_CURRENT_USER to the real
    // hive where the sandbox key lives.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
}

namespace {

// The current environment with the changes applied, as a CreateProcessW block.
std::wstring BuildEnvironment(const EnvironmentChanges& changes) {
    // Windows keeps environment names case-insensitive; sort them that way.
    struct NoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> variables;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated "name=value" strings ended by an empty string.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        // The search starts at index 1, so entries whose name begins with '=' keep that character
        // in their name.
        const size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        // An empty optional removes the variable; a value sets or replaces it, whatever its case.
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::wstring result;
    // Map order gives the sorted block that CreateProcessW expects, closed by a second terminating
    // NUL.
    for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
    result += L'\0';
    return result;
}

}  // namespace

// A child still running at destruction is killed, so no test leaves processes behind.
ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        if (IsRunning()) Terminate();
        CloseHandle(process_);
    }
}

// The moved-from object holds a null handle, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), id_(other.id_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // An owned handle is closed without terminating its process.
        if (process_ != nullptr) CloseHandle(process_);
        process_ = std::exchange(other.process_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

bool ChildProcess::Start(const std::wstring& commandLine, const EnvironmentChanges& environment,
                         const std::wstring& workingFolder, const std::wstring& stdoutFile) {
    // CreateProcessW may write into the command-line buffer, so it gets a mutable copy.
    std::wstring mutableLine = commandLine;
    std::wstring env = BuildEnvironment(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!stdoutFile.empty()) {
        // The output handle is inheritable, and handle inheritance is requested only when it
        // opened, so the child writes both stdout and stderr to the file.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        output = CreateFileW(stdoutFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info{};
    const BOOL started =
        CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr,
                       output != INVALID_HANDLE_VALUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                       workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info);
    // The child holds its own inherited copy, so the parent's copy can close at once.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!started) return false;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    return true;
}

// Returns nullopt when there is no process or when the wait does not see it end in time; otherwise
// returns the exit code.
std::optional<DWORD> ChildProcess::Wait(DWORD timeoutMs) {
    if (process_ == nullptr) return std::nullopt;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

bool ChildProcess::IsRunning() const {
    // A zero-timeout wait returns WAIT_TIMEOUT only while the process has not ended.
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void ChildProcess::Terminate() {
    if (process_ != nullptr) {
        // Ends the process with exit code 1, then waits up to 5 s for it to be gone.
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
}

std::optional<DWORD> RunProgram(const std::wstring& commandLine,
                                const EnvironmentChanges& environment, DWORD timeoutMs,
                                const std::wstring& stdoutFile) {
    ChildProcess child;
    // If the program outlives the timeout, nullopt is returned and the child's destructor
    // terminates it.
    if (!child.Start(commandLine, environment, L"", stdoutFile)) return std::nullopt;
    return child.Wait(timeoutMs);
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

namespace {

using UnixFileName = char*(CDECL*)(const wchar_t*);

// Wine's translation of a Windows path to the Linux one; null on Windows.
UnixFileName WineUnixFileName() {
    // Null wherever kernel32 has no such export.
    return reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Runs a Linux tool under Wine on the Linux names of the given paths and waits
// until done() holds (a Linux program's process gives no exit code here).
template <typename Done>
bool RunOnLinuxNames(const wchar_t* tool, const std::vector<std::wstring>& paths, Done done) {
    const UnixFileName unixName = WineUnixFileName();
    std::wstring command = std::wstring(L"\\\\?\\unix\\bin\\") + tool;
    for (const std::wstring& path : paths) {
        // Both callers reach this only after WineUnixFileName returned non-null.
        char* name = unixName(path.c_str());
        if (name == nullptr) return false;
        command += L" " + Quoted(FromUtf8(name));
        HeapFree(GetProcessHeap(), 0, name);
    }
    ChildProcess process;  // kept until done
    // True only if the tool started and WaitUntil reports that done() came to hold.
    return process.Start(command) && WaitUntil(done);
}

}  // namespace

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    // On Windows this is a directory symbolic link. Under Wine, "ln -s target link" is run and
    // then polled until the link shows as a reparse point.
    if (WineUnixFileName() == nullptr) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) !=
               FALSE;
    }
    return RunOnLinuxNames(L"ln -s", {target, link},
                           [&] { return IsLinkAttributes(GetFileAttributesW(link.c_str())); });
}

void RemoveFolderLink(const std::wstring& link) {
    if (WineUnixFileName() == nullptr) {
        // A folder link is removed with RemoveDirectoryW; if that fails, DeleteFileW is tried as
        // for a file link.
        if (!RemoveDirectoryW(link.c_str())) DeleteFileW(link.c_str());
        return;
    }
    // Wine's own calls would reach the link's target.
    RunOnLinuxNames(L"rm -f", {link}, [&] {
        // Waits until the link is gone and the failing lookup was not a sharing violation.
        return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES &&
               GetLastError() != ERROR_SHARING_VIOLATION;
    });
}

namespace {

void ListInto(const std::wstring& root, const std::wstring& relative,
              std::vector<std::wstring>& items) {
    WIN32_FIND_DATAW found{};
    // `relative` is empty or ends in a backslash, so the pattern is always root\sub\*.
    UniqueFindHandle find(FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &found));
    if (!find) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Folders are listed with a trailing backslash before their contents.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            items.push_back(relative + name + L"\\");
            ListInto(root, relative + name + L"\\", items);
        } else {
            items.push_back(relative + name);
        }
    } while (FindNextFileW(find.Get(), &found));
}

}  // namespace

// For a root holding a.txt and a folder b with c.txt, returns "a.txt", "b\", "b\c.txt" as relative
// paths in sorted order.
std::vector<std::wstring> ListTree(const std::wstring& root) {
    std::wstring base = root;
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    if (base.size() >= 2 && base[1] == L':') base = L"\\\\?\\" + base;
    std::vector<std::wstring> items;
    ListInto(base, L"", items);
    std::sort(items.begin(), items.end());
    return items;
}

// Fields stay at their defaults when a step fails; `loaded` keeps Load's own result.
LinkContents ReadLink(const std::wstring& linkFile) {
    LinkContents contents;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.PutVoid()))) {
        return contents;
    }
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.PutVoid()))) return contents;
    contents.loaded = file->Load(linkFile.c_str(), STGM_READ);
    if (FAILED(contents.loaded)) return contents;

    wchar_t text[MAX_PATH * 2] = {};
    // SLGP_RAWPATH returns the path as stored, without expanding environment strings.
    if (SUCCEEDED(link->GetPath(text, ARRAYSIZE(text), nullptr, SLGP_RAWPATH))) {
        contents.target = text;
    }
    // Each getter starts from empty text.
    text[0] = L'\0';
    if (SUCCEEDED(link->GetWorkingDirectory(text, ARRAYSIZE(text)))) contents.workingFolder = text;
    text[0] = L'\0';
    if (SUCCEEDED(link->GetArguments(text, ARRAYSIZE(text)))) contents.arguments = text;
    text[0] = L'\0';
    if (SUCCEEDED(link->GetIconLocation(text, ARRAYSIZE(text), &contents.iconIndex))) {
        contents.icon = text;
    }
    return contents;
}


// Writes a marker value, creating the key if it is missing, then cuts access to read plus
// WRITE_DAC. WRITE_DAC is kept so the destructor can restore full access.
ReadOnlyKey::ReadOnlyKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
    const wchar_t marker[] = L"kept";
    EXPECT_EQ(RegSetKeyValueW(root, path.c_str(), L"marker", REG_SZ, marker, sizeof(marker)),
              ERROR_SUCCESS);
    EXPECT_TRUE(SetAccess(KEY_READ | WRITE_DAC));
}

ReadOnlyKey::~ReadOnlyKey() {
    // Restoring full access lets later cleanup delete the key.
    SetAccess(KEY_ALL_ACCESS);
}

bool ReadOnlyKey::SetAccess(DWORD access) {
    HKEY key = nullptr;
    // WRITE_DAC alone is enough to replace the key's DACL.
    if (RegOpenKeyExW(root_, path_.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return false;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(everyone);
    BYTE aclBuffer[256];
    auto* acl = reinterpret_cast<ACL*>(aclBuffer);
    // The DACL becomes a single allow entry for Everyone, so every other entry is dropped. The
    // chain stops at the first failing step.
    const bool set = CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize) &&
                     InitializeAcl(acl, sizeof(aclBuffer), ACL_REVISION) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, access, everyone) &&
                     SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, acl, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

}  // namespace testing_support
