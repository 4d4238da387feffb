pagino_bench(bench_png_encode png_encode.cpp)
