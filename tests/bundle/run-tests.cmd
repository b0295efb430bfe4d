@echo off
rem The tests of BDEInstaller on this Windows machine (README.md, "Testing on Windows"):
rem   run-tests.cmd --throwaway-machine [-R REGEX]
rem They change the machine, so they run only on one that can be thrown away, from an elevated
rem command prompt. The runner beside the tests decides, runs and reports; it writes test-report.xml
rem and test-output.txt beside this file, and its exit code is this file's.
if defined WINECONFIGDIR goto :wine
rem A jump to no label ends the batch file, and cmd still runs the rest of the line, which it has read
rem already, as a command line of its own: after Ctrl+C no "Terminate batch job (Y/N)?" comes between
rem the runner's end and its exit code, whatever the answer would have been. The title, which the
rem batch file's end by an error leaves as the file's, goes back to the prompt's.
goto :no-such-label 2>nul || title %COMSPEC% & "%~dp0tests\bundle\test_runner.exe" %*
:wine
rem Wine's cmd ends at a jump to no label, the rest of the line too, and asks nothing after Ctrl+C.
"%~dp0tests\bundle\test_runner.exe" %*
exit /b %ERRORLEVEL%
