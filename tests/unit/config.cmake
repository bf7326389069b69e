# Unit tests of src/config.
korvane_unit_test(semver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp LIBS korvane_config)
korvane_unit_test(config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS korvane_config PkgConfig::SODIUM)
