# Sign-in links, the link receiver's filter and the handoff message.
korvane_unit_test(links_handoff_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_handoff_test.cpp
  LIBS korvane_links)
korvane_unit_test(links_routing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_routing_test.cpp
  LIBS korvane_links)
korvane_unit_test(links_handler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_handler_test.cpp
  LIBS korvane_links)
korvane_unit_test(links_facility_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_facility_test.cpp
  LIBS korvane_links)
korvane_unit_test(links_setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_setup_test.cpp
  LIBS korvane_shell korvane_links)
