// Running-client shutdown against real stand-in client processes and windows.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/installer_app.h"
#include "integration/client_contract.h"
#include "integration/running_clients.h"
#include "integration/stand_in_control.h"
#include "logging/logger.h"
#include "support/test_support.h"

using testing_support::ChildProcess;
using testing_support::TempFolder;

namespace {

// Counts the processes whose image name matches `name`, using the given walk (ForEachProcess by
// default). The walk hands each process to CountProcessesNamed with the counter as context, so one
// check can run over both ForEachProcess and ForEachProcessById.
int32_t CountNamed(const wchar_t* name, void (*walk)(ProcessHandler, void*) = ForEachProcess) {
    ClientProcessCounter counter;
    counter.name = name;
    walk(CountProcessesNamed, &counter);
    return counter.count;
}

// The handle of the snapshot walk grants termination only, so a process is
// known here by the name it was reported with.
void CollectProcessName(HANDLE /*process*/, const wchar_t* imageName, void* context) {
    // Context must be the std::vector<std::wstring> that the caller passed to the walk. Each
    // report appends one entry, so a name appears once for each running process of that name.
    static_cast<std::vector<std::wstring>*>(context)->push_back(imageName);
}

size_t TimesSeen(const std::vector<std::wstring>& seen, const std::wstring& name) {
    // Compares whole names exactly and with case, unlike CountNamed, which the tests below show
    // folds case.
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), name));
}

// GetTickCount64 counts milliseconds in 64 bits, so this difference does not wrap over any test's
// span.
ULONGLONG ElapsedMs(ULONGLONG start) {
    return GetTickCount64() - start;
}

}  // namespace

// Each client name runs a window that carries its own mark. CloseRunningClients must return within
// 5 s, and each client must log exactly one close record naming the property it was reached
// through, then exit on its own.
TEST(RunningClientShutdown, MarkedClientsEndThemselvesOnTheCloseMessage) {
    TempFolder folder;
    const std::wstring client = stand_in::PlaceClient(folder.Path(), kVuClientExe);
    const std::wstring hub = stand_in::PlaceClient(folder.Path(), kDeskHubClientExe);
    ChildProcess clientProcess, hubProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(clientProcess, client));
    ASSERT_TRUE(stand_in::StartClientWindow(hubProcess, hub));
    EXPECT_EQ(CountNamed(kVuClientExe), 1);
    EXPECT_EQ(CountNamed(kDeskHubClientExe), 1);

    const ULONGLONG start = GetTickCount64();
    CloseRunningClients();
    EXPECT_LT(ElapsedMs(start), 5000u);

    // Exit code 0 is the clients' own: terminated ones would read 0xFFFFFFFF.
    EXPECT_EQ(clientProcess.Wait(5000), 0u);
    EXPECT_EQ(hubProcess.Wait(5000), 0u);
    // RecordsOf returns the records that this process id wrote in the folder, filtered by kind.
    // Field 0 of a close record holds the window property the message came through.
    const auto clientClose = stand_in::RecordsOf(folder.Path(), clientProcess.Id(), L"close");
    ASSERT_EQ(clientClose.size(), 1u);
    EXPECT_EQ(clientClose[0].fields.at(0), kVuClientWindowProperty);
    const auto hubClose = stand_in::RecordsOf(folder.Path(), hubProcess.Id(), L"close");
    ASSERT_EQ(hubClose.size(), 1u);
    EXPECT_EQ(hubClose[0].fields.at(0), kLauncherWindowProperty);
    // Both counts drop to zero only after the exits above, so no process of either name is left.
    EXPECT_EQ(CountNamed(kVuClientExe), 0);
    EXPECT_EQ(CountNamed(kDeskHubClientExe), 0);
}

// Four programs with different settings show that termination goes by image name while close
// messages go by window mark.
TEST(RunningClientShutdown, ClientsStillRunningAfterTheRequestAreTerminated) {
    // A client that handles the message and stays, with both marks on one window.
    TempFolder staying;
    // The settings are written before PlaceClient. OnClose=ignore makes the client record the
    // message and keep running, and Properties puts both marks on its one window.
    stand_in::WriteClientSettings(
        staying.Path(), "[client]\r\nOnClose=ignore\r\nProperties=N4_Launcher,N4_VuClient\r\n");
    const std::wstring stayingClient = stand_in::PlaceClient(staying.Path(), kVuClientExe);
    // A client whose window carries no mark.
    TempFolder unmarked;
    stand_in::WriteClientSettings(unmarked.Path(), "[client]\r\nProperties=\r\n");
    const std::wstring unmarkedHub = stand_in::PlaceClient(unmarked.Path(), kDeskHubClientExe);
    // A marked message-only window: EnumWindows never reaches it.
    TempFolder messageOnly;
    stand_in::WriteClientSettings(messageOnly.Path(), "[client]\r\nMessageOnly=1\r\n");
    const std::wstring hiddenClient = stand_in::PlaceClient(messageOnly.Path(), kVuClientExe);
    // A marked program of another name: it gets the message but is not terminated.
    TempFolder other;
    stand_in::WriteClientSettings(other.Path(),
                                  "[client]\r\nOnClose=ignore\r\nProperties=N4_VuClient\r\n");
    const std::wstring otherProgram = stand_in::PlaceClient(other.Path(), L"OtherClient.exe");

    ChildProcess stayingProcess, unmarkedProcess, messageOnlyProcess, otherProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(stayingProcess, stayingClient));
    ASSERT_TRUE(stand_in::StartClientWindow(unmarkedProcess, unmarkedHub));
    ASSERT_TRUE(stand_in::StartClientWindow(messageOnlyProcess, hiddenClient));
    ASSERT_TRUE(stand_in::StartClientWindow(otherProcess, otherProgram));

    const ULONGLONG start = GetTickCount64();
    CloseRunningClients();
    EXPECT_LT(ElapsedMs(start), 5000u);

    // All three processes with client image names end with kTerminatedClientExitCode, even the two
    // that were never asked. OtherClient.exe survives because its name is not a client name.
    EXPECT_EQ(stayingProcess.Wait(5000), kTerminatedClientExitCode);
    EXPECT_EQ(unmarkedProcess.Wait(5000), kTerminatedClientExitCode);
    EXPECT_EQ(messageOnlyProcess.Wait(5000), kTerminatedClientExitCode);
    EXPECT_TRUE(otherProcess.IsRunning());

    // The doubly marked window was asked twice; unmarked and message-only never.
    EXPECT_EQ(stand_in::RecordsOf(staying.Path(), stayingProcess.Id(), L"close").size(), 2u);
    EXPECT_TRUE(stand_in::RecordsOf(unmarked.Path(), unmarkedProcess.Id(), L"close").empty());
    EXPECT_TRUE(stand_in::RecordsOf(messageOnly.Path(), messageOnlyProcess.Id(), L"close").empty());
    // The other program was asked once through its N4_VuClient mark, so the close message reaches
    // marked windows whatever their process name.
    EXPECT_EQ(stand_in::RecordsOf(other.Path(), otherProcess.Id(), L"close").size(), 1u);
    // Terminated clients never reached their own exit.
    EXPECT_TRUE(stand_in::RecordsOf(staying.Path(), stayingProcess.Id(), L"exit").empty());
}

// A hub whose close handler hangs must delay the whole call by about one kCloseRequestTimeoutMs:
// no less than the timeout minus 200 ms and less than the timeout plus 3 s.
TEST(RunningClientShutdown, HungWindowCostsItsTimeoutAndNoMore) {
    // Launcher-marked windows are asked first: the hung hub delays the client's turn.
    TempFolder hung;
    stand_in::WriteClientSettings(hung.Path(), "[client]\r\nOnClose=hang\r\n");
    const std::wstring hungHub = stand_in::PlaceClient(hung.Path(), kDeskHubClientExe);
    TempFolder normal;
    const std::wstring client = stand_in::PlaceClient(normal.Path(), kVuClientExe);
    ChildProcess hungProcess, clientProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(hungProcess, hungHub));
    ASSERT_TRUE(stand_in::StartClientWindow(clientProcess, client));

    const ULONGLONG start = GetTickCount64();
    CloseRunningClients();
    const ULONGLONG elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, kCloseRequestTimeoutMs - 200);
    EXPECT_LT(elapsed, kCloseRequestTimeoutMs + 3000);

    EXPECT_EQ(hungProcess.Wait(5000), kTerminatedClientExitCode);
    // The normal client still gets its turn after the hung hub times out, and it exits by itself
    // with 0.
    EXPECT_EQ(clientProcess.Wait(5000), 0u);
    EXPECT_EQ(stand_in::RecordsOf(normal.Path(), clientProcess.Id(), L"close").size(), 1u);
}

TEST(RunningClientShutdown, ClientsThatCannotBeOpenedAreLeftAlone) {
    // Looks like another user's client on the same desktop, its window marked
    // as the client's: no close message, no termination, no memory reading.
    TempFolder foreign;
    stand_in::WriteClientSettings(foreign.Path(), "[client]\r\nProtected=1\r\n");
    const std::wstring foreignClient = stand_in::PlaceClient(foreign.Path(), kVuClientExe);
    ChildProcess foreignProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(foreignProcess, foreignClient));
    ASSERT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, foreignProcess.Id()), nullptr);

    // Neither walk counts a process it cannot open, even though its image name matches.
    EXPECT_EQ(CountNamed(kVuClientExe), 0);
    EXPECT_EQ(CountNamed(kVuClientExe, ForEachProcessById), 0);
    CloseRunningClients();
    const wchar_t* const names[] = {kVuClientExe};
    ProcessNameList list{names, 1};
    // Even a direct TerminateProcessesNamed walk over its name leaves it alone. Wait(1000)
    // returning nullopt means it did not end within a second.
    ForEachProcessById(TerminateProcessesNamed, &list);
    EXPECT_EQ(foreignProcess.Wait(1000), std::nullopt);
    EXPECT_TRUE(foreignProcess.IsRunning());
}

TEST(ProcessList, FindsProcessesByNameWithoutRegardToCase) {
    TempFolder first, second, third;
    const std::wstring exact = stand_in::PlaceClient(first.Path(), kVuClientExe);
    const std::wstring lower = stand_in::PlaceClient(second.Path(), L"vuclient.EXE");
    const std::wstring hub = stand_in::PlaceClient(third.Path(), kDeskHubClientExe);
    ChildProcess exactProcess, lowerProcess, hubProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(exactProcess, exact));
    ASSERT_TRUE(stand_in::StartClientWindow(lowerProcess, lower));
    ASSERT_TRUE(stand_in::StartClientWindow(hubProcess, hub));

    // Both walks see every process under its image name, this test's own included.
    for (auto walk : {ForEachProcess, ForEachProcessById}) {
        std::vector<std::wstring> seen;
        // Each walk reports every process once under its image name. Case-sensitive TimesSeen
        // tells the two differently cased VuClient files apart.
        walk(CollectProcessName, &seen);
        EXPECT_EQ(TimesSeen(seen, kVuClientExe), 1u);
        EXPECT_EQ(TimesSeen(seen, L"vuclient.EXE"), 1u);
        EXPECT_EQ(TimesSeen(seen, kDeskHubClientExe), 1u);
        // The test's own image name is the part of its module path after the last backslash.
        // Seeing it once proves the walk includes the calling process.
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        EXPECT_EQ(TimesSeen(seen, wcsrchr(self, L'\\') + 1), 1u);

        EXPECT_EQ(CountNamed(kVuClientExe, walk), 2);
        EXPECT_EQ(CountNamed(L"VUCLIENT.EXE", walk), 2);
        EXPECT_EQ(CountNamed(kDeskHubClientExe, walk), 1);
        // A prefix of the name does not match.
        EXPECT_EQ(CountNamed(L"VuClient.ex", walk), 0);  // whole names only
        // A null name matches nothing.
        EXPECT_EQ(CountNamed(nullptr, walk), 0);
    }
    // A null context must be accepted by both handlers without effect or crash.
    ForEachProcess(CountProcessesNamed, nullptr);
    ForEachProcess(TerminateProcessesNamed, nullptr);

    // Only the listed names are terminated, whatever their case.
    const wchar_t* const names[] = {L"VUCLIENT.exe"};
    // ProcessNameList pairs the name array with its count, here 1.
    ProcessNameList list{names, 1};
    ForEachProcess(TerminateProcessesNamed, &list);
    // The upper-case list entry terminates both the exact-case and the lower-case process.
    EXPECT_EQ(exactProcess.Wait(5000), kTerminatedClientExitCode);
    EXPECT_EQ(lowerProcess.Wait(5000), kTerminatedClientExitCode);
    EXPECT_TRUE(hubProcess.IsRunning());

    // Only A-Z fold: other letters must match exactly.
    EXPECT_TRUE(ImageNamesEqual(L"DESKHubClient.exe", L"deskhubclient.EXE"));
    // U+00C9 and U+00E9 differ only in case, outside A-Z, so they compare unequal.
    EXPECT_FALSE(ImageNamesEqual(L"\u00C9.exe", L"\u00E9.exe"));
    // A null name is never equal to a real one.
    EXPECT_FALSE(ImageNamesEqual(L"VuClient.exe", nullptr));
}

// With no client names running, the call must finish within 3 s.
TEST(RunningClientShutdown, NothingRunningMeansNothingToDo) {
    TempFolder other;
    const std::wstring otherProgram = stand_in::PlaceClient(other.Path(), L"OtherClient.exe");
    ChildProcess otherProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(otherProcess, otherProgram));
    EXPECT_EQ(CountNamed(kVuClientExe), 0);
    EXPECT_EQ(CountNamed(kDeskHubClientExe), 0);
    const ULONGLONG start = GetTickCount64();
    CloseRunningClients();
    EXPECT_LT(ElapsedMs(start), 3000u);
    // Its window is marked N4_Launcher but it is no client: it closes itself, unforced.
    EXPECT_EQ(otherProcess.Wait(5000), 0u);
}

// DetectRunningClients overwrites both flags with 0 or 1. The stale 7 becomes 0, and two matching
// processes still give 1.
TEST(RunningClientDetection, FlagsTellWhichClientsRunNotHowMany) {
    TempFolder logFolder;
    const std::wstring logPath = logFolder / L"log.txt";
    // The log is set up before the app is built so that its detection lines land in logPath.
    LogInitialize(logPath.c_str());
    CBasicClientInstallerApp app(L"-i");

    app.RestartVuClient = 7;
    app.RestartWVuClient = 7;
    app.DetectRunningClients();
    EXPECT_EQ(app.RestartVuClient, 0);
    EXPECT_EQ(app.RestartWVuClient, 0);

    TempFolder first, second;
    const std::wstring one = stand_in::PlaceClient(first.Path(), kVuClientExe);
    // The second process has the same name in other letter case and is counted as the same client.
    const std::wstring two = stand_in::PlaceClient(second.Path(), L"VUCLIENT.exe");
    ChildProcess oneProcess, twoProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(oneProcess, one));
    ASSERT_TRUE(stand_in::StartClientWindow(twoProcess, two));
    app.DetectRunningClients();
    EXPECT_EQ(app.RestartVuClient, 1);
    EXPECT_EQ(app.RestartWVuClient, 0);
    // Both are closed here so that the next detection sees only the hub; they end themselves with
    // 0.
    CloseRunningClients();
    EXPECT_EQ(oneProcess.Wait(5000), 0u);
    EXPECT_EQ(twoProcess.Wait(5000), 0u);

    TempFolder hubFolder;
    const std::wstring hub = stand_in::PlaceClient(hubFolder.Path(), kDeskHubClientExe);
    ChildProcess hubProcess;
    ASSERT_TRUE(stand_in::StartClientWindow(hubProcess, hub));
    app.DetectRunningClients();
    EXPECT_EQ(app.RestartVuClient, 0);
    EXPECT_EQ(app.RestartWVuClient, 1);

    // ReadUtf16File drops the byte-order mark, so the text begins with the first line.
    const std::wstring log = testing_support::ReadUtf16File(logPath);
    // Each of the three DetectRunningClients calls must write exactly one line starting with this
    // header.
    const std::wstring header = L"[I 21/0000006F/";
    size_t lines = 0;
    // Each search restarts one character past the last match, so every occurrence is counted once.
    for (size_t at = log.find(header); at != std::wstring::npos; at = log.find(header, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u) << testing_support::ToUtf8(log);
    // The three flag lines end in CRLF and must appear in the order of the calls.
    const size_t none = log.find(L"RestartVuClient = 0, RestartWVuClient = 0\r\n");
    const size_t vu = log.find(L"RestartVuClient = 1, RestartWVuClient = 0\r\n");
    const size_t hubLine = log.find(L"RestartVuClient = 0, RestartWVuClient = 1\r\n");
    ASSERT_NE(none, std::wstring::npos);
    ASSERT_NE(vu, std::wstring::npos);
    ASSERT_NE(hubLine, std::wstring::npos);
    EXPECT_LT(none, vu);
    EXPECT_LT(vu, hubLine);
}
