pagino_bench(bench_jpeg_encode jpeg_encode.cpp)
