pagino_fuzz(encode encode.cpp SEEDS fuzz/seeds/encode)
