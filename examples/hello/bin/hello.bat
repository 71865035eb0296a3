@echo off
echo Hello from the archive: %CD%
exit /b 0
