; A real installer for the CD test, made by cd.sh with makensis. It runs
; without a window (the launcher passes no /S) and appends one line to the
; file named by INSTALAR_CD_RECORD (the medium itself is read-only): its own
; path, and with BESIDE, " | " and the first line of that file opened by a
; relative name, which finds it only when the working folder is its own.
;   makensis -DOUT=FILE.exe -DLEVEL=admin|user [-DBESIDE=NAME] cd_setup.nsi
; 64-bit, as the Wine under test runs only 64-bit programs.
Unicode true
Target amd64-unicode
Name "Prueba"
OutFile "${OUT}"
RequestExecutionLevel ${LEVEL}
SilentInstall silent

!include LogicLib.nsh

Section
  ReadEnvStr $0 INSTALAR_CD_RECORD
  StrCpy $1 "$EXEPATH"
!ifdef BESIDE
  ClearErrors
  FileOpen $2 "${BESIDE}" r
  ${If} ${Errors}
    StrCpy $1 "$1 | ${BESIDE}: not found"
  ${Else}
    FileRead $2 $3
    FileClose $2
    StrCpy $1 "$1 | $3"
  ${EndIf}
!endif
  FileOpen $4 $0 a
  FileSeek $4 0 END
  FileWrite $4 "$1$\n"
  FileClose $4
SectionEnd
