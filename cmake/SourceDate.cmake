# The build's dates come from the source, not from the clock: the date of the
# last commit (SOURCE_DATE_EPOCH when the environment gives it, as Debian's
# tools do), so that two builds of one commit write the same dates into the
# changelog, the copyright file, the AppStream release and the packages.
# string(TIMESTAMP) takes it from the environment variable set here.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(M7401_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(M7401_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE M7401_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT M7401_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # A source tree without its history: the newest time among the files
    # that describe the build.
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt M7401_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${M7401_SOURCE_DATE_EPOCH}")
endif()
