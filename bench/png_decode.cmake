pagino_bench(bench_png_decode png_decode.cpp)
