pagino_bench(bench_inflate inflate.cpp)
