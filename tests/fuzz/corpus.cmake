# Seed corpus generator for the fuzz targets: writes valid files of every
# variant and one damaged copy per decoder check into a folder.
add_executable(make_corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
target_link_libraries(make_corpus PRIVATE ifsdecode_testsupport)
target_compile_options(make_corpus PRIVATE ${IFSDECODE_STRICT_WARNINGS})
