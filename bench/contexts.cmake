pagino_bench(bench_contexts contexts.cpp)
