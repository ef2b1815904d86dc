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

bool IsClientProgram(const std::wstring& program) {
    const size_t separator = program.find_last_of(L"\\/");
    const std::wstring name =
        separator == std::wstring::npos ? program : program.substr(separator + 1);
    return CompareStringOrdinal(name.c_str(), -1, kVuClientExe, -1, TRUE) == CSTR_EQUAL;
}

// True when a shell command starts the client's program, from whatever
// folder. Its program runs up to the closing quote when it begins with one.
// Unquoted (the document class's command is written so), the program may hold
// blanks: as the system reads it, it ends at the first blank after which
// what comes before names a program file (".exe"), else at the first blank.
bool StartsTheClient(const std::wstring& command) {
    const size_t begin = command.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return false;
    if (command[begin] == L'"') {
        const size_t end = command.find(L'"', begin + 1);
        return IsClientProgram(
            command.substr(begin + 1, end == std::wstring::npos ? end : end - begin - 1));
    }
    size_t end = begin;
    do {
        end = command.find_first_of(L" \t", end + 1);
        const std::wstring program =
            command.substr(begin, end == std::wstring::npos ? end : end - begin);
        if (program.size() > 4 && _wcsicmp(program.c_str() + program.size() - 4, L".exe") == 0) {
            return IsClientProgram(program);
        }
    } while (end != std::wstring::npos);
    return IsClientProgram(command.substr(begin, command.find_first_of(L" \t", begin) - begin));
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
    // The type goes on as another program's, through the client's class.
    if (DocumentClassBelongsToAnotherProgram()) return false;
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

namespace {

bool HasValue(HKEY key, const wchar_t* name) {
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool HasSubKey(HKEY key, const wchar_t* name) {
    UniqueHkey sub;
    return RegOpenKeyExW(key, name, 0, KEY_READ, sub.Put()) == ERROR_SUCCESS;
}

// A verb of a class that another program handles: its command starts another
// program or is no string (the client writes a string), or the verb goes to a
// COM object (DelegateExecute, ExplorerCommandHandler, DropTarget) or to
// Windows Installer (a "command" value), none of which the client writes.
bool VerbIsAnotherPrograms(HKEY shell, const wchar_t* verb) {
    UniqueHkey verbKey;
    if (RegOpenKeyExW(shell, verb, 0, KEY_READ, verbKey.Put()) != ERROR_SUCCESS) return true;
    if (HasValue(verbKey.Get(), L"ExplorerCommandHandler") ||
        HasSubKey(verbKey.Get(), L"DropTarget")) {
        return true;
    }
    UniqueHkey command;
    if (RegOpenKeyExW(verbKey.Get(), L"command", 0, KEY_READ, command.Put()) != ERROR_SUCCESS) {
        return false;
    }
    if (HasValue(command.Get(), L"DelegateExecute") || HasValue(command.Get(), L"command")) {
        return true;
    }
    std::wstring text;
    const LSTATUS status = ReadStringValue(command.Get(), nullptr, text);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return true;
    return !text.empty() && !StartsTheClient(text);
}

// True when Software\Classes\<name> holds what another program has put there
// since the install: a key beside the DefaultIcon and shell keys the client
// writes (shellex, CLSID, a vendor's own), or a verb of another program's.
// Every verb counts, not only "open": a program may have made another verb the
// default.
bool ClassBelongsToAnotherProgram(const wchar_t* name) {
    UniqueHkey classKey;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ClassesPath(name).c_str(), 0, KEY_READ,
                      classKey.Put()) != ERROR_SUCCESS) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t sub[256] = {};  // the longest key name the registry allows, and its NUL
        DWORD chars = ARRAYSIZE(sub);
        const LSTATUS listed =
            RegEnumKeyExW(classKey.Get(), index, sub, &chars, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) break;
        if (listed != ERROR_SUCCESS) return true;
        if (_wcsicmp(sub, kDefaultIconKey) != 0 && _wcsicmp(sub, kShellKey) != 0) return true;
    }
    UniqueHkey shell;
    if (RegOpenKeyExW(classKey.Get(), kShellKey, 0, KEY_READ, shell.Put()) != ERROR_SUCCESS) {
        return false;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t verb[256] = {};
        DWORD chars = ARRAYSIZE(verb);
        const LSTATUS listed =
            RegEnumKeyExW(shell.Get(), index, verb, &chars, nullptr, nullptr, nullptr, nullptr);
        if (listed == ERROR_NO_MORE_ITEMS) return false;
        if (listed != ERROR_SUCCESS || VerbIsAnotherPrograms(shell.Get(), verb)) return true;
    }
}

}  // namespace

bool UrlSchemeBelongsToAnotherProgram() {
    return ClassBelongsToAnotherProgram(kUrlScheme);
}

bool DocumentClassBelongsToAnotherProgram() {
    return ClassBelongsToAnotherProgram(kDocumentClass);
}

bool UnregisterUrlScheme(const std::wstring& /*exePath*/) {
    if (UrlSchemeBelongsToAnotherProgram()) return false;
    UniqueHkey classes;
    if (CreateKey(HKEY_CURRENT_USER, kClassesKey, classes) != ERROR_SUCCESS) return false;
    return DeleteRegistryTree(classes.Get(), kUrlScheme) == ERROR_SUCCESS;
}
