# Cross-build for Windows x86-64 with Debian's mingw-w64 (POSIX thread model, for std::thread).
#
# The cross compiler must never see /usr/include: glibc's headers there would shadow its own.
# The header-only libraries it needs (Boost, nlohmann-json, xxHash) are reached through a folder
# that holds links to only those, and the packages are declared from that folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LAUNCHER_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LAUNCHER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LAUNCHER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LAUNCHER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LAUNCHER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs to ship: libgcc, libstdc++ and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 API level (toasts, GetUserNameEx, BCrypt). GCC 12 reports std::string copies as
# overlapping memcpy at -O3 (a known false positive of -Wrestrict), which -Werror would stop on.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -Wno-restrict")

# try_compile projects read this file again; they get the same link folder.
if(NOT DEFINED LAUNCHER_MINGW_LINKS)
    set(LAUNCHER_MINGW_LINKS ${CMAKE_BINARY_DIR}/mingw-links)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAUNCHER_MINGW_LINKS)

if(NOT EXISTS ${LAUNCHER_MINGW_LINKS}/include/nlohmann)
    file(MAKE_DIRECTORY ${LAUNCHER_MINGW_LINKS}/include)
    file(CREATE_LINK /usr/include/boost ${LAUNCHER_MINGW_LINKS}/include/boost SYMBOLIC)
    file(CREATE_LINK /usr/include/nlohmann ${LAUNCHER_MINGW_LINKS}/include/nlohmann SYMBOLIC)
endif()
if(NOT EXISTS ${LAUNCHER_MINGW_LINKS}/include/xxhash.h)
    file(CREATE_LINK /usr/include/xxhash.h ${LAUNCHER_MINGW_LINKS}/include/xxhash.h SYMBOLIC)
endif()
set(XXHASH_INCLUDE_DIR ${LAUNCHER_MINGW_LINKS}/include CACHE PATH "xxHash for the cross build")

# nlohmann-json: its installed package file would add /usr/include; this one names the links.
set(_launcher_json_dir ${LAUNCHER_MINGW_LINKS}/cmake/nlohmann_json)
if(NOT EXISTS ${_launcher_json_dir}/nlohmann_jsonConfig.cmake)
    file(WRITE ${_launcher_json_dir}/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES \"${LAUNCHER_MINGW_LINKS}/include\")
endif()
")
    file(WRITE ${_launcher_json_dir}/nlohmann_jsonConfigVersion.cmake
         "include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)\n")
endif()
set(nlohmann_json_DIR ${_launcher_json_dir} CACHE PATH "nlohmann-json for the cross build")

# Boost: only its headers, found through the links.
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${LAUNCHER_MINGW_LINKS}/include CACHE PATH "Boost headers for the cross build")



set(_launcher_gtest_dir ${LAUNCHER_MINGW_LINKS}/cmake/GTest)
if(NOT EXISTS ${_launcher_gtest_dir}/GTestConfig.cmake)
    file(WRITE ${_launcher_gtest_dir}/GTestConfig.cmake
         "# The GTest:: targets come from the source build of the platform file.\n")
endif()
set(GTest_DIR ${_launcher_gtest_dir} CACHE PATH "GoogleTest for the cross build")
