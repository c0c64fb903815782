# Runs the programs of a Windows build made on Linux under Wine: build/<preset>/wine-run.sh
# becomes the emulator of every executable, so CTest (and gtest_discover_tests) run the tests
# through it. Included before any target is made.
find_program(ZORVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(ZORVO_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZORVO_WINE OR NOT ZORVO_WINESERVER)
  message(STATUS "No Wine: the Windows programs of this build can be built but not run here")
  return()
endif()

set(ZORVO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(ZORVO_WINE_QT_PLUGINS Z:${ZORVO_WINDOWS_SDK}/qt/plugins)
set(ZORVO_WINE_PATH Z:${ZORVO_WINDOWS_SDK}/qt/bin)
foreach(dir IN LISTS ZORVO_MINGW_RUNTIME_DIRS)
  string(APPEND ZORVO_WINE_PATH ";Z:${dir}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY)
file(CHMOD ${PROJECT_BINARY_DIR}/wine-run.sh
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
