# The update feed's parsers of outside input: the manifest reader (JSON with
# duplicate keys and a depth limit, RFC 3339, versions), Base64, and the
# minisign key and signature formats with the whole verification.
korvane_fuzz_target(update_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp LIBS korvane_update)
korvane_fuzz_target(update_base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_base64.cpp LIBS korvane_update)
korvane_fuzz_target(update_minisign SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_minisign.cpp LIBS korvane_update)
