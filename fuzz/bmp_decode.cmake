pagino_fuzz(bmp_decode bmp_decode.cpp SEEDS fuzz/seeds/bmp_decode)
