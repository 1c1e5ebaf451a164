# cmake -DFOLDERS="<folder>;..." -P check_system_calls.cmake
#
# Fails, naming file:line, when a source file below the folders reaches the
# operating system itself instead of through platform/: a POSIX or system
# header, std::filesystem, or a C library call on files, folders, the
# calendar or the locale. A match after "//" or a quote on its line (a
# comment, a text) is not counted.
set(headers "sys/[^>]*|fstream|unistd\\.h|fcntl\\.h|dirent\\.h|filesystem|langinfo\\.h|pwd\\.h|grp\\.h|dlfcn\\.h|poll\\.h|spawn\\.h|termios\\.h")
set(calls "mktime|timegm|localtime|localtime_r|gmtime|gmtime_r|fopen|freopen|fdopen|opendir|readdir|closedir|lstat|fstat|statvfs|chmod|chown|mkdir|rmdir|unlink|realpath|getcwd|chdir|openat|symlink|readlink|newlocale|nl_langinfo|nl_langinfo_l|utimensat|futimens|std::rename|std::tmpfile|std::tmpnam")
set(code "^([^/\"]|/[^/\"])*")
set(pattern "^[ \t]*#[ \t]*include[ \t]*<(${headers})>|${code}std::filesystem|${code}(^|[^A-Za-z0-9_.>])(::)?(${calls})[ \t]*\\(")

if(NOT FOLDERS)
  message(FATAL_ERROR "no folder to check")
endif()
foreach(folder IN LISTS FOLDERS)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "${folder}: no such folder")
  endif()
endforeach()
execute_process(
  COMMAND grep -rnE --include=*.h --include=*.cpp --include=*.c -e "${pattern}" ${FOLDERS}
  OUTPUT_VARIABLE found
  RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message("${found}")
  message(FATAL_ERROR "System calls outside platform/ (above): use or add a platform/ function")
elseif(NOT rc EQUAL 1)
  message(FATAL_ERROR "grep could not search ${FOLDERS} (exit ${rc})")
endif()
