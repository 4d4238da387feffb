pagino_bench(bench_fax_decode fax_decode.cpp)
find_package(TIFF REQUIRED)
target_link_libraries(bench_fax_decode PRIVATE TIFF::TIFF)
