pagino_fuzz(gif_decode gif_decode.cpp SEEDS fuzz/seeds/gif_decode)
