pagino_bench(png_encode png_encode.cpp)
