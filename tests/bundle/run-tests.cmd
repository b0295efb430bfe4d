@echo off
rem The tests of BDEInstaller on this Windows machine (README.md, "Testing on Windows"):
rem   run-tests.cmd --throwaway-machine [-R REGEX]
rem They change the machine, so they run only on one that can be thrown away, from an elevated
rem command prompt. The runner beside the tests decides, runs and reports; it writes test-report.xml
rem and test-output.txt beside this file, and its exit code is this file's.
if defined WINECONFIGDIR goto :wine
rem A jump without a label ends this batch file as exit /b does, and cmd runs the rest of the line,
rem read already, where this file was started: at the prompt, where Ctrl+C brings no "Terminate batch
rem job (Y/N)?" between the runner's end and its exit code, or in a batch file that calls this one,
rem which goes on after it.
(goto) 2>nul & "%~dp0tests\bundle\test_runner.exe" %*
:wine
rem Wine's cmd ends at such a jump with the rest of its line, and asks nothing after Ctrl+C.
"%~dp0tests\bundle\test_runner.exe" %*
exit /b %ERRORLEVEL%
