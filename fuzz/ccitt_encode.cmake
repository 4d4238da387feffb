pagino_fuzz(ccitt_encode ccitt_encode.cpp SEEDS fuzz/seeds/ccitt_encode)
