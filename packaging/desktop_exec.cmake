# Run by `cmake --install` (component desktop) on the desktop entry it has just
# installed under <prefix>/share/applications: outside /usr and /usr/local,
# whose bin directories are on every PATH, the entry's Exec names the
# installed launcher by its absolute path, so the desktop starts it whatever
# PATH the session has. The path is one argument of the Exec key, quoted by
# the Desktop Entry Specification's rules where it holds a reserved
# character. Set by the caller: KORVANE_DESKTOP_ENTRY (below the prefix).

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  return()
endif()
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KORVANE_DESKTOP_ENTRY}")
set(_launcher "${CMAKE_INSTALL_PREFIX}/bin/korvane-desktop")

set(_argument "${_launcher}")
if(_argument MATCHES "[^A-Za-z0-9/._+,@=:-]")
  # Inside double quotes ", `, $ and \ take a backslash; the value is a
  # string, where a backslash is written twice. A tab, carriage return or
  # line break takes its string escape, as the value stays on one line.
  string(REPLACE "\\" "\\\\\\\\" _argument "${_argument}")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" _argument "${_argument}")
  string(REPLACE "\t" "\\t" _argument "${_argument}")
  string(REPLACE "\r" "\\r" _argument "${_argument}")
  string(REPLACE "\n" "\\n" _argument "${_argument}")
  set(_argument "\"${_argument}\"")
endif()
# A percent sign is a field code's start unless written twice.
string(REPLACE "%" "%%" _argument "${_argument}")

# Read whole: the entry's lists hold semicolons, which CMake lists would split.
file(READ "${_entry}" _text)
string(FIND "${_text}" "\nExec=${_argument} " _done)
if(NOT _done EQUAL -1)
  return()  # written by an earlier install of the same prefix
endif()
if(NOT _text MATCHES "\nExec=korvane-desktop[ \n]")
  message(FATAL_ERROR "desktop_exec: ${_entry} has no Exec=korvane-desktop line")
endif()
string(REPLACE "\nExec=korvane-desktop" "\nExec=${_argument}" _text "${_text}")
file(WRITE "${_entry}" "${_text}")
