; The setup program of the launcher service: one install per machine for every user, started at
; each logon, upgraded in place over a running service, and an uninstaller that keeps the users'
; data unless asked to remove it. scripts/make-installer.sh builds it:
;
;   makensis /DVERSION=x.y.z /DPROGRAM=launcher-service.exe /DHELPER=setup-helper.exe
;            /DICON=LAUNCHER.ico /DOUTFILE=launcher-service-setup.exe [/DSIGN_COMMAND=...]
;            launcher-service.nsi
;
; Command line: /S silent; /D=<folder> another program folder (a fresh install only: an upgrade
; stays where the installed version is). Uninstaller: /S silent, /REMOVEDATA removes the data.
;
; Exit status of both: 0 done; 1 cancelled by the user; 2 a step failed; 3 a newer version is
; installed (setup only); 4 the running service did not end, nothing was replaced or removed;
; 5 not run with administrator rights.

Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!macro Required NAME
    !ifndef ${NAME}
        !error "${NAME} is given with /D${NAME}=... (scripts/make-installer.sh)"
    !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required PROGRAM
!insertmacro Required HELPER
!insertmacro Required ICON
!insertmacro Required OUTFILE

; With signing configured, the uninstaller is signed as it is made (SIGN_COMMAND, "%1" its file):
; it is written into the program folder and run with administrator rights.
!ifdef SIGN_COMMAND
    !uninstfinalize '${SIGN_COMMAND}' = 0
!endif

!define PRODUCT "Veltrane Launcher Service"
!define PUBLISHER "Veltrane"
!define EXE "launcher-service.exe"
!define UNINSTALLER "uninstall.exe"
; The record the service reads its own install location from (src/storage/locations.cpp).
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Veltrane Launcher Service"
; The toasts' application ID (src/platform/desktop.h) and the key the service registers it
; under for each user who sees a toast (src/platform/win32/toast.cpp).
!define APP_ID "Veltrane.Gearloft.Launcher.Service"
!define APP_ID_KEY "Software\Classes\AppUserModelId\${APP_ID}"
!define SHORTCUT_NAME "Veltrane Launcher Service.lnk"
; The data folders of the service (src/storage/locations.cpp): below ALLUSERSPROFILE, and the
; fixed folder of the default launcher.conf.
!define DATA_BELOW_ALLUSERS "Veltrane_Technologies_AG\Launcher-Service"
!define FIXED_DATA_ROOT "C:\Veltrane"
!define FIXED_DATA "C:\Veltrane\LauncherService"
!define USER_DATA "Veltrane_Technologies_AG\Launcher-Service"
; Well-known accounts, named by SID so that icacls finds them in every language of Windows:
; Administrators, SYSTEM, Users.
!define ADMINS "*S-1-5-32-544"
!define SYSTEM "*S-1-5-18"
!define USERS "*S-1-5-32-545"

!define EXIT_FAILED 2
!define EXIT_NEWER_INSTALLED 3
!define EXIT_STILL_RUNNING 4
!define EXIT_NOT_ADMIN 5

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Veltrane\LauncherService"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include Sections.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartForUser
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "Your tools' saved states, workspaces, settings and logs are kept unless you tick the box below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var ServiceWasRunning

; Runs the helper (in the plug-ins folder) with its arguments; its exit status in $0.
!macro RunHelper ARGUMENTS
    ClearErrors
    ExecWait '"$PLUGINSDIR\setup-helper.exe" ${ARGUMENTS}' $0
    ${If} ${Errors}
        StrCpy $0 -1
    ${EndIf}
!macroend

; Ends every running service started from the program folder (the Restart Manager's request,
; then the tray window's close message: both make it write its quit line and end), and waits for
; it. Stops the setup when it does not end.
!macro EndRunningService
    !insertmacro RunHelper 'stop "$INSTDIR\${EXE}"'
    ${If} $0 == 1
        StrCpy $ServiceWasRunning 1
        DetailPrint "The running ${PRODUCT} has ended."
    ${ElseIf} $0 != 0
        MessageBox MB_ICONSTOP "${PRODUCT} is still running and could not be ended. Quit it from its icon in the notification area and run this program again." /SD IDOK
        SetErrorLevel ${EXIT_STILL_RUNNING}
        Abort
    ${EndIf}
!macroend

; Gives a folder exactly the access list given, nothing inherited; stops the setup when that
; fails (a data folder users cannot write to, or a program folder they can, is not installed).
!macro SetAccess FOLDER GRANTS
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "${FOLDER}" /inheritance:r /grant:r ${GRANTS}'
    Pop $0
    ${If} $0 != 0
        MessageBox MB_ICONSTOP "The access rights of ${FOLDER} could not be set ($0)." /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Abort
    ${EndIf}
!macroend

!macro Elevated
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        MessageBox MB_ICONSTOP "${PRODUCT} is installed for every user of this computer: run this program as an administrator." /SD IDOK
        SetErrorLevel ${EXIT_NOT_ADMIN}
        Quit
    ${EndIf}
!macroend

Function .onInit
    SetShellVarContext all
    SetRegView 64
    !insertmacro Elevated
    StrCpy $ServiceWasRunning 0
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $1 != ""
        ; Component by component, as numbers: 2.10.0 is newer than 2.9.3.
        ${VersionCompare} $1 "${VERSION}" $2
        ${If} $2 == 1
            MessageBox MB_ICONSTOP "${PRODUCT} $1 is installed, which is newer than this setup (${VERSION}). Nothing was changed." /SD IDOK
            SetErrorLevel ${EXIT_NEWER_INSTALLED}
            Quit
        ${EndIf}
        ; An upgrade replaces the program where it is.
        ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $1 != ""
            StrCpy $2 $1 1 -1
            ${If} $2 == "\"
                StrCpy $1 $1 -1
            ${EndIf}
            StrCpy $INSTDIR $1
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "-Program"
    SetShellVarContext all
    SetRegView 64
    InitPluginsDir
    SetOutPath "$PLUGINSDIR"
    File "/oname=setup-helper.exe" "${HELPER}"

    !insertmacro EndRunningService

    SetOutPath "$INSTDIR"
    SetOverwrite on
    File "/oname=${EXE}" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ; Explicit, whatever folder it was installed into: the program runs at every user's logon,
    ; so no user may change it.
    !insertmacro SetAccess "$INSTDIR" '"${ADMINS}:(OI)(CI)F" "${SYSTEM}:(OI)(CI)F" "${USERS}:(OI)(CI)RX"'

    ; The data folders every user's service writes to. The folder at the drive's root is made
    ; here, by an administrator, and users may not change it: only its resources folder.
    ReadEnvStr $1 ALLUSERSPROFILE
    CreateDirectory "$1\${DATA_BELOW_ALLUSERS}\resources"
    !insertmacro SetAccess "$1\${DATA_BELOW_ALLUSERS}\resources" '"${ADMINS}:(OI)(CI)F" "${SYSTEM}:(OI)(CI)F" "${USERS}:(OI)(CI)M"'
    CreateDirectory "${FIXED_DATA}\resources"
    !insertmacro SetAccess "${FIXED_DATA_ROOT}" '"${ADMINS}:(OI)(CI)F" "${SYSTEM}:(OI)(CI)F" "${USERS}:(OI)(CI)RX"'
    !insertmacro SetAccess "${FIXED_DATA}\resources" '"${ADMINS}:(OI)(CI)F" "${SYSTEM}:(OI)(CI)F" "${USERS}:(OI)(CI)M"'

    ; The toasts' identity: Windows lists a program in its notification settings by the
    ; application ID of a Start-menu shortcut.
    !insertmacro RunHelper 'shortcut "$SMPROGRAMS\${SHORTCUT_NAME}" "$INSTDIR\${EXE}" "${APP_ID}"'
    ${If} $0 != 0
        DetailPrint "The Start-menu shortcut could not be written ($0)."
        SetErrorLevel ${EXIT_FAILED}
        Abort
    ${EndIf}

    WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${EXE}"'

    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    ; The quiet form runs the uninstaller in place, so that it is waited for and its exit status
    ; is the uninstall's (the other form hands over to a copy of itself and ends at once).
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ; A silent setup starts the service again only where it ended one (an upgrade); a fresh
    ; silent install (software distribution, often under the system account) leaves the start
    ; to the next logon. The interactive setup offers the start on its last page.
    ${If} ${Silent}
    ${AndIf} $ServiceWasRunning == 1
        Call StartForUser
    ${EndIf}
SectionEnd

; Starts the service for the user of the desktop, with that user's own token rather than the
; setup's administrator one (setup-helper asks the desktop's shell to start it).
Function StartForUser
    !insertmacro RunHelper 'start "$INSTDIR\${EXE}"'
    ${If} $0 != 0
        DetailPrint "${PRODUCT} could not be started now ($0); it starts at the next logon."
    ${EndIf}
FunctionEnd


Section "-un.Program"
    SetShellVarContext all
    SetRegView 64
    InitPluginsDir
    SetOutPath "$PLUGINSDIR"
    File "/oname=setup-helper.exe" "${HELPER}"

    !insertmacro EndRunningService

    Delete "$INSTDIR\${EXE}"
    SetOutPath "$PLUGINSDIR"
    ${If} "$EXEDIR" == "$INSTDIR"
        ; Run in place (the quiet form, which waits): this program's file and its folder go
        ; once it has ended. The publisher's folder too, when nothing else is in it.
        System::Call 'kernel32::GetCurrentProcessId() i .r1'
        Exec '"$PLUGINSDIR\setup-helper.exe" remove-after $1 "$INSTDIR\${UNINSTALLER}" "$INSTDIR" "$INSTDIR\.."'
    ${Else}
        Delete "$INSTDIR\${UNINSTALLER}"
        RMDir "$INSTDIR"
        RMDir "$INSTDIR\.."
    ${EndIf}
    Delete "$SMPROGRAMS\${SHORTCUT_NAME}"
    DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; Registered by the service for each user who saw a toast; the other users' profiles are
    ; not loaded, so this is the key of the user who uninstalls.
    DeleteRegKey HKCU "${APP_ID_KEY}"
SectionEnd

Section /o "un.Remove my data (settings, tool states, workspaces and logs)" SecRemoveData
    ReadEnvStr $1 ALLUSERSPROFILE
    RMDir /r "$1\${DATA_BELOW_ALLUSERS}"
    RMDir "$1\Veltrane_Technologies_AG"
    RMDir /r "${FIXED_DATA}"
    RMDir "${FIXED_DATA_ROOT}"
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\${USER_DATA}"
    RMDir "$LOCALAPPDATA\Veltrane_Technologies_AG"
    SetShellVarContext all
SectionEnd

; After the sections: it selects one by its index.
Function un.onInit
    SetShellVarContext all
    SetRegView 64
    !insertmacro Elevated
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/REMOVEDATA" $2
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecRemoveData}
    ${EndIf}
FunctionEnd
