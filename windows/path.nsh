; The program's folder on the system's PATH, on request only: a question that
; "No" answers (and a silent install too), or /PATH on the installer's command
; line. The uninstaller takes out that one entry again, and nothing else.
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${Using:StrFunc} StrRep
${Using:StrFunc} UnStrRep

!define LCDRX_ENVIRONMENT 'HKLM "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"'

Function LcdrxAddToPath
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Přidat složku programu do proměnné PATH? Příkazový řádek, PowerShell a dávkové soubory pak najdou lcdrx odkudkoli." \
      /SD IDNO IDYES add
    Return
  ${EndIf}
  add:
  ; A value longer than the installer's strings reads as empty, with the error
  ; flag: written back, it would lose the rest of PATH. A string built longer
  ; than they hold is cut short without a word, so the length of PATH with
  ; the entry added is counted from its parts.
  ClearErrors
  ReadRegStr $R2 ${LCDRX_ENVIRONMENT} "Path"
  StrLen $R3 $R2
  StrLen $R4 $INSTDIR
  IntOp $R3 $R3 + $R4
  IntOp $R3 $R3 + 1
  ${If} ${Errors}
  ${OrIf} $R3 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long for the installer; it is left as it was"
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "Proměnná PATH je pro instalátor příliš dlouhá a zůstala beze změny; složku $INSTDIR do ní přidejte v Nastavení." \
      /SD IDOK
    Return
  ${EndIf}
  ${StrRep} $R4 ";$R2;" ";$INSTDIR;" ";"
  ${If} $R4 != ";$R2;"
    Return
  ${EndIf}
  ${If} $R2 == ""
    StrCpy $R2 "$INSTDIR"
  ${Else}
    StrCpy $R4 $R2 1 -1
    ${If} $R4 == ";"
      StrCpy $R2 "$R2$INSTDIR"
    ${Else}
      StrCpy $R2 "$R2;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr ${LCDRX_ENVIRONMENT} "Path" $R2
  ; WM_SETTINGCHANGE to every window: programs started from now on see it.
  SendMessage 0xFFFF 0x1A 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Function un.LcdrxRemoveFromPath
  ClearErrors
  ReadRegStr $R2 ${LCDRX_ENVIRONMENT} "Path"
  ${If} ${Errors}
    Return
  ${EndIf}
  ; The search below wraps PATH in two separators; where that no longer fits
  ; the installer's strings, it would be cut short and PATH lose its end.
  StrLen $R3 $R2
  IntOp $R3 $R3 + 2
  ${If} $R3 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long for the uninstaller; it is left as it was"
    Return
  ${EndIf}
  ${UnStrRep} $R4 ";$R2;" ";$INSTDIR;" ";"
  ${If} $R4 == ";$R2;"
    Return
  ${EndIf}
  ; The two separators added above off again.
  StrCpy $R4 $R4 "" 1
  StrCpy $R4 $R4 -1
  WriteRegExpandStr ${LCDRX_ENVIRONMENT} "Path" $R4
  SendMessage 0xFFFF 0x1A 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
