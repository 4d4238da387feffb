pagino_bench(bench_deflate deflate.cpp)
