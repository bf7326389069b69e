# Sign-in links, the link receiver's filter and the handoff message.
foreach(_links_test handoff routing handler facility launch_arguments)
  korvane_unit_test(links_${_links_test}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/links_${_links_test}_test.cpp
    LIBS korvane_links korvane_test_support)
endforeach()
