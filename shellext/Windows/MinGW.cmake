# The toolchain for MINGW_ARCHITECTURE, which is i686 or x86_64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_ARCHITECTURE})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_ARCHITECTURE)

set(triplet ${MINGW_ARCHITECTURE}-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${triplet}-g++-posix ${triplet}-g++)
if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "KelvaraExt needs MinGW-w64 for ${MINGW_ARCHITECTURE}. Run \"scripts/install-packages "
                        "shellext\", or leave it out with -DKELVARA_BUILD_SHELL_EXTENSION=OFF.")
endif()
set(CMAKE_RC_COMPILER ${triplet}-windres)

# The environment's flags are meant for the native compiler.
unset(ENV{CXXFLAGS})
unset(ENV{LDFLAGS})
