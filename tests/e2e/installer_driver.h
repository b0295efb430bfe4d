#pragma once
// Drives the installer from outside, as a user would: find its window by caption, click its
// buttons, read and dismiss its message boxes. Shared by the end-to-end tests and the demo.

#include <windows.h>

#include <chrono>
#include <string>

namespace driver {

inline constexpr wchar_t kMainCaption[] = L"BDE インストーラ";
inline constexpr wchar_t kInstallCaption[] = L"BDE インストール";
inline constexpr wchar_t kAdminCaption[] = L" BDE Administrator 起動";

// The install command's reports, up to the version text that follows them.
inline constexpr wchar_t kInstalledReport[] = L"BDE のインストールが完了しました\r\nBDE Version : ";
inline constexpr wchar_t kPresentReport[] = L"BDE はインストールされています\u3000\r\nBDE Version : ";
// The first line of the report of an installation that left no working engine.
inline constexpr wchar_t kFailedReport[] = L"BDE のインストールに失敗しました";
// The first line of the report of an installation whose engine works but that did not do everything.
inline constexpr wchar_t kIncompleteReport[] = L"BDE はインストールされましたが、一部を完了できませんでした";
// The warning of a press when BDE_Temp holds no archive.
inline constexpr wchar_t kNoArchiveReport[] = L"bdeinst.cab ファイルがありません";
// The warning of a press when the program's own folder is out of reach: the first line goes on with the
// folder and the system's error, the others say what to do.
inline constexpr wchar_t kFolderOutOfReachReport[] = L"このツールのフォルダーにアクセスできません: ";
inline constexpr wchar_t kFolderOutOfReachRemedy[] =
    L"このツールをフォルダーごとローカル ディスクにコピーして実行してください\r\n"
    L"または \\\\サーバー名\\共有名\\… のパスから実行してください";
// The warning of a press while another copy of the tool installs.
inline constexpr wchar_t kAnotherInstallationReport[] =
    L"この PC で、ほかの BDE インストーラがインストール中です\r\n"
    L"その結果のメッセージが閉じられてから、もう一度このボタンを押してください";

// The first line of the warning of a press while programs that an earlier installation started still run.
inline constexpr wchar_t kEarlierProgramsReport[] =
    L"この PC で、前に始めた BDE のインストールのプログラムがまだ動いています:";

// The visible top-level window of process `processId` (0: of any process) with this caption (and class, when
// given), or nullptr when none appeared in time.
HWND WaitForWindow(DWORD processId, const std::wstring& caption, std::chrono::milliseconds timeout,
                   const wchar_t* className = nullptr);
HWND WaitForMainWindow(DWORD processId, std::chrono::milliseconds timeout);

// A top-level window of the process with this class, visible or not, or nullptr; no waiting.
HWND FindTopLevelWindow(DWORD processId, const wchar_t* className);

// A visible message box (dialog class "#32770") of the process, or nullptr.
HWND WaitForMessageBox(DWORD processId, std::chrono::milliseconds timeout);

// The child push button with this text, or nullptr.
HWND FindButton(HWND parent, const std::wstring& text);

// Clicks a button without waiting for its handler, which may run a long command.
void Click(HWND button);

struct MessageBoxContent {
    std::wstring caption;
    std::wstring text;
};
MessageBoxContent ReadMessageBox(HWND box);

// The system icon the box shows: L"warning", L"information", L"error" or L"question", or an empty text
// when it shows none. Icon handles mean nothing outside their process, so the icon is told by what the
// screen shows, against the same system icons drawn here.
std::wstring MessageBoxIcon(HWND box);

// Presses the box's OK button.
void PressOk(HWND box);

std::wstring WindowText(HWND window);

} // namespace driver
