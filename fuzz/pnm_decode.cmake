pagino_fuzz(pnm_decode pnm_decode.cpp SEEDS fuzz/seeds/pnm_decode)
