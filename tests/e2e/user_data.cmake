# What the app keeps for the user and never takes from them, end to end:
# website data across launches, downloads with a recording notification
# service on the private session bus, closing and quitting that ask the page,
# the app's own pages for a studio that cannot be reached or whose page
# process stays down, printing. Same set-up as window.cmake.
foreach(_scenarios user_data closing unreachable printing)
  add_test(NAME e2e_${_scenarios}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/links_private_tmp.sh
            ${KORVANE_SESSION} ${KORVANE_LOG_DIR}/e2e_${_scenarios}.log ${Python3_EXECUTABLE} test_${_scenarios}.py
            --binary $<TARGET_FILE:korvane-desktop> --version ${PROJECT_VERSION}
            --checkout-host ${CHECKOUT_HOST} --default-studio-url ${DEFAULT_STUDIO_URL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(e2e_${_scenarios} PROPERTIES
    RESOURCE_LOCK single_instance_socket TIMEOUT 300 LABELS e2e)
endforeach()
