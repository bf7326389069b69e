# Unit tests of src/config.
korvane_unit_test(config_semver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_semver_test.cpp LIBS korvane_config)
korvane_unit_test(config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS korvane_config PkgConfig::SODIUM)

# The local content table and handler (the test compresses tables of its own),
# and the page permission data.
korvane_unit_test(config_assets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_assets_test.cpp
  LIBS korvane_config PkgConfig::BROTLI_ENC)
korvane_unit_test(config_grants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_grants_test.cpp LIBS korvane_config)
