pagino_bench(bench_jpeg_decode jpeg_decode.cpp)
