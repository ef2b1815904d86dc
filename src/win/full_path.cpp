/*
 * Turns Windows paths into absolute, comparable and reachable forms. FullPathName grows its buffer
 * to whatever GetFullPathNameW needs. PlainFullPath builds on it: it takes off a device prefix and
 * trailing separators. ComparableFolderPath and ResolvedFolderPath pass that result through a
 * long-name lookup or through the opened folder's final path, then through PlainFullPath again, so
 * both end in the same shape. The comparison, volume and piece functions expect that shape, while
 * LongPathForm, ExactLongPathForm and ExtendedLengthPath make the "\\?\" forms that file calls are
 * given.
 */
#include "win/full_path.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Only the two-character form counts: PlainFullPath adds a backslash to a bare "C:", since
// GetFullPathNameW reads a bare drive as that drive's current folder.
bool IsBareDrive(const std::wstring& path) {
    return path.size() == 2 && path[1] == L':';
}

// Ordinal comparison with case ignored: no locale rules apply, so the result does not depend on
// the user's language.
bool EqualsIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
           CSTR_EQUAL;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The drive or share path behind a device prefix: "\\?\", "\\.\" and "\??\"
// (either slash) before "X:" or "UNC\server\share". Each reaches the file
// system's own folder, so each names the folder of the plain form. Other
// device paths (volume names, GLOBALROOT) are left as they are.
std::wstring WithoutDevicePrefix(const std::wstring& path) {
    const bool device = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
                        ((IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
                         (path[1] == L'?' && path[2] == L'?'));
    if (!device) return path;
    const std::wstring rest = path.substr(4);
    if (rest.size() >= 2 && iswalpha(rest[0]) && rest[1] == L':' &&
        (rest.size() == 2 || IsSeparator(rest[2]))) {
        return rest;
    }
    // Rest "UNC\srv\share" becomes "\\srv\share"; "UNC" alone or "UNC\" (rest not longer than
    // four) keeps the whole prefixed path.
    if (rest.size() > 4 && EqualsIgnoringCase(rest.c_str(), 3, L"UNC", 3) && IsSeparator(rest[3])) {
        return L"\\\\" + rest.substr(4);
    }
    return path;
}

}  // namespace

bool IsDeviceFileName(std::wstring_view piece) {
    // Only the part before the first dot counts, and its trailing blanks are dropped: "COM1 .log"
    // gives base "COM1".
    std::wstring_view base = piece.substr(0, piece.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    const auto same = [&](std::wstring_view part, std::wstring_view name) {
        return EqualsIgnoringCase(part.data(), part.size(), name.data(), name.size());
    };
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (same(base, device)) return true;
    }
    // A port name is three letters and one digit, 0 to 9 or a superscript one, two or three, so a
    // five-character "LPT10" is no device.
    if (base.size() != 4) return false;
    const bool port = same(base.substr(0, 3), L"COM") || same(base.substr(0, 3), L"LPT");
    const wchar_t number = base[3];
    return port && ((number >= L'0' && number <= L'9') || number == L'\u00B9' ||
                    number == L'\u00B2' || number == L'\u00B3');
}

std::wstring FullPathName(const std::wstring& path) {
    if (path.empty()) return {};
    // Starts at MAX_PATH characters, so most paths need one call.
    std::wstring full(MAX_PATH, L'\0');
    // The answer can grow between calls when the current folder changes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Returns the length without the NUL on success, or the size needed with the NUL when the
        // buffer is short: a 300-character answer in a 260 buffer returns 301, the buffer grows to
        // 301, and the next call returns 300.
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
    // Three short answers in a row give empty.
    return {};
}

bool IsAbsolutePath(const std::wstring& path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // Only drive-absolute and doubled-separator forms count; "\x", the root of the current drive,
    // is relative here.
    const bool driveAbsolute =
        path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && separator(path[2]);
    // The size must be above 2, so "\\" alone is not absolute.
    const bool network = path.size() > 2 && separator(path[0]) && separator(path[1]);
    return driveAbsolute || network;
}

std::wstring PlainFullPath(const std::wstring& folder) {
    // "\\?\" only turns off the system's clean-up and "\\.\" or "\??\" only
    // name the device namespace; the folder is the one without them.
    const std::wstring path = WithoutDevicePrefix(folder);
    std::wstring full = FullPathName(IsBareDrive(path) ? path + L"\\" : path);
    // Forward slashes become backslashes, so comparisons and FolderPathPieces, which split on
    // backslash only, see one separator.
    for (wchar_t& c : full) {
        if (c == L'/') c = L'\\';
    }
    // "C:\dir\" becomes "C:\dir" and "\\srv\share\" becomes "\\srv\share", while a three-character
    // drive root keeps its backslash.
    while (full.size() > 1 && full.back() == L'\\' && !(full.size() == 3 && full[1] == L':')) {
        full.pop_back();
    }
    return full;
}

std::wstring ComparableFolderPath(const std::wstring& folder) {
    const std::wstring full = PlainFullPath(folder);
    if (full.empty()) return {};
    // Room for the full path plus MAX_PATH. An answer that needs more, or a failure such as a
    // folder that does not exist, keeps the plain full path with any 8.3 aliases still in it.
    std::wstring longForm(full.size() + MAX_PATH, L'\0');
    const DWORD length =
        GetLongPathNameW(full.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (length == 0 || length >= longForm.size()) return full;
    longForm.resize(length);
    // Passed through PlainFullPath again, so the long form has the same separators and trailing
    // shape as the short one.
    return PlainFullPath(longForm);
}

std::wstring ResolvedFolderPath(const std::wstring& folder) {
    const std::wstring full = PlainFullPath(folder);
    if (full.empty()) return {};
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder; only attributes are asked for and
    // every sharing mode is granted, so others' use of the folder does not block the open.
    HANDLE handle = CreateFileW(ExtendedLengthPath(full).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::wstring resolved(full.size() + MAX_PATH, L'\0');
    // With a short buffer the call returns the size needed including the NUL, hence one more try
    // at that size. The answer starts with "\\?\", which PlainFullPath strips: "\\?\C:\Real"
    // becomes "C:\Real".
    DWORD length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                             static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
    if (length >= resolved.size()) {
        resolved.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, resolved.data(),
                                           static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
    }
    // The handle is closed before either result is checked, so every return path has released it.
    CloseHandle(handle);
    if (length == 0 || length >= resolved.size()) return {};
    resolved.resize(length);
    return PlainFullPath(resolved);
}

std::vector<std::wstring> FolderPathPieces(const std::wstring& plain) {
    size_t root = 0;
    // A drive root "C:\" or a share root: "\\srv\share\a" gives root "\\srv\share" (up to the
    // separator after the share), and "\\srv" alone is all root.
    if (plain.size() >= 3 && plain[1] == L':' && plain[2] == L'\\') {
        root = 3;
    } else if (plain.starts_with(L"\\\\")) {
        const size_t server = plain.find(L'\\', 2);
        const size_t share = server == std::wstring::npos ? server : plain.find(L'\\', server + 1);
        root = share == std::wstring::npos ? plain.size() : share;
    } else {
        return {};
    }
    std::vector<std::wstring> pieces{plain.substr(0, root)};
    size_t start = root;
    while (start < plain.size()) {
        size_t end = plain.find(L'\\', start);
        if (end == std::wstring::npos) end = plain.size();
        // Empty pieces from doubled or trailing separators are skipped.
        if (end > start) pieces.push_back(plain.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool IsSameOrInsideFolder(const std::wstring& inner, const std::wstring& outer) {
    return IsSameOrInsideComparable(ComparableFolderPath(inner), ComparableFolderPath(outer));
}

bool IsSameOrInsideComparable(const std::wstring& in, const std::wstring& out) {
    // A shorter in cannot lie inside out.
    if (in.empty() || out.empty() || in.size() < out.size()) return false;
    if (!EqualsIgnoringCase(in.c_str(), out.size(), out.c_str(), out.size())) return false;
    // The prefix must end at a piece boundary: out "C:\a" holds "C:\a\b" but not "C:\ab", while a
    // root out such as "C:\" ends in a backslash and holds every path on the drive.
    return in.size() == out.size() || out.back() == L'\\' || in[out.size()] == L'\\';
}

bool IsSameFolder(const std::wstring& a, const std::wstring& b) {
    return IsSameFolderComparable(ComparableFolderPath(a), ComparableFolderPath(b));
}

bool IsSameFolderComparable(const std::wstring& a, const std::wstring& b) {
    // An empty a never matches, even an empty b, so two paths that both failed to resolve are not
    // the same folder.
    return !a.empty() && EqualsIgnoringCase(a.c_str(), a.size(), b.c_str(), b.size());
}

std::wstring ReachablePath(const std::wstring& path) {
    // The exact form is used only when a piece needs it and the path can take it; otherwise the
    // length-based choice applies.
    if (HasPieceThatOnlyTheLongFormReaches(path)) {
        std::wstring exact = ExactLongPathForm(path);
        if (!exact.empty()) return exact;
    }
    return ExtendedLengthPath(path);
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(ExtendedLengthPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileExistsAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(ExtendedLengthPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring VolumeRootOf(const std::wstring& path) {
    const std::wstring full = ComparableFolderPath(path);
    if (full.empty()) return {};
    // Room for the path, a trailing backslash and the terminating NUL.
    std::wstring root(full.size() + 2, L'\0');
    if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return {};
    }
    // Trimmed at the first NUL, since the answer is usually shorter than the buffer.
    root.resize(wcslen(root.c_str()));
    // Every root ends in a backslash, the form GetVolumeNameForVolumeMountPointW takes in
    // IsOnSameVolume.
    if (!root.empty() && root.back() != L'\\') root += L'\\';
    return root;
}

bool IsVolumeRoot(const std::wstring& folder) {
    const std::wstring full = ComparableFolderPath(folder);
    if (full.empty()) return false;
    // Drive roots and share roots are told by form alone; only other folders ask the system
    // whether a volume is mounted there.
    if (full.size() == 3 && full[1] == L':') return true;
    // "\\server\share" has no separator after the share name.
    if (full.starts_with(L"\\\\")) {
        const size_t share = full.find(L'\\', 2);
        if (share != std::wstring::npos && full.find(L'\\', share + 1) == std::wstring::npos) {
            return true;
        }
    }
    const std::wstring root = VolumeRootOf(full);
    return !root.empty() && IsSameFolder(root, full);
}

bool IsOnSameVolume(const std::wstring& a, const std::wstring& b) {
    const std::wstring first = VolumeRootOf(a);
    const std::wstring second = VolumeRootOf(b);
    if (first.empty() || second.empty()) return false;
    // Equal roots are settled without the volume-name calls.
    if (IsSameFolder(first, second)) return true;
    // Two roots can name one volume (a drive letter and a mounted folder).
    wchar_t firstName[MAX_PATH] = {};
    wchar_t secondName[MAX_PATH] = {};
    // Each root's volume name is compared without regard to case; a root whose name cannot be had
    // gives false.
    return GetVolumeNameForVolumeMountPointW(first.c_str(), firstName, MAX_PATH) &&
           GetVolumeNameForVolumeMountPointW(second.c_str(), secondName, MAX_PATH) &&
           _wcsicmp(firstName, secondName) == 0;
}

std::wstring LongPathForm(const std::wstring& path) {
    constexpr wchar_t kPrefix[] = L"\\\\?\\";
    // A path already behind "\\?\" is returned untouched, so the prefix is never doubled.
    if (path.starts_with(kPrefix)) return path;
    std::wstring full = FullPathName(path);
    // When the system cannot form the full path, the given one is prefixed as it stands.
    if (full.empty()) full = path;
    // "\\.\" names the same device namespace; "\\?\" only skips the clean-up
    // that FullPathName has done.
    if (full.starts_with(L"\\\\.\\")) return kPrefix + full.substr(4);
    // "\\srv\share\x" becomes "\\?\UNC\srv\share\x".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return kPrefix + full;
}

namespace {

// Calls piece(text) for each piece between separators, the empty ones too;
// stops and gives false as soon as one call does.
template <typename PieceCheck>
bool EveryPiece(std::wstring_view path, PieceCheck piece) {
    // A path without separators is one piece; "a" followed by two separators gives the pieces "a",
    // "" and "".
    for (size_t start = 0;;) {
        const size_t end = path.find(L'\\', start);
        if (!piece(path.substr(start, end == std::wstring_view::npos ? end : end - start))) {
            return false;
        }
        if (end == std::wstring_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

bool HasPieceThatOnlyTheLongFormReaches(const std::wstring& path) {
    // Empty, "." and ".." pieces pass, since the system's clean-up handles them; any other piece
    // fails when it ends in a dot or a blank or is a device name, so "C:\x\name." fails on
    // "name.".
    return !EveryPiece(path, [](std::wstring_view piece) {
        return piece.empty() || piece == L"." || piece == L".." ||
               (piece.back() != L'.' && piece.back() != L' ' && !IsDeviceFileName(piece));
    });
}

std::wstring ExactLongPathForm(const std::wstring& path) {
    constexpr wchar_t kPrefix[] = L"\\\\?\\";
    std::wstring root;
    std::wstring_view rest;
    if (path.starts_with(kPrefix)) return path;
    // Only a drive path with its backslash or a share path gets a root; anything else has no exact
    // form.
    if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\') {
        root = kPrefix + path.substr(0, 3);
        rest = std::wstring_view(path).substr(3);
    } else if (path.size() > 2 && path.starts_with(L"\\\\") && path[2] != L'?' && path[2] != L'.') {
        root = L"\\\\?\\UNC\\";
        rest = std::wstring_view(path).substr(2);
    } else {
        return {};
    }
    // Behind "\\?\" a "/" is not read as a separator, so such a path gets no exact form.
    if (path.find(L'/') != std::wstring::npos) return {};
    std::wstring exact = root;
    // Pieces are appended with one backslash each: "C:\dir." followed by two separators and "x"
    // gives "\\?\C:\dir.\x"; the first piece needs no backslash because the root already ends in
    // one.
    const bool plain = EveryPiece(rest, [&](std::wstring_view piece) {
        if (piece == L"." || piece == L"..") return false;
        if (piece.empty()) return true;
        if (exact.back() != L'\\') exact += L'\\';
        exact += piece;
        return true;
    });
    return plain ? exact : std::wstring();
}

std::wstring ExtendedLengthPath(const std::wstring& path) {
    // CreateDirectoryW stops 12 characters short of MAX_PATH (room for an 8.3
    // name), so every call gets the long form from there on.
    constexpr size_t kPlainLimit = MAX_PATH - 12;
    return path.size() < kPlainLimit ? path : LongPathForm(path);
}

// Only the first variable that is set and not empty is checked; when none is, GetTempPathW is
// asked without that check.
std::wstring TemporaryFolderPath(unsigned long maxChars) {
    for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
        const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
        // Unset or empty: GetTempPathW goes on to the next one.
        if (needed <= 1) continue;
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
        // A value that grew or vanished between the two calls gives empty.
        if (length == 0 || length >= needed) return {};
        value.resize(length);
        if (!IsAbsolutePath(value)) return {};
        break;
    }
    std::wstring folder(maxChars, L'\0');
    const DWORD length = GetTempPathW(maxChars, folder.data());
    // On success the length excludes the NUL and is below maxChars; a length at or above maxChars
    // is the size needed, and gives empty.
    if (length == 0 || length >= maxChars) return {};
    folder.resize(length);
    return folder;
}
