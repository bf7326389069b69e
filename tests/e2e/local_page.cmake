# The app's own origin with a page that has a script: a test copy of the app
# whose local content is tests/e2e/local_frontend, otherwise built with this
# build's settings. The bundled local page has no script, so what the bridge
# answers a page of that origin is asked by this one.
include(${CMAKE_SOURCE_DIR}/cmake/app_variant.cmake)

korvane_app_variant(local_page_e2e
  VERSION ${PROJECT_VERSION}
  UPDATE_ENDPOINT ${UPDATE_ENDPOINT}
  UPDATE_PUBLIC_KEY ${UPDATE_PUBLIC_KEY}
  UPDATE_PKEXEC ${UPDATE_PKEXEC}
  FRONTEND ${CMAKE_CURRENT_LIST_DIR}/local_frontend)

add_test(NAME e2e_local_page
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/links_private_tmp.sh
          ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_local_page.log ${Python3_EXECUTABLE} test_local_page.py
          --binary ${CMAKE_BINARY_DIR}/variants/local_page_e2e/korvane-desktop --version ${PROJECT_VERSION}
          --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(e2e_local_page PROPERTIES RESOURCE_LOCK single_instance_socket TIMEOUT 300 LABELS e2e)
