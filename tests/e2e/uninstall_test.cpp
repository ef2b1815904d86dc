#include <gtest/gtest.h>

#include <algorithm>

#include "app/installer_app.h"
#include "app/uninstall_entry.h"
#include "e2e/scenario.h"
#include "fs/fs_test_helpers.h"

using namespace e2e;
using namespace testing_support;

namespace {

// Installs quietly from a fresh payload; returns the install folder.
std::wstring InstallQuietly(const Scenario& scenario) {
    const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Setup");
    EXPECT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q"), 0u);
    EXPECT_TRUE(FileExists(scenario.InstallFolder() + L"\\Uninstall.exe"));
    return scenario.InstallFolder();
}

// The client's own per-user traces that a full uninstall removes: the Startup
// link, a listed link with its emptied folders, an association backup, caches.
struct ClientTraces {
    std::wstring startupLink, listedLink, listedFolder, cacheFile, iconFolder, settingsFile;
};

void MakeShellLink(const std::wstring& target, const std::wstring& folder,
                   const std::wstring& name);

ClientTraces PlantClientTraces(const Scenario& scenario) {
    ClientTraces traces;
    traces.startupLink = scenario.Startup() + L"\\HLX Client.lnk";
    MakeShellLink(scenario.InstallFolder() + L"\\VuClient.exe", scenario.Startup(), L"HLX Client");
    traces.listedFolder = scenario.Root() + L"\\Listed";
    traces.listedLink = traces.listedFolder + L"\\Deep\\Client.lnk";
    WriteFileBytes(traces.listedLink, "link");
    WriteDword(L"Software\\Quellmoor\\StartupShortcuts", traces.listedLink, 1);
    WriteDword(L"Software\\Quellmoor\\Shortcuts\\Group", scenario.Root() + L"\\missing.lnk", 0);
    WriteString(L"Software\\Quellmoor\\FileExts\\.rdx", L"KivBackupShortCut", L"OtherApp.rdx");
    WriteString(L"Software\\Classes\\.rdx", L"", L"KIVShortCut.rdx");
    WriteString(L"Software\\Classes\\KIVShortCut.rdx", L"", L"client's class");
    const std::wstring data = scenario.ClientDataFolder();
    traces.cacheFile = data + L"\\SessionIDs.cache";
    traces.iconFolder = data + L"\\ico";
    traces.settingsFile = data + L"\\mysettings.xml";
    WriteFileBytes(traces.cacheFile, "cache");
    WriteFileBytes(traces.iconFolder + L"\\a.ico", "icon");
    WriteFileBytes(traces.settingsFile, "settings");
    return traces;
}

// A real shell link, saved by the product's own link code in a child process.
void MakeShellLink(const std::wstring& target, const std::wstring& folder,
                   const std::wstring& name) {
    WriteFileBytes(folder + L"\\placeholder", "");
    DeleteFileW((folder + L"\\placeholder").c_str());
    ChildProcess maker;
    ASSERT_TRUE(maker.Start(Quoted(BinFolder() + L"\\shortcut_maker.exe") + L" " + Quoted(target) +
                            L" " + Quoted(folder) + L" " + Quoted(name)));
    EXPECT_EQ(maker.Wait(60000), 0u);
}

// Slows the installed stand-in client's switch runs to 3 s each, starts
// program (an uninstall) as uninstall and returns once it is in such a run.
void StartUninstallInASlowClientRun(const Scenario& scenario, const std::wstring& program,
                                    ChildProcess& uninstall) {
    const std::wstring clientSettings = scenario.InstallFolder() + L"\\stand_in_client.ini";
    WriteFileBytes(clientSettings, ReadFileBytes(clientSettings) + "\r\nSwitchRunMs=3000\r\n");
    const auto clientRuns = [&] {
        return CountStartingWith(scenario.ClientRecords(), L"start\tVuClient.exe");
    };
    const size_t before = clientRuns();
    uninstall = scenario.Start(program, L"-u -q");
    ASSERT_TRUE(WaitUntil([&] { return clientRuns() > before; }, 60000));
}

void ExpectClassesRemoved() {
    EXPECT_FALSE(KeyExists(L"Software\\Classes\\VuClient.Document"));
    EXPECT_FALSE(KeyExists(L"Software\\Classes\\kivclient"));
    EXPECT_FALSE(KeyExists(L"Software\\Classes\\MIME\\Database\\Content Type\\application/x-n4a"));
    EXPECT_FALSE(KeyExists(L"Software\\Classes\\CLSID\\{7D6048FC-30BF-4B43-A6CF-AD23CA8F44D8}"));
}

}  // namespace

TEST(Uninstall, InteractiveAnsweredNoThenYes) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    const std::wstring answerer =
        Quoted(BinFolder() + L"\\msgbox_answer.exe") + L" " + Quoted(kConfirmCaption) + L" ";

    ChildProcess no;
    ASSERT_TRUE(no.Start(answerer + L"no 60000"));
    const size_t before = scenario.LogRecords().size();
    ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L""), 0u);
    EXPECT_EQ(no.Wait(60000), 0u);
    EXPECT_EQ(scenario.LogRecords().size(), before + 1) << "only the switch line";
    EXPECT_TRUE(FileExists(install + L"\\Uninstall.exe"));
    EXPECT_TRUE(FileExists(scenario.Programs() + L"\\Quellmoor\\Client\\Uninstall.lnk"));

    // Started the way the list of installed applications starts it: its
    // UninstallString as a command line, as written.
    const auto uninstallString = ReadString(kUninstallEntryKey, L"UninstallString");
    ASSERT_TRUE(uninstallString);
    ChildProcess yes;
    ASSERT_TRUE(yes.Start(answerer + L"yes 60000"));
    ASSERT_EQ(scenario.RunCommandLine(*uninstallString), 0u);
    EXPECT_EQ(yes.Wait(60000), 0u);
    EXPECT_TRUE(Contains(scenario.LogMessages(), L"szCLIENTUILEVELVAL 1"));
    EXPECT_FALSE(KeyExists(kUninstallEntryKey));
    ExpectClassesRemoved();
    EXPECT_FALSE(FolderExists(scenario.Programs() + L"\\Quellmoor"));
    EXPECT_FALSE(FileExists(scenario.Desktop() + L"\\Quellmoor Client.lnk"));
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
}

TEST(Uninstall, QuietRemovesTheClientAndItsTraces) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    const ClientTraces traces = PlantClientTraces(scenario);
    // Names that only the "\\?\" form reaches (ending in a dot or a blank),
    // as a program writing through that form leaves them.
    CreateDirectoryW((L"\\\\?\\" + install + L"\\cache ").c_str(), nullptr);
    WriteFileBytes(L"\\\\?\\" + install + L"\\cache \\entry.", "odd");
    WriteFileBytes(L"\\\\?\\" + traces.iconFolder + L"\\b.ico.", "odd");
    // Names that a plain path reads as a device.
    WriteFileBytes(L"\\\\?\\" + install + L"\\aux", "odd");
    WriteFileBytes(L"\\\\?\\" + install + L"\\cache \\nul.txt", "odd");
    // A read-only uninstaller, as one unpacked from a disc is.
    SetFileAttributesW((install + L"\\Uninstall.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    ChildProcess running = scenario.Start(install + L"\\VuClient.exe");
    ASSERT_TRUE(WaitUntil(
        [&] { return CountStartingWith(scenario.ClientRecords(), L"window\tVuClient.exe") == 1; }));

    const size_t before = scenario.LogRecords().size();
    const auto quietUninstall = ReadString(kUninstallEntryKey, L"QuietUninstallString");
    ASSERT_TRUE(quietUninstall);
    // Started in the install folder, as a program opened in its folder is:
    // on Windows that folder cannot go while it is the uninstaller's current one.
    ASSERT_EQ(scenario.RunCommandLine(*quietUninstall, install), 0u);
    EXPECT_TRUE(running.Wait(10000).has_value()) << "the running client was closed";

    const auto all = scenario.LogMessages();
    const std::vector<std::wstring> log(all.begin() + before, all.end());
    EXPECT_TRUE(ContainsInOrder(
        log,
        {L"Installer set to Uninstall", L"Installer set to Quiet",
         L"szInstallDir " + install + L"\\", L"szCLIENTUILEVELVAL 0",
         L"Unregistering N4A File Extension.", L"UnRegistering N4A File Extension was Sucessfull",
         L"Unregistering Url Schema.", L"UnRegistering Url Schema was Sucessfull",
         L"Unregistering KivClientSystem.dll", L"Unregistering KivClientSystem.dll succeeded.",
         L"Skipping cleaning of DeskHubClient key from HKLM.",
         L"Cleaning every user's information.",
         L"Cleaning startup shortcut " + traces.startupLink + L".",
         L"Cleaning old shortcuts: Software\\Quellmoor\\StartupShortcuts.",
         L"Cleaning all old shortcuts: Software\\Quellmoor\\Shortcuts.",
         L"Cleaning old shortcuts: Software\\Quellmoor\\Shortcuts\\Group.",
         L"Reverting to original Microsoft RDP Client control.",
         L"RDP control installation exited normally.", L"Exiting client uninstall (0X00000000)",
         L"Installed-apps entry HKCU\\" + std::wstring(kUninstallEntryKey) + L" deleted."}));
    // Nothing failed, so nothing is logged as failing: the running uninstaller,
    // which cannot be deleted while it runs, is left to its helper.
    const auto records = scenario.LogRecords();
    EXPECT_EQ(CountStartingWith({records.begin() + before, records.end()}, L"[E "), 0u);

    ExpectClassesRemoved();
    EXPECT_FALSE(KeyExists(kUninstallEntryKey));
    EXPECT_FALSE(FolderExists(scenario.Programs() + L"\\Quellmoor"));
    EXPECT_FALSE(FileExists(scenario.Desktop() + L"\\Quellmoor Client.lnk"));
    EXPECT_FALSE(FileExists(traces.startupLink));
    EXPECT_FALSE(FolderExists(traces.listedFolder)) << "emptied parents of a listed link go";
    EXPECT_FALSE(FileExists(traces.cacheFile));
    EXPECT_FALSE(FolderExists(traces.iconFolder));
    EXPECT_TRUE(FileExists(traces.settingsFile)) << "the client's settings stay";
    EXPECT_EQ(ReadString(L"Software\\Classes\\.rdx", L""), L"OtherApp.rdx");
    EXPECT_FALSE(KeyExists(L"Software\\Classes\\KIVShortCut.rdx"));
    EXPECT_FALSE(KeyExists(L"Software\\Quellmoor\\FileExts\\.rdx"));
    // The running uninstaller itself is moved aside and deleted once it has
    // ended: nothing of it stays in the temporary folder either.
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
    EXPECT_TRUE(WaitUntil(
        [&] { return fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp").empty(); }, 20000));
}

TEST(Uninstall, UpgradeKeepsThePerUserData) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    const ClientTraces traces = PlantClientTraces(scenario);
    ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L"-u -q -g"), 0u);

    const auto log = scenario.LogMessages();
    EXPECT_TRUE(Contains(log, L"Installer set to upgrade"));
    EXPECT_EQ(CountStartingWith(log, L"Cleaning every user's information."), 0u);
    ExpectClassesRemoved();
    EXPECT_TRUE(KeyExists(kUninstallEntryKey)) << "an upgrade keeps the installed-apps entry";
    EXPECT_FALSE(FileExists(scenario.Desktop() + L"\\Quellmoor Client.lnk"));
    // The Start-menu links go also on an upgrade; the client's own traces stay.
    EXPECT_FALSE(FolderExists(scenario.Programs() + L"\\Quellmoor"));
    EXPECT_TRUE(FileExists(traces.startupLink));
    EXPECT_TRUE(FileExists(traces.listedLink));
    EXPECT_TRUE(FileExists(traces.cacheFile));
    EXPECT_TRUE(KeyExists(L"Software\\Quellmoor\\FileExts\\.rdx"));
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
}

TEST(Uninstall, InstallFolderAlreadyGone) {
    Scenario scenario;
    // An uninstaller that is not in an install folder, and nothing installed.
    const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Loose");
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-u -q"), 0u);
    const auto log = scenario.LogMessages();
    EXPECT_TRUE(ContainsInOrder(
        log, {L"UnRegistering N4A File Extension Failed", L"UnRegistering Url Schema Failed",
              L"Unregistering KivClientSystem.dll. Error: 126.",
              L"Exiting client uninstall (0X00000000)"}));
    EXPECT_FALSE(FolderExists(scenario.InstallFolder()));
    EXPECT_TRUE(FileExists(payload + L"\\Uninstall.exe")) << "nothing outside the install folder";
}

TEST(Uninstall, ShellFolderRedirectedIntoTheInstallFolderKeepsIt) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    // The user's Downloads folder, and a Fonts folder where the client keeps
    // its fonts, moved into the client's folders since.
    const std::wstring downloads = install + L"\\Downloads";
    const std::wstring fonts = scenario.ClientDataFolder() + L"\\Fonts";
    WriteFileBytes(downloads + L"\\thesis.docx", "the user's");
    WriteFileBytes(fonts + L"\\own.ttf", "the user's");
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"{374DE290-123F-4565-9164-39C4925E467B}", downloads);
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"My Pictures", fonts);
    // Documents, inside the brand's folder, named through a folder link.
    const std::wstring documents = install + L"\\Branding\\Docs";
    WriteFileBytes(documents + L"\\letter.docx", "the user's");
    const std::wstring link = scenario.Root() + L"\\InstallLink";
    ASSERT_TRUE(MakeFolderLink(link, install));
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"Personal", link + L"\\Branding\\Docs");
    // And the Startup folder and the Desktop moved to where the uninstall
    // removes the Start-menu folders it empties.
    const std::wstring startup = scenario.Programs() + L"\\N4";
    const std::wstring desktop = scenario.Programs() + L"\\Quellmoor\\Client";
    CreateDirectoryW(startup.c_str(), nullptr);
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"Startup", startup);
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"Desktop", desktop);

    ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L"-u -q"), 0u);
    auto log = scenario.LogMessages();
    EXPECT_TRUE(Contains(log, L"Install folder " + install +
                                  L" is or holds one of the user's shell folders; only the client's "
                                  L"entries beside it are deleted"));
    EXPECT_TRUE(Contains(log, fonts + L" is or holds one of the user's shell folders; it is left in "
                                      L"place."));
    ExpectClassesRemoved();
    EXPECT_EQ(ReadFileBytes(downloads + L"\\thesis.docx"), "the user's");
    EXPECT_EQ(ReadFileBytes(fonts + L"\\own.ttf"), "the user's");
    EXPECT_EQ(ReadFileBytes(documents + L"\\letter.docx"), "the user's");
    // The client's own files around them go.
    EXPECT_FALSE(FileExists(install + L"\\VuClient.exe"));
    EXPECT_FALSE(FileExists(install + L"\\KivClientSystem.dll"));
    EXPECT_TRUE(FolderExists(startup));
    EXPECT_TRUE(FolderExists(desktop));
    EXPECT_FALSE(FileExists(desktop + L"\\Quellmoor Client.lnk"));

    // An install would delete the old install folder first: it stops.
    const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Again");
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q"), 0u);
    EXPECT_EQ(scenario.LogMessages().back(),
              L"Install folder " + install +
                  L" is or holds one of the user's shell folders; nothing is deleted or installed");
    EXPECT_EQ(ReadFileBytes(downloads + L"\\thesis.docx"), "the user's");
    EXPECT_TRUE(FileExists(payload + L"\\Uninstall.exe"));

    // Named through the link alone, the user's folder in the install folder
    // is found all the same.
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"{374DE290-123F-4565-9164-39C4925E467B}", link + L"\\Downloads");
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q"), 0u);
    EXPECT_EQ(scenario.LogMessages().back(),
              L"Install folder " + install +
                  L" is or holds one of the user's shell folders; nothing is deleted or installed");

    // The Desktop moved to the install folder itself: every entry there is
    // the user's, and the folder is kept whole.
    WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                L"Desktop", install);
    WriteFileBytes(install + L"\\plan.txt", "the user's");
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-u -q"), 0u);
    EXPECT_TRUE(Contains(scenario.LogMessages(),
                         L"Install folder " + install +
                             L" is or holds one of the user's shell folders; it is kept whole"));
    EXPECT_EQ(ReadFileBytes(install + L"\\plan.txt"), "the user's");
    RemoveFolderLink(link);
}

TEST(Uninstall, FileInUseInTheInstallFolderStopsNeitherUninstallNorReinstall) {
    fs_testing::PendingRenamesSnapshot pendingRenames;
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    const std::wstring session = install + L"\\session.dat";
    WriteFileBytes(session, "held by a client that is not ours");
    fs_testing::HeldFile held(L"lock", session);
    ASSERT_TRUE(held.IsHeld());

    ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L"-u -q"), 0u);
    auto log = scenario.LogMessages();
    EXPECT_EQ(CountStartingWith(log, L"Failed to delete file \"" + session + L"\""), 1u);
    ExpectClassesRemoved();
    EXPECT_FALSE(FileExists(install + L"\\VuClient.exe"));
    EXPECT_FALSE(FileExists(install + L"\\KivClientSystem.dll"));
    // The file in use either stays where it was, with the install folder left
    // for the restart, or went with its folder to a placeholder in the
    // temporary folder (Windows refuses that move, Wine allows it).
    const auto placeholders = fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp");
    const bool stayed = FileExists(session);
    const bool moved = std::any_of(placeholders.begin(), placeholders.end(), [&](auto& name) {
        return FileExists(scenario.Temp() + L"\\" + name + L"\\session.dat");
    });
    EXPECT_TRUE(stayed || moved);
    if (stayed) {
        EXPECT_TRUE(fs_testing::IsPendingDeletion(install));
    } else {
        EXPECT_FALSE(FolderExists(install));
    }
    // No placeholder stays empty beside it, and the uninstaller's own goes.
    std::vector<std::wstring> others;
    EXPECT_TRUE(WaitUntil([&] {
        others.clear();
        for (const auto& name : fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp")) {
            if (!FileExists(scenario.Temp() + L"\\" + name + L"\\session.dat")) {
                others.push_back(name);
            }
        }
        return others.empty();
    }, 20000)) << others.size() << " other, first " << ToUtf8(others.empty() ? L"" : others[0]);

    // A new install over the leftover folder, the file still in use, goes
    // through; and so does a release folder whose sub-folder meets one of the
    // same name that cannot go (held open): the release's files go into it.
    CreateDirectoryW(install.c_str(), nullptr);
    WriteFileBytes(install + L"\\Help\\notes.txt", "left behind");
    fs_testing::HeldFile heldFolder(L"lock", install + L"\\Help");
    ASSERT_TRUE(heldFolder.IsHeld());
    const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Again");
    WriteFileBytes(payload + L"\\Help\\guide.txt", "the release's");
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q"), 0u);
    log = scenario.LogMessages();
    EXPECT_EQ(log.end()[-2], L"Exiting client install (0X00000000)");
    EXPECT_EQ(CountStartingWith({log.back()}, L"Installed-apps entry HKCU"), 1u);
    EXPECT_TRUE(FileExists(install + L"\\VuClient.exe"));
    EXPECT_TRUE(FileExists(install + L"\\Uninstall.exe"));
    EXPECT_EQ(ReadFileBytes(install + L"\\Help\\guide.txt"), "the release's");
    EXPECT_TRUE(KeyExists(L"Software\\Classes\\kivclient"));
    EXPECT_FALSE(FolderExists(payload));

    // A release file that meets such a folder cannot take its place: the
    // install fails after the old one is gone, and the installed-apps entry,
    // if it stays, names an uninstaller that is there.
    const std::wstring clash = scenario.MakePayload(scenario.Root() + L"\\Clash");
    WriteFileBytes(clash + L"\\Help", "a file where the folder stays");
    ASSERT_EQ(scenario.Run(clash + L"\\Uninstall.exe", L"-i -q"), 0u);
    EXPECT_TRUE(Contains(scenario.LogMessages(),
                         L"Failed to move file to Destination folder (" + install + L")"));
    const bool entry = KeyExists(kUninstallEntryKey);
    std::cout << "entry after the failed move: " << (entry ? "refreshed" : "deleted") << "\n";
    EXPECT_TRUE(!entry || FileExists(install + L"\\Uninstall.exe"));
}

TEST(Uninstall, KilledInTheMiddleThenRunAgain) {
    Scenario scenario;
    constexpr size_t kFiles = 3000;
    const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Setup");
    for (size_t i = 0; i < kFiles; ++i) {
        WriteFileBytes(payload + L"\\data\\" + std::to_wstring(i) + L".txt", "part");
    }
    ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q"), 0u);
    const std::wstring install = scenario.InstallFolder();
    const std::wstring settings = scenario.ClientDataFolder() + L"\\mysettings.xml";
    WriteFileBytes(settings, "settings");
    const auto dataFiles = [&] { return fs_testing::ListNames(install + L"\\data\\*.txt").size(); };
    ASSERT_EQ(dataFiles(), kFiles);
    const auto tempFiles = [&] { return fs_testing::ListNames(scenario.Temp() + L"\\*").size(); };
    const size_t tempBefore = tempFiles();

    // Killed during a client run, before it lets go of its file: its helper,
    // already started, ends without deleting the uninstaller.
    const std::wstring clientSettings = install + L"\\stand_in_client.ini";
    const std::string settingsText = ReadFileBytes(clientSettings);
    ChildProcess early;
    ASSERT_NO_FATAL_FAILURE(
        StartUninstallInASlowClientRun(scenario, install + L"\\Uninstall.exe", early));
    early.Terminate();
    EXPECT_TRUE(WaitUntil([&] { return tempFiles() == tempBefore; }, 20000))
        << "the helper's copy goes with the helper";
    EXPECT_TRUE(FileExists(install + L"\\Uninstall.exe"));
    EXPECT_TRUE(WaitUntil([] { return CountProcesses(L"VuClient.exe") == 0; }, 30000));
    WriteFileBytes(clientSettings, settingsText);

    ChildProcess running = scenario.Start(install + L"\\Uninstall.exe", L"-u -q");
    ASSERT_TRUE(WaitUntil([&] { return dataFiles() < kFiles - 300; }, 60000));
    running.Terminate();
    EXPECT_TRUE(FolderExists(install)) << "killed before the end";

    // Run again, from the install folder while it still holds the uninstaller.
    std::wstring again = install + L"\\Uninstall.exe";
    if (!FileExists(again)) {
        again = scenario.Root() + L"\\Loose\\Uninstall.exe";
        scenario.MakePayload(scenario.Root() + L"\\Loose");
    }
    // As a standard user, who cannot have files deleted at the next restart.
    const auto placeholders = [&] {
        auto names = fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp");
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto leftByTheKill = placeholders();
    const size_t before = scenario.LogRecords().size();
    ASSERT_EQ(scenario.RunAsStandardUser(again, L"-u -q"), 0u);
    const auto all = scenario.LogMessages();
    EXPECT_TRUE(ContainsInOrder({all.begin() + before, all.end()},
                                {L"Installer set to Uninstall", L"Exiting client uninstall (0X00000000)",
                                 L"Installed-apps entry HKCU\\" + std::wstring(kUninstallEntryKey) +
                                     L" deleted."}));
    EXPECT_FALSE(KeyExists(kUninstallEntryKey));
    ExpectClassesRemoved();
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
    EXPECT_TRUE(FileExists(settings));
    EXPECT_TRUE(WaitUntil(
        [&] { return placeholders() == leftByTheKill; },
        20000));
}

TEST(Uninstall, TwoAtOnceLeaveNoUninstallerBehind) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    const std::wstring loose = scenario.MakePayload(scenario.Root() + L"\\Loose");
    // The first, from a copy, holds the lock through a slow client run while
    // the second, the installed one, waits for it; the first's deletion of
    // the install folder meets the second's running file and moves it aside.
    ChildProcess first;
    ASSERT_NO_FATAL_FAILURE(
        StartUninstallInASlowClientRun(scenario, loose + L"\\Uninstall.exe", first));
    ChildProcess second = scenario.Start(install + L"\\Uninstall.exe", L"-u -q");
    ASSERT_TRUE(first.Wait().has_value());
    ASSERT_TRUE(second.Wait().has_value());
    // The second finds its file where the first put it, by the identity
    // noted at its start, and its helper deletes it.
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
    std::vector<std::wstring> left;
    EXPECT_TRUE(WaitUntil([&] {
        left = fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp");
        return left.empty();
    }, 40000)) << left.size() << " left, first " << ToUtf8(left.empty() ? L"" : left[0]);
    EXPECT_TRUE(FileExists(loose + L"\\Uninstall.exe"));
}

TEST(Uninstall, TemporaryFolderMissingOrUnset) {
    Scenario scenario;
    const std::wstring install = scenario.InstallFolder();
    const std::wstring settings = scenario.ClientDataFolder() + L"\\mysettings.xml";
    const std::wstring profile = scenario.Root() + L"\\Profile";
    const std::wstring missing = scenario.Root() + L"\\NoTemp";
    CreateDirectoryW(profile.c_str(), nullptr);
    const struct {
        const char* name;
        EnvironmentChanges environment;
        std::wstring placeholders;  // where the system's temporary files then go
    } cases[] = {
        {"missing", {{L"TEMP", missing}, {L"TMP", missing}}, scenario.Roaming()},
        {"unset", {{L"TEMP", std::nullopt}, {L"TMP", std::nullopt}, {L"USERPROFILE", profile}},
         profile},
    };
    for (const auto& variant : cases) {
        SCOPED_TRACE(variant.name);
        const std::wstring payload = scenario.MakePayload(scenario.Root() + L"\\Setup");
        ASSERT_EQ(scenario.Run(payload + L"\\Uninstall.exe", L"-i -q", 180000, variant.environment),
                  0u);
        EXPECT_EQ(scenario.LogMessages().end()[-2], L"Exiting client install (0X00000000)");
        EXPECT_TRUE(FileExists(install + L"\\VuClient.exe"));
        WriteFileBytes(settings, "settings");

        const size_t before = scenario.LogRecords().size();
        ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L"-u -q", 180000, variant.environment),
                  0u);
        const auto all = scenario.LogMessages();
        EXPECT_TRUE(ContainsInOrder({all.begin() + before, all.end()},
                                    {L"Exiting client uninstall (0X00000000)",
                                     L"Installed-apps entry HKCU\\" +
                                         std::wstring(kUninstallEntryKey) + L" deleted."}));
        // The running uninstaller is moved aside where its helper's copy went,
        // so its folder's deletion meets nothing that fails.
        const auto records = scenario.LogRecords();
        EXPECT_EQ(CountStartingWith({records.begin() + before, records.end()}, L"[E "), 0u);
        EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
        EXPECT_TRUE(WaitUntil(
            [&] { return fs_testing::ListNames(variant.placeholders + L"\\tpd*.tmp").empty(); },
            20000));
        EXPECT_FALSE(FolderExists(missing));
        EXPECT_EQ(ReadFileBytes(settings), "settings");
    }
}

TEST(Uninstall, LeavesWhatIsNotItsOwn) {
    Scenario scenario;
    const std::wstring install = InstallQuietly(scenario);
    ASSERT_FALSE(FolderExists(scenario.ClientDataFolder())) << "an account where the client never ran";
    // The user's folder elsewhere, reached through a link inside the install folder.
    const std::wstring outside = scenario.Root() + L"\\Outside";
    WriteFileBytes(outside + L"\\user.txt", "the user's");
    ASSERT_TRUE(MakeFolderLink(install + L"\\Linked", outside));
    // Listed links that are the last files in the Startup folder and on the desktop.
    for (const std::wstring& link : {scenario.Startup() + L"\\Only.lnk",
                                     scenario.Desktop() + L"\\Only.lnk"}) {
        WriteFileBytes(link, "link");
        WriteDword(L"Software\\Quellmoor\\StartupShortcuts", link, 1);
    }
    DeleteFileW((scenario.Desktop() + L"\\Quellmoor Client.lnk").c_str());
    // Another program has taken the URL scheme over since the install.
    const std::wstring otherCommand = L"\"C:\\Other\\other.exe\" \"%1\"";
    WriteString(L"Software\\Classes\\kivclient\\shell\\open\\command", L"", otherCommand);
    // Another program offers itself for the client's document type.
    const std::wstring openWith = L"Software\\Classes\\.n4a\\OpenWithProgids";
    WriteString(openWith, L"OtherApp.Document", L"");
    // Another installer has written its entry under the client's key.
    const std::wstring otherLocation = L"C:\\Program Files\\Other";
    WriteString(kUninstallEntryKey, L"InstallLocation", otherLocation);
    // Links under the fixed names of the Start-menu groups: the user's own, to
    // another program, stay; a former version's goes.
    const std::wstring n4Group = scenario.Programs() + L"\\N4\\Client";
    const std::wstring brandGroup = scenario.Programs() + L"\\Quellmoor\\Client";
    MakeShellLink(L"C:\\Other\\other.exe", n4Group, L"N4 Client");
    MakeShellLink(L"C:\\Former\\VuClient.exe", n4Group, L"N4 RDP");
    ASSERT_TRUE(DeleteFileW((brandGroup + L"\\Uninstall.lnk").c_str()));
    MakeShellLink(L"C:\\Other\\other.exe", brandGroup, L"Uninstall");
    const auto placeholdersBefore = fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp");
    const size_t before = scenario.LogRecords().size();

    ASSERT_EQ(scenario.Run(install + L"\\Uninstall.exe", L"-u -q"), 0u);

    EXPECT_EQ(LinkTarget(n4Group + L"\\N4 Client.lnk"), L"C:\\Other\\other.exe");
    EXPECT_FALSE(FileExists(n4Group + L"\\N4 RDP.lnk"));
    EXPECT_EQ(LinkTarget(brandGroup + L"\\Uninstall.lnk"), L"C:\\Other\\other.exe");
    EXPECT_FALSE(FileExists(brandGroup + L"\\Quellmoor Client.lnk"));
    RemoveTree(scenario.Programs() + L"\\N4");
    RemoveTree(scenario.Programs() + L"\\Quellmoor");

    EXPECT_EQ(ReadFileBytes(outside + L"\\user.txt"), "the user's");
    EXPECT_EQ(ReadString(L"Software\\Classes\\kivclient\\shell\\open\\command", L""), otherCommand);
    EXPECT_EQ(ReadString(openWith, L"OtherApp.Document"), L"");
    EXPECT_FALSE(ReadString(L"Software\\Classes\\.n4a", L"").has_value());
    EXPECT_EQ(ReadString(kUninstallEntryKey, L"InstallLocation"), otherLocation);
    EXPECT_TRUE(Contains(scenario.LogMessages(),
                         L"Installed-apps entry HKCU\\" + std::wstring(kUninstallEntryKey) +
                             L" names another installation (" + otherLocation +
                             L"); it is left as it is."));
    EXPECT_FALSE(Contains(scenario.LogMessages(), L"UnRegistering N4A File Extension Failed"));
    EXPECT_TRUE(
        Contains(scenario.LogMessages(),
                 L"URL scheme kivclient belongs to another program now; it is left as it is."));
    EXPECT_FALSE(FileExists(scenario.Startup() + L"\\Only.lnk"));
    EXPECT_FALSE(FileExists(scenario.Desktop() + L"\\Only.lnk"));
    EXPECT_TRUE(FolderExists(scenario.Startup()));
    EXPECT_TRUE(FolderExists(scenario.Desktop()));
    EXPECT_TRUE(WaitUntil([&] { return !FolderExists(install); }, 20000));
    // Nothing of the client data that never existed: no record, no placeholder.
    const auto records = scenario.LogRecords();
    for (size_t i = before; i < records.size(); ++i) {
        EXPECT_EQ(records[i].find(L"N4Client"), std::wstring::npos) << ToUtf8(records[i]);
    }
    // What may come: the running uninstaller moved aside and the helper's copy,
    // both gone once the helper is done, and under Wine the install folder with
    // the link it could not remove. Never an empty placeholder of a file that
    // was not there. Waited for: the helper deletes while this looks.
    std::wstring empty;
    EXPECT_TRUE(WaitUntil([&] {
        empty.clear();
        for (const std::wstring& name : fs_testing::ListNames(scenario.Temp() + L"\\tpd*.tmp")) {
            const std::wstring path = scenario.Temp() + L"\\" + name;
            if (std::find(placeholdersBefore.begin(), placeholdersBefore.end(), name) ==
                    placeholdersBefore.end() &&
                FileExists(path) && ReadFileBytes(path).empty()) {
                empty = name;
            }
        }
        return empty.empty();
    }, 20000)) << ToUtf8(empty);

    // The client's data folder exists now, with its Fonts folder a link to the
    // user's folder: the full cleanup removes the link, or on Wine leaves it,
    // and never reaches the user's file.
    CreateDirectoryW(scenario.ClientDataFolder().c_str(), nullptr);
    ASSERT_TRUE(MakeFolderLink(scenario.ClientDataFolder() + L"\\Fonts", outside));
    // A folder under the name of one of the client's cache files is not that file.
    const std::wstring cacheFolder = scenario.ClientDataFolder() + L"\\ClientCache.db";
    WriteFileBytes(cacheFolder + L"\\kept.txt", "kept");
    const std::wstring loose = scenario.MakePayload(scenario.Root() + L"\\Loose");
    // The helper's variable, set by someone else (naming this very process and
    // its thread): no helper is made of the run, which goes on as any other.
    ASSERT_EQ(scenario.Run(loose + L"\\Uninstall.exe", L"-u -q", 60000,
                           {{L"N4UninstallerOwnFileRemoval",
                             L"ffffffffffffffff fffffffffffffffe 0 0\nC:\\a\nC:\\b\nC:\\c"}}),
              0u);
    EXPECT_TRUE(Contains(scenario.LogMessages(), L"Cleaning every user's information."));
    EXPECT_EQ(ReadFileBytes(outside + L"\\user.txt"), "the user's");
    EXPECT_TRUE(FolderExists(scenario.ClientDataFolder()));
    EXPECT_EQ(ReadFileBytes(cacheFolder + L"\\kept.txt"), "kept");
    RemoveTree(scenario.ClientDataFolder());
}
