pagino_bench(bench_ccitt ccitt.cpp)
find_package(TIFF REQUIRED)
target_link_libraries(bench_ccitt PRIVATE TIFF::TIFF)
