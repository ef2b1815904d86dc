#pragma once
// The ".n4a" document type and the "kivclient" URL scheme of the current user,
// under HKEY_CURRENT_USER\Software\Classes, handed to VuClient.exe. Every value
// is REG_SZ stored with its terminating zero; keys are created when missing and
// existing values overwritten, so registering again rewrites the same entries.
// Each operation stops at the first registry call that fails; what was written
// before stays. Nothing here logs.

#include <windows.h>

#include <string>

// Writes the MIME type "application/x-n4a" (value "Extension" = ".n4a") and the
// document class (RegisterDocumentClass). True when all five entries were written.
bool RegisterFileType(const std::wstring& exePath);

// Writes the "kivclient" scheme: "URL Protocol" = "", DefaultIcon = exePath + ",0",
// shell = "open", shell\open = "", shell\open\command =
// "\"exePath\" urlSchema \"%1\"". True when all five entries were written.
bool RegisterUrlScheme(const std::wstring& exePath);

// Takes the client's marks off the document class, ".n4a" and the MIME type
// (other programs' entries stay). False, with nothing changed, while the class
// belongs to another program (DocumentClassBelongsToAnotherProgram); false
// when the MIME type key (or "Content Type") is missing, and while the class
// is still there, ".n4a" still names it or the MIME type still names ".n4a"
// (a key that refused its change). exePath is not used.
bool UnregisterFileType(const std::wstring& exePath);

// True when a command of the "kivclient" scheme (of any verb under its
// "shell" key) starts a program other than the client's (whose program file is
// not VuClient.exe) or is no string, when a verb goes to a COM object
// (DelegateExecute, ExplorerCommandHandler, DropTarget) or to Windows
// Installer (a "command" value), or when the scheme holds keys beside
// "DefaultIcon" and "shell": another program has taken the scheme over, or
// joined it, since the install, and its registration is not the client's to
// delete.
bool UrlSchemeBelongsToAnotherProgram();

// The same test for the client's document class "VuClient.Document".
bool DocumentClassBelongsToAnotherProgram();

// Deletes the whole "kivclient" tree, unless it belongs to another program
// (UrlSchemeBelongsToAnotherProgram). False when it is missing or left.
// exePath is not used.
bool UnregisterUrlScheme(const std::wstring& exePath);

// Writes the class "VuClient.Document" (default = its own name), its DefaultIcon
// (exePath + ",0") and its open command (exePath unquoted + " %1"), then the
// ".n4a" key's default ("VuClient.Document"), in this order. True when all four
// were written.
bool RegisterDocumentClass(const std::wstring& exePath);

// Sets the default value of Software\Classes\<keyName>, creating the key. False
// when the key cannot be created or the value not set, or for null arguments.
bool SetClassesKeyDefault(const wchar_t* keyName, const wchar_t* data);

// Deletes the trees Software\Classes\VuClient.Document and Software\Classes\.n4a;
// what is missing is skipped.
void RemoveDocumentClass();
