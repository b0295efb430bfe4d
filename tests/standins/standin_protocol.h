#pragma once
// How tests talk to the stand-ins for the database engine, its installer and the helper programs.
// Stand-ins read their instructions from environment variables (inherited by every program the
// product starts) and write one line per event to a log file that the test names.

#include <string>

namespace standin {

// ---- Engine library "IDAPI32.DLL" (standins/<variant>/IDAPI32.DLL) ----
// Variants, each a folder below standins\:
//   engine\        all entries ("DLLEXITFUNCTION" and "DLLEXITFUNCTION2" both), version 5.2.0.2
//   engine-exit2\  no "DLLEXITFUNCTION", only "DLLEXITFUNCTION2"
//   engine-noinit\ no "DLLINITFUNCTION"
//   engine-v65535\ version 1.2.3.65535
// Entries, all WINAPI, each answering a 16-bit status (0 is success):
//   by name     DbiInitFn(uint16 version, void* env), DbiExit()
//   ordinal 1063 OpenConfigList(void* config, uint32, uint32, const char* path, void** cursor)
//   ordinal 13  SetToBegin(void* cursor)
//   ordinal 16  GetNextRecord(void* cursor, uint32 lockMode, void* record, void* props)
//   ordinal 23  ModifyRecord(void* cursor, void* record, uint32 freeLock)
//   by name     void DLLINITFUNCTION(const {uint16; const char* library; const char* client}*) (packed),
//               void DLLEXITFUNCTION(), void DLLEXITFUNCTION2(const char* client)
inline constexpr wchar_t kEngineLogVariable[] = L"BDE_STANDIN_LOG";
// Comma-separated entry names that fail with kFailureStatus and do nothing else:
// DbiInitFn, DbiExit, OpenConfigList, SetToBegin, GetNextRecord, ModifyRecord.
// "ModifyRecord:<node name>" fails ModifyRecord only for a record of that name, so that one
// setting of several can fail while the others are stored.
inline constexpr wchar_t kEngineFailVariable[] = L"BDE_STANDIN_FAIL";
// A file whose lines name more entries to fail in the same way, read at every call: a test can end a
// failure while the program runs. A missing file names none.
inline constexpr wchar_t kEngineFailFileVariable[] = L"BDE_STANDIN_FAIL_FILE";
inline constexpr unsigned short kFailureStatus = 0x2101;
// A node name and a file: ModifyRecord of a record of that name first logs "holding <name>", then waits
// (at most kDialogWaitMs, sleeping) until the file exists, so that a test can cut the program off while it
// writes its settings. Once the file exists, nothing is held.
inline constexpr wchar_t kEngineHoldVariable[] = L"BDE_STANDIN_HOLD";
inline constexpr wchar_t kEngineHoldCueVariable[] = L"BDE_STANDIN_HOLD_CUE";
// A library name: the first successful DbiInitFn loads it by that bare name, as an engine loads its
// drivers, and fails with kFailureStatus when the process's library search does not find it; the
// DbiExit that undoes the last start unloads it. The driver stand-in is standins\driver\kDriverName.
inline constexpr wchar_t kEngineDriverVariable[] = L"BDE_STANDIN_DRIVER";
inline constexpr wchar_t kDriverName[] = L"STANDINDRV.DLL";
inline constexpr unsigned short kEndOfTableStatus = 0x2202; // GetNextRecord after the last node
inline constexpr unsigned short kNoSuchPathStatus = 0x2203; // OpenConfigList: no node below the path
// An argument other than the calling contract's: a non-null config or props, flags other than 0,
// a free-lock flag other than all bits set, an unknown cursor, ModifyRecord when no record was
// handed out last.
inline constexpr unsigned short kBadArgumentStatus = 0x2104;

// The configuration store, a text file beside the library: one node per line,
// "<path>\t<name>\t<value>" in ANSI bytes, names kept with their blanks, paths compared exactly.
// ModifyRecord rewrites the node's line from the record's name and value; other lines stay as they are.
inline constexpr wchar_t kNodeStoreName[] = L"IDAPI32.nodes";

// Log lines (ANSI), one per call; statuses in decimal:
//   attach <full path of the library>           DLL_PROCESS_ATTACH
//   detach                                      DLL_PROCESS_DETACH
//   DLLINITFUNCTION <version> <library> <client>
//   DLLEXITFUNCTION
//   DLLEXITFUNCTION2 <client>
//   driver <full path of the driver> / driver <name> missing    before DbiInitFn's own line
//   DbiInitFn <version> <null|env> -> <status>
//   DbiExit -> <status>
//   OpenConfigList <path> -> <status>
//   SetToBegin -> <status>
//   GetNextRecord <lock mode> <name, or "end" when no record is handed out> -> <status>
//   ModifyRecord <name>=<value> own-bytes <intact|changed> -> <status>
// A failing entry logs "<entry> ... -> <kFailureStatus>" like any other call.
// Records are 292 bytes: name 0-31, engine's own 32-161, value 162-289, engine's own 290-291.
// Each record handed out carries OwnByte(node's position in the cursor, byte offset) in its own
// bytes; ModifyRecord checks that they came back unchanged. The name field's bytes after its NUL
// carry the pattern too, so a reader that passes the NUL sees them.
inline constexpr unsigned char OwnByte(unsigned position, unsigned offset) {
    return static_cast<unsigned char>(0x80 | ((position * 37 + offset) & 0x7F));
}

// ---- Installer library "BdeInst.dll", packed in standins\payload\bdeinst.cab ----
// DllRegisterServer: logs, writes the stand-in engine (built in, variant engine\) as IDAPI32.DLL
// into its own folder, seeds the node store there with kSeedNodes, and sets the engine's key
// (engine/engine_registry.h) value "DLLPATH" (REG_SZ) to its own folder.
inline constexpr wchar_t kInstallerLogVariable[] = L"BDEINST_STANDIN_LOG";
// "TMessageForm" or "TOKBottomDlg" (or any other class, a dialog that the tool leaves to its user):
// shows a visible window of that class, captioned "BDE Setup", and waits (at most kDialogWaitMs) for
// Enter before it finishes. Several classes, comma-separated ("TMessageForm,TOKBottomDlg"): one
// dialog of each in turn, each shown as soon as the one before has closed. The BdeInst.dll of
// reliability\failing-registration.cab shows them too, then fails.
inline constexpr wchar_t kInstallerDialogVariable[] = L"BDEINST_STANDIN_DIALOG";
// A file: the dialogs are shown only once it exists (waiting at most kDialogWaitMs), so that a test
// can have another program come forward first (user_program.exe's log).
inline constexpr wchar_t kInstallerDialogCueVariable[] = L"BDEINST_STANDIN_DIALOG_CUE";
// Any value: each dialog, once shown, opens a message box over itself (owned by it, so that the
// dialog is disabled while it is up), captioned kInstallerBoxCaption with OK and Cancel, and waits
// for its Enter only once the box has been answered.
inline constexpr wchar_t kInstallerDialogBoxVariable[] = L"BDEINST_STANDIN_DIALOG_BOX";
inline constexpr wchar_t kInstallerBoxCaption[] = L"BDE Setup question";
// Milliseconds to wait (pumping messages) before it finishes.
inline constexpr wchar_t kInstallerDelayVariable[] = L"BDEINST_STANDIN_DELAY_MS";
// A command line: starts that program, as an installer starts one of its own (for example
// "<path of enter_waiter.exe>" TMessageForm visible "<log>"), and waits (at most kDialogWaitMs)
// for it to end before it finishes.
inline constexpr wchar_t kInstallerChildVariable[] = L"BDEINST_STANDIN_CHILD";
inline constexpr unsigned kDialogWaitMs = 60000;
// A file: while it exists, DllRegisterServer installs the engine as always and then answers E_FAIL, as
// an installer does that left part of its work undone: regsvr32 ends with 5.
inline constexpr wchar_t kInstallerFailMarkerVariable[] = L"BDEINST_STANDIN_FAIL_MARKER";
// A file: once the engine is installed, DllRegisterServer takes its time until it exists (pumping
// messages, at most kDialogWaitMs) before it finishes, so that a test can act while it registers.
inline constexpr wchar_t kInstallerCueVariable[] = L"BDEINST_STANDIN_CUE";
// Log lines:
//   register cfg=<present|absent> cmdline=<regsvr32's command line>\tcwd=<regsvr32's current folder>
//   dialog <class> shown / dialog <class> confirmed / dialog <class> timeout
//   box ended <MessageBoxW's answer> / dialog <class> got Enter under its box
//   child started / child ended <exit code> / child timeout
//   waiting for cue / cue / cue timeout
//   registered / failed on purpose     the last line, by the fail marker
//   failed <step>     a step the stand-in itself could not do (engine, nodes, DLLPATH, dialog,
//                     dialog cue ...)

// The node store the installer seeds, in this order.
inline constexpr const char* kSeedNodes[][3] = {
    {"\\SYSTEM\\INIT", "VERSION", "4.0"},
    {"\\SYSTEM\\INIT", "LOCAL SHARE", "FALSE"},
    {"\\SYSTEM\\INIT", "SHAREDMEMSIZE", "4096"},
    {"\\SYSTEM\\INIT", "SHAREDMEMLOCATION", ""},
    {"\\DRIVERS\\PARADOX\\INIT", "VERSION", "4.0"},
    {"\\DRIVERS\\PARADOX\\INIT", "NET DIR", ""},
    {"\\DRIVERS\\PARADOX\\INIT", "LANGDRIVER", "ascii"},
};

// The node store's content with the seed nodes.
inline std::string SeedNodeStore() {
    std::string store;
    for (const auto& [path, name, value] : kSeedNodes)
        store += std::string(path) + '\t' + name + '\t' + value + "\r\n";
    return store;
}

// ---- Helper programs (standins\helpers\) ----
// sleeper.exe <milliseconds> [log [exit code]]
//                                         console; logs "start <tick>" and "end <tick>" (an empty log:
//                                         none), then exits with the exit code, 0 unless given. Other
//                                         arguments: exits 2 at once, logging nothing.
// launcher.exe <command line>            console; starts that program and exits 0 at once, leaving it
//                                         running (3 when it does not start, 2 without a command line).
// enter_waiter.exe <class> <visible|hidden|stays> <log> [title]
//                                         GUI; a top-level window of that class (visible ones take the
//                                         foreground); logs "ready <class>", then "enter <class>" and
//                                         exits 0 when it receives Enter; gives up after kDialogWaitMs
//                                         with "timeout <class>". "stays": visible, logs every Enter it
//                                         receives and stays open until the time is up. Lines are
//                                         appended (UTF-8), so waiters may share one log and its order
//                                         is the order of events.
// record_args.exe <log> [arguments...]    GUI, no window; writes the log (UTF-8) anew and exits 0:
//                                         "cmdline <its whole command line>", "arg <argument>" for each
//                                         argument after the log, "show <wShowWindow of its start-up
//                                         info, or none>", "cwd <current folder>", "done".
// enter_counter.exe <log>                 GUI, no window; a low-level keyboard hook that logs (appends)
//                                         "ready" once it is in place, then "enter <event time>" for
//                                         every synthesised (LLKHF_INJECTED) key-down of VK_RETURN on
//                                         the desktop, from any program, to any window. Runs until it
//                                         is ended, at most kEnterCounterLifetimeMs, then logs "done".
inline constexpr unsigned kEnterCounterLifetimeMs = 120000;
// file_holder.exe <file> <read-write|none> <log>
//                                         GUI, no window; opens the existing file for reading and
//                                         writing, sharing reading and writing with others or nothing,
//                                         never deletion (so it can be neither renamed nor deleted), and
//                                         logs (appends) "ready"; holds it until it is ended, at most
//                                         kFileHolderLifetimeMs, then logs "done". Exits 3 at once, logging
//                                         nothing, when the file does not open.
inline constexpr unsigned kFileHolderLifetimeMs = 120000;
// library_holder.exe <library> <log>      GUI, no window; loads the library by the path given (a full
//                                         path), as a program that runs the engine keeps it loaded, and
//                                         logs (appends) "ready"; keeps it until it is ended, at most
//                                         kLibraryHolderLifetimeMs, then logs "done". Exits 3 at once,
//                                         logging nothing, when the library does not load.
inline constexpr unsigned kLibraryHolderLifetimeMs = 120000;
// user_program.exe <window> <log>         GUI; the program the user turns to while the installation
//                                         runs. Waits (at most kUserProgramLifetimeMs) until the window
//                                         whose handle is given in decimal (the install button) is
//                                         disabled, then shows a window of its own (class
//                                         "TUserProgram") and brings it to the foreground; logs
//                                         (appends) "foreground" once it is there, or "background" when
//                                         it is not within 5 s, and the log does not exist before; then
//                                         "key <virtual key>" for every key-down its window receives.
//                                         Runs until it is ended, at most kUserProgramLifetimeMs. Exits
//                                         3 at once when the window does not exist, 4 when it is never
//                                         disabled.
inline constexpr unsigned kUserProgramLifetimeMs = 120000;

} // namespace standin
