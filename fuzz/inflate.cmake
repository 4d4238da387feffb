pagino_fuzz(inflate inflate.cpp SEEDS tests/corpus/deflate)
find_package(ZLIB REQUIRED)
target_link_libraries(inflate PRIVATE ZLIB::ZLIB)
