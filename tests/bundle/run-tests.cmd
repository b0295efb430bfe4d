@echo off
rem The tests of BDEInstaller on this Windows machine (README.md, "Testing on Windows"):
rem   run-tests.cmd --throwaway-machine [-R REGEX]
rem They change the machine, so they run only on one that can be thrown away, from an elevated
rem command prompt. The runner beside the tests decides, runs and reports; it writes test-report.xml
rem and test-output.txt beside this file.
setlocal
"%~dp0tests\bundle\test_runner.exe" %*
exit /b %ERRORLEVEL%
