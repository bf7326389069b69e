# The update client: Base64, minisign, manifest, settings, the feed client
# against a real HTTPS server on 127.0.0.1, signatures by the real minisign.
if(TARGET korvane_update)
  add_library(korvane_update_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/update_test_support.cpp)
  target_compile_definitions(korvane_update_test_support PUBLIC
    KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  target_include_directories(korvane_update_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(korvane_update_test_support PRIVATE korvane_warnings)

  korvane_unit_test(update_verify_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_verify_test.cpp
    LIBS korvane_update korvane_update_test_support)
endif()

if(TARGET korvane_update)
  korvane_unit_test(update_manifest_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest_test.cpp
    LIBS korvane_update korvane_update_test_support)
endif()

if(TARGET korvane_update)
  korvane_unit_test(update_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_client_test.cpp
    LIBS korvane_update korvane_update_test_support)
endif()
