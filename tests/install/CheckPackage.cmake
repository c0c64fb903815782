# cmake -DBUILD_DIR=... -DOUT=... -DCPACK=cpack [-DLINTIAN=lintian] -P CheckPackage.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${OUT}" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed:\n${output}")
endif()
file(GLOB packages "${OUT}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no single package: ${packages}\n${output}")
endif()

if(LINTIAN)
  # Run as a user would, whoever runs the suite: lintian refuses to work as root otherwise.
  execute_process(COMMAND "${LINTIAN}" --allow-root --fail-on error,warning "${packages}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian finds fault with ${packages}:\n${output}")
  endif()
  message(STATUS "lintian: no error, no warning\n${output}")
else()
  message(WARNING "lintian not found (Debian package lintian): the package was not judged")
endif()
file(REMOVE_RECURSE "${OUT}")
