#!/usr/bin/env python3
"""The bundle's runner under Wine, through Wine's cmd and run-tests.cmd, as a Windows machine runs it.

    check_runner.py --bundle FOLDER --wine-run SCRIPT

FOLDER is the self-test's bundle (tests/bundle/CMakeLists.txt): the runner with the probe program
registered twice. SCRIPT is scripts/wine-run; BDE_WINE_CONFIG names the configuration, a 64-bit one,
whose prefix BDE_WINE_<CONFIG>_PREFIX is. The checks:
  - without --throwaway-machine the runner says why it does not run, and exits 2;
  - with an engine's DLLPATH in the registry's 32-bit view, an IDAPI32.DLL or an IDAPI32.CFG alone in
    the engine folder or the engine's applet in the system folder, it refuses and exits 3, names what
    it found, and leaves the file as it was, byte for byte; so it does where the folder of its journal
    may be written by others and holds a journal;
  - the run: each test's line, the closing line "3 passed, 6 failed, 19 skipped" and exit code 1 for
    a test that passes, one that fails, one that crashes by an access violation (told as a crash, not
    at its time limit, in the prefix whose post-mortem debugger would hold it), one that fails printing
    "]]>" and more than 64 KiB of Japanese, one that hangs (ended at its time limit of 10 s) after
    changing the engine key and replacing the runas verb, the test after it, which finds them as they
    were before the run (the verb with its owner, access list and audit list), one that passes leaving
    a value changed (failed, named) and the test after it, which finds the value as it was, one that
    skips itself, one that skips itself and whose program then fails (one result), disabled ones and a
    registration for another code page; the JUnit report parses and says the same, the Japanese text
    intact in it;
  - afterwards the hanging test's program has ended, and what it left on the machine is gone;
  - -R runs only the tests it names, whatever GTEST_FILTER the environment holds, and a run where
    nothing failed exits with 0; with the bundle marked as downloaded from the Internet it says how to
    unblock it; -R that matches nothing exits with 8;
  - with a temporary folder whose path code page 932 cannot hold, the tests still run;
  - Ctrl+C during a test, Ctrl+Break with the test ended as Windows' default handler ends it, and the
    console's close: the test is "interrupted", the engine key it changed is put back, the report is
    written, and the runner exits with 5. Wine's console does not deliver them to the runner, so the
    test delivers them as Windows does (probe_test.cpp);
  - the runner ended during a test that changes the machine: the test's program ends with it, and the
    next run says that a run was cut off, puts back the post-mortem debugger as it was before the first
    run, the engine key, the runas verb with its owner, access list and audit list, the engine folder,
    the system folder's stand-in and the runner's temporary folder, and then runs green.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

ENGINE_KEY = r"HKLM\SOFTWARE\Borland\Database Engine"
# The engine key's value of the machine's own (probe_test.cpp), and the runas verb the probe gives an
# owner and access list of its own.
MARK_VALUE, MARK = "ProbeMark", "as it was before the run"
RUNAS_VERB = r"HKCR\cplfile\shell\runas"
POST_MORTEM = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\AeDebug"
JOURNAL_FOLDER = "ProgramData/BDEInstaller test runner"
failures = []


def check(condition, what, detail=""):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)
        if detail:
            print("    " + detail.replace("\n", "\n    "))
    return condition


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    def __init__(self, wine_run, bundle):
        self.wine_run = os.path.abspath(wine_run)
        self.bundle = bundle

    def run(self, *arguments, cwd=None, env=None):
        done = subprocess.run([self.wine_run, *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180)
        return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def runner(self, *arguments, env=None, temporary=None):
        command = windows_path(self.bundle / "run-tests.cmd")
        if temporary:
            command = f"set TEMP={temporary}&& set TMP={temporary}&& {command}"
        return self.run("cmd", "/c", command, *arguments, env=env)

    def engine_key_mark(self):
        code, output = self.run("reg", "query", ENGINE_KEY, "/v", MARK_VALUE, "/reg:32")
        return output.split("REG_SZ", 1)[1].strip() if code == 0 and "REG_SZ" in output else None

    def engine_key_has_library_folder(self):
        code, output = self.run("reg", "query", ENGINE_KEY, "/v", "DLLPATH", "/reg:32")
        return code == 0

    def debugger(self, view):
        code, output = self.run("reg", "query", POST_MORTEM, "/v", "Debugger", f"/reg:{view}")
        return output.split("REG_SZ", 1)[1].strip() if code == 0 and "REG_SZ" in output else None

    def set_debugger(self, view, value):
        self.run("reg", "add", POST_MORTEM, "/v", "Debugger", "/t", "REG_SZ", "/d", value, "/f", f"/reg:{view}")

    def probe(self, test_filter, env=None):
        """Runs the probe program itself, not through the runner, in its working folder."""
        return self.run(windows_path(self.bundle / "tests/bin/runner_probe_tests.exe"),
                        f"--gtest_filter={test_filter}", "--gtest_also_run_disabled_tests",
                        cwd=self.bundle / "tests/probe", env=env)


def closing_line(output):
    lines = [line for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class Planted:
    """A file put on the machine for the time of a check, with the folders it needed."""

    BYTES = "an engine's file, アリアス\r\n".encode("cp932")

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.made = [folder for folder in reversed(self.path.parents) if not folder.exists()]
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.path.write_bytes(self.BYTES)

    def intact(self):
        return self.path.exists() and self.path.read_bytes() == self.BYTES

    def __exit__(self, *exception):
        self.path.unlink()
        for folder in reversed(self.made):
            folder.rmdir()


class EngineKeyValue:
    """The engine key's DLLPATH in the registry's 32-bit view, as the engine's installer writes it."""

    def __init__(self, wine):
        self.wine = wine

    def __enter__(self):
        self.wine.run("reg", "add", ENGINE_KEY, "/v", "DLLPATH", "/t", "REG_SZ", "/d", r"C:\BDE", "/f", "/reg:32")
        check(self.wine.engine_key_has_library_folder(), "DLLPATH written into the 32-bit view")

    def __exit__(self, *exception):
        self.wine.run("reg", "delete", ENGINE_KEY, "/v", "DLLPATH", "/f", "/reg:32")


def check_refusals(wine, engine_folder, system_folder):
    code, output = wine.runner()
    check(code == 2 and "--throwaway-machine" in output and "Not run" in output,
          "without --throwaway-machine: says why and exits 2", f"exit code {code}\n{output}")

    installed = [
        ("an engine's DLLPATH", EngineKeyValue(wine), "DLLPATH"),
        ("an IDAPI32.DLL in the engine folder", Planted(engine_folder / "IDAPI32.DLL"), "BDE\\IDAPI32.DLL"),
        ("an IDAPI32.CFG alone in the engine folder", Planted(engine_folder / "IDAPI32.CFG"), "BDE\\IDAPI32.CFG"),
        ("the engine's applet in the system folder", Planted(system_folder / "bdeadmin.cpl"), "bdeadmin.cpl"),
    ]
    for what, trace, named in installed:
        with trace:
            code, output = wine.runner("--throwaway-machine")
            check(code == 3 and "an engine is installed" in output and named in output,
                  f"{what}: refused, named, exit code 3", f"exit code {code}\n{output}")
            if isinstance(trace, Planted):
                check(trace.intact(), f"{what}: the file unchanged, byte for byte")


def check_journal_folder_others_may_write(wine, drive):
    """A journal in a folder that others than the administrators may write could name any command as
    the runas verb to put back: the runner trusts none there. Under Wine a folder's access list is its
    Unix mode."""
    folder = drive / JOURNAL_FOLDER
    folder.mkdir(exist_ok=True)
    journal = folder / "journal.txt"
    journal.write_text("BDEInstaller test runner journal 1\n", "utf-8")
    mode = folder.stat().st_mode
    folder.chmod(0o777)
    try:
        code, output = wine.runner("--throwaway-machine")
    finally:
        folder.chmod(mode)
        journal.unlink()
    check(code == 3 and "only the administrators may write" in output and "cannot be trusted" in output,
          "a journal in a folder that others may write: not trusted, exit code 3", f"exit code {code}\n{output}")


def check_run(wine, drive, engine_folder, system_folder):
    for name in ("test-report.xml", "test-output.txt", "tests/probe/hung-child.txt", "tests/probe/hung-temp.txt"):
        (wine.bundle / name).unlink(missing_ok=True)
    code, output = wine.runner("--throwaway-machine")
    print("--- the runner's output\n" + output + "---")
    check(code == 1, "a failure, a crash and a hang: exit code 1", f"exit code {code}")
    check(closing_line(output) == "3 passed, 6 failed, 19 skipped", "the closing line",
          f"closing line: {closing_line(output)!r}")
    check("marked as downloaded from the Internet" not in output, "no word of the Internet for a bundle without the mark")
    expected_lines = [
        ("Passed ", "probe.Probe.PassesWithTheMachinesFacts", ""),
        ("FAILED ", "probe.Probe.Fails", "(exit code 1)"),
        ("FAILED ", "probe.Probe.Crashes", "(it crashed, exception 0xC0000005)"),
        ("FAILED ", "probe.Probe.PrintsTextTheReportMustHold", "(exit code 1)"),
        ("FAILED ", "probe.Probe.HangsWithAProgramOfItsOwn", "(ran past its time limit of 10 s"),
        ("FAILED ", "probe.Probe.HangsWithAProgramOfItsOwn", "; after it: put back as it was: HKEY_LOCAL_MACHINE"),
        ("FAILED ", "probe.Probe.HangsWithAProgramOfItsOwn",
         "put back as it was, with its owner, access list and audit list: HKEY_CLASSES_ROOT\\cplfile\\shell\\runas"),
        ("Passed ", "probe.Probe.FindsTheMachineAsItWas", ""),
        ("FAILED ", "probe.Probe.PassesLeavingAValueChanged",
         "(it passed but left the machine changed; after it: put back as it was: HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland"
         "\\Database Engine)"),
        ("Passed ", "probe.Probe.FindsTheValueAsItWas", ""),
        ("Skipped", "probe.Probe.SendsTheRunnerAConsoleEvent", "(only in the self-test's interrupted runs)"),
        ("Skipped", "probe.Probe.EndsTheRunner", "(only in the self-test's run that is cut off)"),
        ("Skipped", "probe.Probe.SkipsItself", "(this test skips itself on purpose)"),
        ("FAILED ", "probe.Probe.SkipsItselfAndThenFails", "(exit code 3)"),
        ("Skipped", "probe.ProbeAfterwards.DISABLED_TheHangingTestsProgramHasEnded", "(disabled)"),
        ("Skipped", "probe.cp1252.Probe.Fails", "(needs the ANSI code page 1252, this machine's is 932)"),
    ]
    for word, name, reason in expected_lines:
        found = [line for line in output.splitlines() if f" {word} " in line and f"  {name}  " in line + "  "]
        check(len(found) == 1 and reason in found[0], f"the line of {name}: {word.strip()} {reason}",
              "\n".join(found) or "no such line")
    log = wine.bundle / "test-output.txt"
    check(log.exists() and closing_line(log.read_text("utf-8", "replace").replace("\r\n", "\n")) == closing_line(output),
          "test-output.txt holds what the console showed")

    code, output = wine.probe("ProbeAfterwards.*")
    check(code == 0 and "[  PASSED  ] 1 test." in output, "the hanging test's program was ended with it", output)
    check(wine.engine_key_mark() == MARK, "the engine key's own value as it was before the run")
    check(not wine.engine_key_has_library_folder(), "the engine key's DLLPATH the test left is gone")
    hung_temp = wine.bundle / "tests/probe/hung-temp.txt"
    temp = hung_temp.read_text("utf-8") if hung_temp.exists() else ""
    check(temp.startswith("C:\\") and "bde-test-runner-" in temp
          and not (drive / temp[3:].replace("\\", "/")).exists(),
          "the hanging test's temporary folder, the runner's, is gone", temp)
    check(not engine_folder.exists(), "the engine folder the test made is gone")
    check(not (system_folder / "STANDINDRV.DLL").exists(), "the file the test put into the system folder is gone")

    check_report(wine.bundle / "test-report.xml")

    # The bundle as a browser's download leaves it once unzipped: under Wine, which has no streams, a file
    # of that name stands for the runner's Zone.Identifier stream.
    mark = wine.bundle / "tests/bundle/test_runner.exe:Zone.Identifier"
    mark.write_bytes(b"[ZoneTransfer]\r\nZoneId=3\r\n")
    try:
        code, output = wine.runner("--throwaway-machine", "-R", r"probe\.Probe\.PassesWithTheMachinesFacts",
                                   env={**os.environ, "GTEST_FILTER": "NoSuchTest.*"})
    finally:
        mark.unlink()
    check(code == 0 and closing_line(output) == "1 passed, 0 failed, 0 skipped",
          "-R runs only the tests it names, whatever GTEST_FILTER says, and nothing failed: exit code 0",
          f"exit code {code}\n{output}")
    check("marked as downloaded from the Internet" in output and "Unblock-File" in output,
          "a bundle marked as from the Internet: a note that says how to unblock it", output)

    code, output = wine.runner("--throwaway-machine", "-R", "NoSuchTest")
    check(code == 8 and "No test ran: -R matched no test." in output
          and closing_line(output) == "0 passed, 0 failed, 0 skipped",
          "-R that matches nothing: told, exit code 8", f"exit code {code}\n{output}")

    # GoogleTest takes the XML's path through its ANSI arguments, where "ü" has no place in code page 932.
    temporary = drive / "bde-temp-ü"
    temporary.mkdir(exist_ok=True)
    try:
        code, output = wine.runner("--throwaway-machine", "-R", r"probe\.Probe\.PassesWithTheMachinesFacts",
                                   temporary=r"C:\bde-temp-ü")
    finally:
        for left in sorted(temporary.rglob("*"), reverse=True):
            left.rmdir() if left.is_dir() else left.unlink()
        temporary.rmdir()
    check(code == 0 and closing_line(output) == "1 passed, 0 failed, 0 skipped",
          "a temporary folder that the ANSI code page cannot name: the test still runs", f"exit code {code}\n{output}")


class MachineOfItsOwn:
    """What a machine has of its own where the tests change it: a value in the engine key (no DLLPATH),
    and a runas verb with an owner and access list of its own (Wine has none)."""

    def __init__(self, wine):
        self.wine = wine

    def __enter__(self):
        self.wine.run("reg", "add", ENGINE_KEY, "/v", MARK_VALUE, "/t", "REG_SZ", "/d", MARK, "/f", "/reg:32")
        code, output = self.wine.probe("ProbeBefore.*")
        check(code == 0 and self.wine.engine_key_mark() == MARK,
              "before the run: the engine key's own value, the runas verb's owner, access list and audit list",
              output)

    def __exit__(self, *exception):
        self.wine.run("reg", "delete", ENGINE_KEY, "/f", "/reg:32")
        self.wine.run("reg", "delete", RUNAS_VERB, "/f")


def check_interrupted(wine):
    runs = [
        ("Ctrl+C", "0", "(interrupted by Ctrl+C or Ctrl+Break; after it: put back as it was: HKEY_LOCAL_MACHINE",
         "Interrupted by Ctrl+C or Ctrl+Break"),
        ("Ctrl+Break, the test ended by it", "1",
         "(interrupted by Ctrl+C or Ctrl+Break; after it: put back as it was: HKEY_LOCAL_MACHINE",
         "Interrupted by Ctrl+C or Ctrl+Break"),
        ("the console's close", "2", "(interrupted: the console was closed, or the session ends",
         "Ended with the session or the console"),
    ]
    for what, event, reason, told in runs:
        report = wine.bundle / "test-report.xml"
        report.unlink(missing_ok=True)
        code, output = wine.runner("--throwaway-machine", "-R", r"probe\.Probe\.SendsTheRunnerAConsoleEvent",
                                   env={**os.environ, "BDE_PROBE_CONSOLE_EVENT": event})
        print(f"--- the output of the run ended by {what}\n" + output + "---")
        # After the console's close the handler's own line comes last, as the runner's last words.
        check(code == 5 and "0 passed, 0 failed, 0 skipped, 1 interrupted" in output.splitlines()
              and reason in output and told in output,
              f"{what} during a test: interrupted, told, exit code 5", f"exit code {code}\n{output}")
        check(not wine.engine_key_has_library_folder() and wine.engine_key_mark() == MARK,
              f"after {what}: the engine key as it was")
        try:
            case = ElementTree.parse(report).getroot().find(".//testcase[@name='SendsTheRunnerAConsoleEvent']")
        except (OSError, ElementTree.ParseError):
            case = None
        failure = case.find("failure") if case is not None else None
        check(failure is not None and "interrupted" in failure.get("message", ""),
              f"after {what}: the report written, the test interrupted in it")


class MachinesDebugger:
    """A post-mortem debugger of the machine's own in both registry views, as a machine with Visual
    Studio has one; put back as Wine had it afterwards."""

    VALUES = {"64": "the machine's debugger -p %ld -e %ld", "32": "the machine's 32-bit debugger -p %ld -e %ld"}

    def __init__(self, wine):
        self.wine = wine

    def __enter__(self):
        self.before = {view: self.wine.debugger(view) for view in self.VALUES}
        for view, value in self.VALUES.items():
            self.wine.set_debugger(view, value)
        return self

    def as_it_was(self):
        return all(self.wine.debugger(view) == value for view, value in self.VALUES.items())

    def __exit__(self, *exception):
        for view, value in self.before.items():
            if value is not None:
                self.wine.set_debugger(view, value)


def check_cut_off(wine, drive, engine_folder, system_folder):
    """The runner ended during a test that changes the machine, as Task Manager ends it; the next run
    puts the machine back from the journal before anything else, and runs green."""
    journal = drive / JOURNAL_FOLDER / "journal.txt"
    with MachinesDebugger(wine) as debugger:
        (wine.bundle / "tests/probe/cut-off-child.txt").unlink(missing_ok=True)
        code, output = wine.runner("--throwaway-machine", "-R", r"probe\.Probe\.EndsTheRunner",
                                   env={**os.environ, "BDE_PROBE_END_RUNNER": "1"})
        print("--- the output of the run that was cut off\n" + output + "---")
        check(code == 1 and journal.exists() and wine.engine_key_has_library_folder()
              and (system_folder / "STANDINDRV.DLL").exists() and wine.debugger("64") == "",
              "the run cut off: its journal, the engine key, the system folder's stand-in and the emptied "
              "debugger left behind", f"exit code {code}")
        code, ended = wine.probe("ProbeAfterwards.*", env={**os.environ, "BDE_PROBE_CHILD_FILE": "cut-off-child.txt"})
        check(code == 0, "the test that ended the runner was ended with it", ended)

        code, output = wine.runner("--throwaway-machine", "-R", r"probe\.Probe\.FindsTheMachineAsItWas")
        print("--- the output of the run after it\n" + output + "---")
        lines = [line.strip() for line in output.splitlines()]
        told = [index for index, line in enumerate(lines) if line.startswith("A run cut off at probe.Probe.EndsTheRunner: ")]
        check(len(told) == 1 and lines[told[0] - 1].startswith("This machine:"),
              "the next run says first that a run was cut off, and at which test", output)
        put_back = [
            "put back as it was: the post-mortem debugger (HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT"
            "\\CurrentVersion\\AeDebug, Debugger, 64-bit view)",
            "put back as it was: the post-mortem debugger (HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT"
            "\\CurrentVersion\\AeDebug, Debugger, 32-bit view)",
            "put back as it was: HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Database Engine",
            "removed: C:\\Program Files (x86)\\Common Files\\Borland Shared\\BDE",
            "removed: C:\\Program Files (x86)\\Common Files\\Borland Shared",
            "removed: C:\\windows\\syswow64\\STANDINDRV.DLL",
            "put back as it was, with its owner, access list and audit list: HKEY_CLASSES_ROOT\\cplfile\\shell\\runas",
        ]
        for line in put_back:
            check(line in lines, f"put back from the journal: {line}", output)
        check(any(line.startswith("removed: ") and "bde-test-runner-" in line for line in lines),
              "put back from the journal: the runner's temporary folder removed", output)
        check("The machine is as it was before that run." in lines and code == 0
              and closing_line(output) == "1 passed, 0 failed, 0 skipped",
              "and then the run is green, the machine as it was before the first run", f"exit code {code}")
        check(debugger.as_it_was(), "the post-mortem debugger of both views as it was before the first run")
        check(not journal.exists() and not engine_folder.exists() and not (system_folder / "STANDINDRV.DLL").exists(),
              "the journal gone, and what the run cut off left")


def check_report(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        check(False, "the JUnit report reads as XML", str(error))
        return
    check(root.tag == "testsuites" and (root.get("tests"), root.get("failures"), root.get("skipped")) == ("28", "6", "19"),
          "the report counts 28 tests, 6 failures, 19 skipped", str(root.attrib))
    suites = root.findall("testsuite")
    check([suite.get("name") for suite in suites] == [r"tests\bin\runner_probe_tests.exe"] * 2,
          "one suite for each registration", str([suite.attrib for suite in suites]))
    properties = {p.get("name"): p.get("value") for p in root.iter("property")}
    check(properties.get("BDE_TEST_WOW64") == "1" and properties.get("BDE_TEST_ANSI_CODE_PAGE") == "932",
          "the report names the machine's facts", str(properties))
    cases = {f"{case.get('classname')}.{case.get('name')}": case for case in root.iter("testcase")}

    def case(name):
        return cases.get(name, ElementTree.Element("missing"))

    passed = case("probe.Probe.PassesWithTheMachinesFacts")
    check(passed.get("status") == "run" and passed.find("failure") is None and passed.find("skipped") is None,
          "report: the passing test, as GoogleTest wrote it", ElementTree.tostring(passed, "unicode"))
    failed = case("probe.Probe.Fails").find("failure")
    check(failed is not None and "fails on purpose" in (failed.get("message") or ""),
          "report: GoogleTest's failure message", str(failed is not None and failed.attrib))
    hung = case("probe.Probe.HangsWithAProgramOfItsOwn")
    hung_failure = hung.find("failure")
    check(hung_failure is not None and "time limit of 10 s" in hung_failure.get("message", "")
          and "[ RUN      ] Probe.HangsWithAProgramOfItsOwn" in (hung.findtext("system-out") or ""),
          "report: the hanging test failed at its time limit, with its output",
          ElementTree.tostring(hung, "unicode"))
    skipped = case("probe.Probe.SkipsItself").find("skipped")
    check(skipped is not None and "skips itself on purpose" in skipped.get("message", ""),
          "report: GoogleTest's skip", ElementTree.tostring(case("probe.Probe.SkipsItself"), "unicode"))
    then_failed = case("probe.Probe.SkipsItselfAndThenFails")
    then_failure = then_failed.find("failure")
    check([child.tag for child in then_failed if child.tag in ("failure", "skipped")] == ["failure"]
          and then_failed.get("result") != "skipped" and "exit code 3" in then_failure.get("message", ""),
          "report: a test that skipped itself and whose program then failed has one result, the failure",
          ElementTree.tostring(then_failed, "unicode"))
    left = case("probe.Probe.PassesLeavingAValueChanged").find("failure")
    check(left is not None and "left the machine changed" in left.get("message", ""),
          "report: the passing test that left a value changed failed, with what it left",
          ElementTree.tostring(case("probe.Probe.PassesLeavingAValueChanged"), "unicode"))
    crashed = case("probe.Probe.Crashes").find("failure")
    check(crashed is not None and "0xC0000005" in crashed.get("message", ""), "report: the crash, by its code",
          ElementTree.tostring(case("probe.Probe.Crashes"), "unicode"))
    check(float(case("probe.Probe.Crashes").get("time", "99")) < 10, "report: the crash ended before its time limit",
          str(case("probe.Probe.Crashes").attrib))
    check_text_case(case("probe.Probe.PrintsTextTheReportMustHold"))
    other = [c for name, c in cases.items() if name.startswith("probe.cp1252.")]
    check(len(other) == 14 and all("code page 1252" in (c.find("skipped").get("message", "")
                                                       if c.find("skipped") is not None else "") for c in other),
          "report: every test of the other code page's registration skipped, with the reason")


def check_text_case(case):
    """The failing test's printed "]]>" and Japanese, cut to the report's 64 KiB at a character, and its
    message, whose bytes that are no UTF-8 became U+FFFD and whose control character became "?"."""
    printed = case.findtext("system-out") or ""
    lines = printed.splitlines()
    body = [line for line in lines[1:] if line.startswith("日本語の出力")]
    check("最後の行: 日本語の出力はここまで" in printed and len(printed.encode("utf-8")) <= 64 * 1024
          and len(body) > 1000 and all(re.fullmatch(r"日本語の出力 \d{4} \]\]> 行の終わり", line) for line in body),
          "report: the failing test's Japanese output and its \"]]>\", intact to its last 64 KiB",
          f"{len(printed.encode('utf-8'))} bytes, {len(body)} lines; {printed[-300:]!r}")
    failure = case.find("failure")
    message = failure.get("message", "") if failure is not None else ""
    check("]]> で終わる文字列と" in message and "\ufffd" in message,
          "report: GoogleTest's message with \"]]>\", its bytes that are no UTF-8 replaced", repr(message))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, type=pathlib.Path)
    parser.add_argument("--wine-run", required=True)
    arguments = parser.parse_args()

    configuration = os.environ.get("BDE_WINE_CONFIG", "")
    prefix = os.environ.get("BDE_WINE_" + configuration.upper().replace("-", "_") + "_PREFIX", "")
    if not prefix:
        sys.exit("check_runner: run it in a Wine session's 64-bit configuration (scripts/test)")
    drive = pathlib.Path(prefix) / "drive_c"
    engine_folder = drive / "Program Files (x86)/Common Files/Borland Shared/BDE"
    system_folder = drive / "windows/syswow64"
    wine = Wine(arguments.wine_run, arguments.bundle.resolve())

    check_refusals(wine, engine_folder, system_folder)
    check_journal_folder_others_may_write(wine, drive)
    with MachineOfItsOwn(wine):
        check_run(wine, drive, engine_folder, system_folder)
        check_interrupted(wine)
        check_cut_off(wine, drive, engine_folder, system_folder)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
