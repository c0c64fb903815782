# CMake toolchain file: Debian 12's MinGW-w64 (posix threads) for 64-bit Windows, with the Qt,
# GoogleTest and header libraries that scripts/windows/toolchain.sh puts in its cache folder
# (ZORVO_WINDOWS_SDK, or ~/.cache/zorvo-client/windows-sdk).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_prefix}-g++-posix)
set(CMAKE_RC_COMPILER  ${_prefix}-windres)
set(CMAKE_AR           ${_prefix}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${_prefix}-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{ZORVO_WINDOWS_SDK} AND NOT "$ENV{ZORVO_WINDOWS_SDK}" STREQUAL "")
  set(ZORVO_WINDOWS_SDK "$ENV{ZORVO_WINDOWS_SDK}")
else()
  set(ZORVO_WINDOWS_SDK "$ENV{HOME}/.cache/zorvo-client/windows-sdk")
endif()
# Also the toolchain of the configure checks, which see no cache variables but the environment.
set(ENV{ZORVO_WINDOWS_SDK} "${ZORVO_WINDOWS_SDK}")

# Target libraries and packages only from the MinGW sysroot and the cache folder (whose headers/
# links Debian's header-only asio and nlohmann/json, never the rest of the host's /usr/include);
# programs (moc, rcc, uic...) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_prefix} ${ZORVO_WINDOWS_SDK}/headers ${ZORVO_WINDOWS_SDK}/qt
    ${ZORVO_WINDOWS_SDK}/gtest)
set(CMAKE_PREFIX_PATH ${ZORVO_WINDOWS_SDK}/headers ${ZORVO_WINDOWS_SDK}/qt ${ZORVO_WINDOWS_SDK}/gtest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's build tools run on this machine: Debian's of the same Qt version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Where the MinGW runtime DLLs are, for running the programs (Wine) and for packages.
set(ZORVO_MINGW_RUNTIME_DIRS /usr/lib/gcc/${_prefix}/12-posix /usr/${_prefix}/lib)
