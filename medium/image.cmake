# The medium builder's disc image on libisofs (GPL-2.0-or-later): linked by
# the builder alone, never by the launcher. Included from the top level
# inside if(UNIX).
find_package(PkgConfig REQUIRED)
pkg_check_modules(libisofs REQUIRED IMPORTED_TARGET libisofs-1)
# SHA-256 for the checksums every medium carries.
pkg_check_modules(libcrypto REQUIRED IMPORTED_TARGET libcrypto)
# XXH3-128 for the builder's own comparisons of what it wrote and read back.
pkg_check_modules(libxxhash REQUIRED IMPORTED_TARGET libxxhash)

# Fails the build when libisofs' stream struct, which C++ cannot name, is
# not laid out as our copy of it; C, as the header shows it only to C.
enable_language(C)
add_library(instalar_medium_stream_layout OBJECT ${PROJECT_SOURCE_DIR}/medium/src/image/stream_layout.c)
target_include_directories(instalar_medium_stream_layout PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(instalar_medium_stream_layout PRIVATE PkgConfig::libisofs)

add_library(instalar_medium_image STATIC
  $<TARGET_OBJECTS:instalar_medium_stream_layout>
  ${PROJECT_SOURCE_DIR}/medium/src/cli/format.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/content/checksum_list.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/assemble.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/content_stream.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/image.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/iso_trees.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/marks.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/image/sweep.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/content/names.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/io/relay.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/content/source.cpp
  ${PROJECT_SOURCE_DIR}/medium/src/io/uncached.cpp)
target_include_directories(instalar_medium_image PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(instalar_medium_image PUBLIC PkgConfig::libisofs PkgConfig::libcrypto PkgConfig::libxxhash PRIVATE instalar_warnings)

# Makes an image of a folder, for the tests and the benchmark.
add_executable(medium_image_tool ${PROJECT_SOURCE_DIR}/medium/tests/image_tool.cpp)
target_link_libraries(medium_image_tool PRIVATE instalar_medium_image instalar_warnings)

if(INSTALAR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(medium_image_test ${PROJECT_SOURCE_DIR}/medium/tests/image_unit_test.cpp)
  target_link_libraries(medium_image_test PRIVATE instalar_medium_image instalar_warnings GTest::gtest_main)
  target_compile_definitions(medium_image_test PRIVATE IMAGE_TOOL="$<TARGET_FILE:medium_image_tool>")
  add_dependencies(medium_image_test medium_image_tool)
  gtest_discover_tests(medium_image_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
