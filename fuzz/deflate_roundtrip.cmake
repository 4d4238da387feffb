pagino_fuzz(deflate_roundtrip deflate_roundtrip.cpp SEEDS fuzz/seeds/deflate_roundtrip)
find_package(ZLIB REQUIRED)
target_link_libraries(deflate_roundtrip PRIVATE ZLIB::ZLIB)
