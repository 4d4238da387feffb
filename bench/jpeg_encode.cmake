pagino_bench(jpeg_encode jpeg_encode.cpp)
