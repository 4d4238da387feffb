pagino_fuzz(fax_decode fax_decode.cpp SEEDS fuzz/seeds/fax_decode)
