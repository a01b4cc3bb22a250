# The page table and the icon expansion, and the generator that runs them at build time. Included by
# tools/CMakeLists.txt, and by tools/host/ where a cross build makes the generator for the build
# machine.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_library(studvane_page_table STATIC ${CMAKE_CURRENT_LIST_DIR}/page_table.cpp)
target_include_directories(studvane_page_table PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(studvane_page_table PUBLIC PkgConfig::FMT PRIVATE PkgConfig::BROTLIENC)

add_executable(studvane-embed ${CMAKE_CURRENT_LIST_DIR}/embed_pages.cpp)
target_link_libraries(studvane-embed PRIVATE studvane_page_table)
