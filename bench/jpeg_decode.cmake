pagino_bench(jpeg_decode jpeg_decode.cpp)
