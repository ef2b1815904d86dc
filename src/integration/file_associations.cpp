#include "integration/file_associations.h"

#include <cwchar>

#include "integration/client_contract.h"
#include "win/handles.h"
#include "win/registry.h"

namespace {

constexpr wchar_t kClassesKey[] = L"Software\\Classes";
constexpr wchar_t kContentTypeKey[] = L"Software\\Classes\\MIME\\Database\\Content Type";
constexpr wchar_t kExtensionValue[] = L"Extension";
constexpr wchar_t kUrlProtocolValue[] = L"URL Protocol";
constexpr wchar_t kDefaultIconKey[] = L"DefaultIcon";
constexpr wchar_t kShellKey[] = L"shell";
constexpr wchar_t kShellOpenKey[] = L"shell\\open";
constexpr wchar_t kShellOpenCommandKey[] = L"shell\\open\\command";
constexpr wchar_t kOpenVerb[] = L"open";
constexpr wchar_t kIconIndexSuffix[] = L",0";
constexpr wchar_t kDocumentArgument[] = L" %1";

constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;

LSTATUS CreateKey(HKEY parent, const wchar_t* path, UniqueHkey& key) {
    return RegCreateKeyExW(parent, path, 0, nullptr, 0, kKeyAccess, nullptr, key.Put(), nullptr);
}

// A REG_SZ value with its terminating zero.
bool SetString(HKEY key, const wchar_t* valueName, const std::wstring& data) {
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          bytes) == ERROR_SUCCESS;
}

// Creates parent\subKey and sets its default value.
bool SetSubKeyDefault(HKEY parent, const wchar_t* subKey, const std::wstring& data) {
    UniqueHkey key;
    if (CreateKey(parent, subKey, key) != ERROR_SUCCESS) return false;
    return SetString(key.Get(), nullptr, data);
}

// Software\Classes\<name>, or a deeper key when name holds separators.
std::wstring ClassesPath(const wchar_t* name) {
    return std::wstring(kClassesKey) + L"\\" + name;
}

std::wstring UrlCommand(const std::wstring& exePath) {
    return L"\"" + exePath + L"\" " + kUrlSchemaWord + L" \"%1\"";
}

// True when the extension's key names a class other than the client's (or a
// default of another type): another program has taken the file type over
// since the install, and its registration is not the client's to delete.
bool ExtensionNamesAnotherClass(HKEY classes) {
    UniqueHkey key;
    if (RegOpenKeyExW(classes, kDocumentExtension, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        return false;
    }
    std::wstring data;
    const LSTATUS status = ReadStringValue(key.Get(), nullptr, data);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return true;
    return !data.empty() && _wcsicmp(data.c_str(), kDocumentClass) != 0;
}

// True when a shell command starts the client's program, from whatever
// folder: the file name of its program (up to the closing quote when it
// begins with one, else up to the first blank) is the client's.
bool StartsTheClient(const std::wstring& command) {
    const size_t begin = command.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return false;
    std::wstring program;
    if (command[begin] == L'"') {
        const size_t end = command.find(L'"', begin + 1);
        program = command.substr(begin + 1, end == std::wstring::npos ? end : end - begin - 1);
    } else {
        program = command.substr(begin, command.find_first_of(L" \t", begin) - begin);
    }
    const size_t separator = program.find_last_of(L"\\/");
    const std::wstring name =
        separator == std::wstring::npos ? program : program.substr(separator + 1);
    return CompareStringOrdinal(name.c_str(), -1, kVuClientExe, -1, TRUE) == CSTR_EQUAL;
}

// The client's MIME type: its "Extension" value goes while it names the
// client's extension, then the key when nothing else is left in it. A type
// that another program has taken over since, and the values and keys other
// programs keep there, stay. False when the key does not exist.
bool RemoveMimeType(HKEY contentTypes) {
    UniqueHkey key;
    if (RegOpenKeyExW(contentTypes, kDocumentMimeType, 0, kKeyAccess, key.Put()) != ERROR_SUCCESS) {
        return false;
    }
    std::wstring extension;
    if (ReadStringValue(key.Get(), kExtensionValue, extension) == ERROR_SUCCESS &&
        _wcsicmp(extension.c_str(), kDocumentExtension) == 0) {
        RegDeleteValueW(key.Get(), kExtensionValue);
    }
    key.Reset();
    DeleteKeyIfEmpty(contentTypes, kDocumentMimeType);
    return true;
}

// True while ".n4a" still names the client's class or the MIME type still
// names ".n4a": what ties the type to the client. Leftovers of the class tree
// without the extension's default do not.
bool FileTypeStillNamesTheClient() {
    std::wstring text;
    UniqueHkey extension;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ClassesPath(kDocumentExtension).c_str(), 0, KEY_READ,
                      extension.Put()) == ERROR_SUCCESS &&
        ReadStringValue(extension.Get(), nullptr, text) == ERROR_SUCCESS &&
        _wcsicmp(text.c_str(), kDocumentClass) == 0) {
        return true;
    }
    const std::wstring mimePath = std::wstring(kContentTypeKey) + L"\\" + kDocumentMimeType;
    UniqueHkey mime;
    return RegOpenKeyExW(HKEY_CURRENT_USER, mimePath.c_str(), 0, KEY_READ, mime.Put()) ==
               ERROR_SUCCESS &&
           ReadStringValue(mime.Get(), kExtensionValue, text) == ERROR_SUCCESS &&
           _wcsicmp(text.c_str(), kDocumentExtension) == 0;
}

}  // namespace

bool SetClassesKeyDefault(const wchar_t* keyName, const wchar_t* data) {
    if (keyName == nullptr) return false;
    const std::wstring path = ClassesPath(keyName);
    UniqueHkey key;
    if (CreateKey(HKEY_CURRENT_USER, path.c_str(), key) != ERROR_SUCCESS) return false;
    if (data == nullptr) return false;
    return SetString(key.Get(), nullptr, data);
}

bool RegisterDocumentClass(const std::wstring& exePath) {
    const std::wstring iconKey = std::wstring(kDocumentClass) + L"\\" + kDefaultIconKey;
    const std::wstring commandKey = std::wstring(kDocumentClass) + L"\\" + kShellOpenCommandKey;
    const std::wstring icon = exePath + kIconIndexSuffix;
    const std::wstring command = exePath + kDocumentArgument;
    return SetClassesKeyDefault(kDocumentClass, kDocumentClass) &&
           SetClassesKeyDefault(iconKey.c_str(), icon.c_str()) &&
           SetClassesKeyDefault(commandKey.c_str(), command.c_str()) &&
           SetClassesKeyDefault(kDocumentExtension, kDocumentClass);
}

bool RegisterFileType(const std::wstring& exePath) {
    const std::wstring mimePath = std::wstring(kContentTypeKey) + L"\\" + kDocumentMimeType;
    UniqueHkey mimeKey;
    if (CreateKey(HKEY_CURRENT_USER, mimePath.c_str(), mimeKey) != ERROR_SUCCESS) return false;
    if (!SetString(mimeKey.Get(), kExtensionValue, kDocumentExtension)) return false;
    return RegisterDocumentClass(exePath);
}

bool RegisterUrlScheme(const std::wstring& exePath) {
    UniqueHkey schemeKey;
    if (CreateKey(HKEY_CURRENT_USER, ClassesPath(kUrlScheme).c_str(), schemeKey) != ERROR_SUCCESS)
        return false;
    return SetString(schemeKey.Get(), kUrlProtocolValue, L"") &&
           SetSubKeyDefault(schemeKey.Get(), kDefaultIconKey, exePath + kIconIndexSuffix) &&
           SetSubKeyDefault(schemeKey.Get(), kShellKey, kOpenVerb) &&
           SetSubKeyDefault(schemeKey.Get(), kShellOpenKey, L"") &&
           SetSubKeyDefault(schemeKey.Get(), kShellOpenCommandKey, UrlCommand(exePath));
}

void RemoveDocumentClass() {
    UniqueHkey classes;
    if (CreateKey(HKEY_CURRENT_USER, kClassesKey, classes) != ERROR_SUCCESS) return;
    DeleteRegistryTree(classes.Get(), kDocumentClass);
    // The extension key is a shared place: other programs offer themselves
    // there for the type (OpenWithProgids), and their entries stay.
    if (!ExtensionNamesAnotherClass(classes.Get())) {
        RemoveExtensionEntries(classes.Get(), kDocumentExtension, kDocumentClass);
    }
}

bool UnregisterFileType(const std::wstring& /*exePath*/) {
    RemoveDocumentClass();
    UniqueHkey contentTypes;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kContentTypeKey, 0, kKeyAccess, contentTypes.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    if (!RemoveMimeType(contentTypes.Get())) return false;
    // A key that refused its deletion (its access list, say) still ties the
    // type to the client: that is no success.
    return !FileTypeStillNamesTheClient();
}

bool UrlSchemeBelongsToAnotherProgram() {
    UniqueHkey shell;
    const std::wstring path = ClassesPath(kUrlScheme) + L"\\" + kShellKey;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, shell.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    // Every verb counts, not only "open": a program may have made another verb
    // the scheme's default, or handed "open" to a COM object through
    // DelegateExecute, which the client never writes.
    for (DWORD index = 0;; ++index) {
        wchar_t verb[256] = {};  // the longest key name the registry allows, and its NUL
        DWORD chars = ARRAYSIZE(verb);
        const LSTATUS listed =
            RegEnumKeyExW(shell.Get(), index, verb, &chars, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) return false;
        if (listed != ERROR_SUCCESS) return true;
        UniqueHkey command;
        if (RegOpenKeyExW(shell.Get(), (std::wstring(verb) + L"\\command").c_str(), 0, KEY_READ,
                          command.Put()) != ERROR_SUCCESS) {
            continue;
        }
        if (RegQueryValueExW(command.Get(), L"DelegateExecute", nullptr, nullptr, nullptr,
                             nullptr) == ERROR_SUCCESS) {
            return true;
        }
        std::wstring text;
        const LSTATUS status = ReadStringValue(command.Get(), nullptr, text);
        if (status == ERROR_FILE_NOT_FOUND) continue;
        // The client writes its command as a string: a value of another type is
        // not its own.
        if (status != ERROR_SUCCESS) return true;
        if (!text.empty() && !StartsTheClient(text)) return true;
    }
}

bool UnregisterUrlScheme(const std::wstring& /*exePath*/) {
    if (UrlSchemeBelongsToAnotherProgram()) return false;
    UniqueHkey classes;
    if (CreateKey(HKEY_CURRENT_USER, kClassesKey, classes) != ERROR_SUCCESS) return false;
    return DeleteRegistryTree(classes.Get(), kUrlScheme) == ERROR_SUCCESS;
}
