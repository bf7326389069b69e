# The operating-system layer: descriptors, temporary directories, spawning
# (every option), file locks, the path check, local sockets, the running
# executable's path, growable mappings.
korvane_unit_test(system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_test.cpp
  LIBS korvane_system)
