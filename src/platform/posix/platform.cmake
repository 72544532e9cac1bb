# MD5 (the installation identifier, the download check) comes from libmd, linked in from its
# static archive when there is one: a few kilobytes, and no library to load at start.
find_path(LIBMD_INCLUDE_DIR md5.h REQUIRED)
find_library(LIBMD_LIBRARY NAMES libmd.a md REQUIRED)
target_include_directories(launcher_platform PRIVATE ${LIBMD_INCLUDE_DIR})
target_link_libraries(launcher_platform PRIVATE ${LIBMD_LIBRARY})

# The network module: libcurl and OpenSSL live in launcher-service-net.so beside the program,
# loaded on the first HTTP request, SHA-256 or random bytes, so that starts which need none of
# them stay cheap.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(launcher-service-net MODULE ${CMAKE_SOURCE_DIR}/src/platform/posix/net/net_module.cpp)
set_target_properties(launcher-service-net PROPERTIES
    PREFIX ""
    OUTPUT_NAME launcher-service-net
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(launcher-service-net PRIVATE ${CMAKE_BINARY_DIR}/layers/own/platform)
target_link_libraries(launcher-service-net PRIVATE CURL::libcurl OpenSSL::Crypto)
if(NOT LAUNCHER_SANITIZE AND NOT LAUNCHER_FUZZ)
    target_link_options(launcher-service-net PRIVATE -static-libstdc++ -static-libgcc -Wl,--no-undefined)
endif()

# The module is looked for beside the running executable; the unit tests run from tests/, so a
# copy goes there too.
add_custom_command(TARGET launcher-service-net POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:launcher-service-net> ${CMAKE_BINARY_DIR}/tests/)
add_dependencies(launcher_platform launcher-service-net)
