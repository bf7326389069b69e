# Unit tests of src/config.
korvane_unit_test(semver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp LIBS korvane_config)

pkg_check_modules(CONFIG_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
korvane_unit_test(config_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS korvane_config PkgConfig::CONFIG_TEST_SODIUM)

# The local content table and handler (the test compresses tables of its own),
# and the page permission data.
pkg_check_modules(CONFIG_TEST_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
korvane_unit_test(config_assets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_assets_test.cpp
  LIBS korvane_config PkgConfig::CONFIG_TEST_BROTLI_ENC)
korvane_unit_test(config_grants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_grants_test.cpp LIBS korvane_config)
