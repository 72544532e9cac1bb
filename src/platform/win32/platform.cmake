# Windows build: system libraries, the resource script (icon, version record, manifest), the
# GUI subsystem for the program, and GoogleTest from source for the unit tests.
enable_language(RC)

target_link_libraries(launcher_platform PUBLIC
    ws2_32 mswsock winhttp bcrypt wintrust crypt32 secur32 runtimeobject ole32 oleaut32 shell32
    user32 advapi32)
# Asio's Windows headers; the service never runs on anything older than Windows 10.
target_compile_definitions(launcher_platform PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)

if(LAUNCHER_TESTS)
    # Cross-built tests run under Wine, in the prefix that scripts/wine-test.sh prepares.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-exec.sh)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

function(launcher_win32_finish)
    set_target_properties(launcher-service PROPERTIES WIN32_EXECUTABLE ON)
    set(rc ${CMAKE_SOURCE_DIR}/resources/launcher.rc)
    target_sources(launcher-service PRIVATE ${rc})
    file(WRITE ${CMAKE_BINARY_DIR}/generated/launcher_version_rc.h
"#define LAUNCHER_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define LAUNCHER_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define LAUNCHER_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define LAUNCHER_VERSION_TEXT \"${PROJECT_VERSION}\"
")
    # The manifest carries the same version; the resource compiler finds it among the include
    # folders, next to the header above.
    configure_file(${CMAKE_SOURCE_DIR}/resources/launcher-service.manifest.in
                   ${CMAKE_BINARY_DIR}/generated/launcher-service.manifest @ONLY)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
                 ${CMAKE_SOURCE_DIR}/resources/launcher_icon.rc
                 ${CMAKE_SOURCE_DIR}/resources/LAUNCHER.ico
                 ${CMAKE_BINARY_DIR}/generated/launcher-service.manifest)
    # The release program carries no symbols (the debug build keeps them).
    target_link_options(launcher-service PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    # Marked as aware of terminal-server sessions: it keeps its state per user already, and
    # Windows then spares it the compatibility shims for per-session INI files and folders.
    # Address-space randomisation (high entropy), no execution of data pages: the linker's
    # defaults, stated so that they stay (scripts/check-windows-exe.py checks all four).
    target_link_options(launcher-service PRIVATE -Wl,--tsaware -Wl,--dynamicbase -Wl,--nxcompat
                        -Wl,--high-entropy-va)
    # Tests of the Win32 layer itself join the unit tests of this build, with the program's icon
    # resource, which the icon's bytes are read from.
    if(TARGET unit_tests)
        file(GLOB win32_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/*.cpp)
        target_sources(unit_tests PRIVATE ${win32_tests}
                       ${CMAKE_SOURCE_DIR}/resources/launcher_icon.rc)
        target_compile_options(unit_tests PRIVATE
            -include ${CMAKE_SOURCE_DIR}/tests/windows/posix_shim.h)
        # Programs that play the desktop's and the system's part for the tests of the program
        # under Wine: the tray driver, a fake tool, doubles of rundll32, setx and icacls, and the
        # service's installer check on its own.
        file(GLOB wine_helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/helpers/*.cpp)
        foreach(src IN LISTS wine_helpers)
            get_filename_component(name ${src} NAME_WE)
            add_executable(${name} ${src})
            target_link_libraries(${name} PRIVATE shell32)
            # rundll32 is a GUI program, and so is its double: no console host is started for it
            # (one left behind under Wine was seen to hang).
            if(name STREQUAL "rundll32_double")
                set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
            endif()
            # The installer check is the service's own, from the platform layer.
            if(name STREQUAL "verify_installer")
                target_link_libraries(${name} PRIVATE launcher_platform)
            endif()
            # It runs the service's own shell start, with a recorder for the shell's call.
            if(name STREQUAL "prompt_owner")
                target_sources(${name} PRIVATE
                               ${CMAKE_SOURCE_DIR}/src/platform/win32/shell_execute.cpp)
                target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
                target_link_libraries(${name} PRIVATE ole32 user32)
                target_link_options(${name} PRIVATE -municode)
            endif()
            set_target_properties(${name} PROPERTIES
                RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine-helpers)
        endforeach()
        # A stand-in for the system's toast machinery, which Wine lacks: a WinRT component the
        # test prefixes register for the toast classes.
        add_library(toast_component SHARED
            ${CMAKE_SOURCE_DIR}/tests/windows/helpers/toast_component/toast_component.cpp)
        target_link_libraries(toast_component PRIVATE runtimeobject oleaut32 ole32 uuid)
        # Like the programs, it carries its C++ runtime: nothing else to copy beside it.
        target_link_options(toast_component PRIVATE -static -static-libgcc -static-libstdc++)
        set_target_properties(toast_component PROPERTIES PREFIX ""
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine-helpers)
        # The custom actions of the test package the tests build with wixl
        # (tests/windows/helpers/package/package.wxs); msiexec loads it from the package.
        add_library(package_actions SHARED
            ${CMAKE_SOURCE_DIR}/tests/windows/helpers/package/package_actions.cpp)
        target_link_libraries(package_actions PRIVATE msi)
        target_link_options(package_actions PRIVATE -static -static-libgcc -static-libstdc++)
        set_target_properties(package_actions PROPERTIES PREFIX ""
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine-helpers)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL launcher_win32_finish)
