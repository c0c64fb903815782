# cmake -DBUILD_DIR=... -DROOT=... [-DVALIDATE=desktop-file-validate] -DUNIT_DIR=...
#       -DSYSTEM_UNIT_DIR=... -DSYSUSERS_DIR=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${ROOT}")
set(ENV{DESTDIR} "${ROOT}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(expected
    usr/bin/ZorvoClient
    usr/bin/zorvo-send
    usr/share/applications/zorvo-client.desktop
    usr/share/bash-completion/completions/ZorvoClient
    usr/share/bash-completion/completions/zorvo-send
    usr/share/icons/hicolor/scalable/apps/zorvo-client.svg
    usr/share/doc/zorvo-client/changelog.gz
    usr/share/doc/zorvo-client/copyright
    usr/share/man/man1/ZorvoClient.1.gz
    usr/share/man/man1/zorvo-send.1.gz
    usr/${UNIT_DIR}/zorvo-client.service
    usr/${SYSTEM_UNIT_DIR}/zorvo-client-system.service
    usr/${SYSUSERS_DIR}/zorvo-client.conf)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected usr/share/icons/hicolor/${size}x${size}/apps/zorvo-client.png)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${ROOT}/${path}")
    message(FATAL_ERROR "missing after install: /${path}")
  endif()
endforeach()

# Nothing beyond them: no tests, benchmarks or the stand-in agent.
file(GLOB_RECURSE installed RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files differ.\nexpected: ${expected}\ninstalled: ${installed}")
endif()

# Compressed as Debian wants them: gzip at its best, with no name and no time stamp, so that
# the same sources give the same bytes.
foreach(path usr/share/man/man1/ZorvoClient.1.gz usr/share/man/man1/zorvo-send.1.gz
             usr/share/doc/zorvo-client/changelog.gz)
  file(READ "${ROOT}/${path}" head LIMIT 10 HEX)
  if(NOT head MATCHES "^1f8b0800000000000203$")
    message(FATAL_ERROR "/${path} is not gzip -9n: header ${head}")
  endif()
endforeach()

# Each program runs from where it was put, and answers without a display.
foreach(program ZorvoClient zorvo-send)
  execute_process(COMMAND "${ROOT}/usr/bin/${program}" --version
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output MATCHES "^${program} [0-9]")
    message(FATAL_ERROR "/usr/bin/${program} --version: ${result}\n${output}")
  endif()
endforeach()

# Each completion is the one for the command it is named after, as bash-completion looks it up.
foreach(program ZorvoClient zorvo-send)
  file(READ "${ROOT}/usr/share/bash-completion/completions/${program}" completion)
  if(NOT completion MATCHES "\ncomplete -F [_a-z]+ ${program}\n")
    message(FATAL_ERROR "the bash completion ${program} does not register ${program}")
  endif()
endforeach()

# The entries name the executable where it was installed, not where it was built.
file(READ "${ROOT}/usr/share/applications/zorvo-client.desktop" desktop)
foreach(line "Exec=\"/usr/bin/ZorvoClient\"" "TryExec=/usr/bin/ZorvoClient" "Icon=zorvo-client")
  string(FIND "${desktop}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the menu entry lacks ${line}:\n${desktop}")
  endif()
endforeach()
file(READ "${ROOT}/usr/${UNIT_DIR}/zorvo-client.service" unit)
foreach(line "ExecStart=\"/usr/bin/ZorvoClient\" --headless" "WantedBy=default.target")
  string(FIND "${unit}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the user unit lacks ${line}:\n${unit}")
  endif()
endforeach()
file(READ "${ROOT}/usr/${SYSTEM_UNIT_DIR}/zorvo-client-system.service" unit)
foreach(line "ExecStart=\"/usr/bin/ZorvoClient\" --service" "User=zorvo-client"
             "ConfigurationDirectory=zorvo-client" "LogsDirectory=zorvo-client"
             "WantedBy=multi-user.target")
  string(FIND "${unit}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the system unit lacks ${line}:\n${unit}")
  endif()
endforeach()
# Its user is the one sysusers.d makes.
file(READ "${ROOT}/usr/${SYSUSERS_DIR}/zorvo-client.conf" sysusers)
if(NOT sysusers MATCHES "\nu zorvo-client - ")
  message(FATAL_ERROR "sysusers.d does not make the user zorvo-client:\n${sysusers}")
endif()

if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${ROOT}/usr/share/applications/zorvo-client.desktop"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate:\n${output}")
  endif()
else()
  message(WARNING "desktop-file-validate not found (Debian package desktop-file-utils): the menu "
                  "entry was not validated")
endif()
file(REMOVE_RECURSE "${ROOT}")
message(STATUS "install layout as expected")
