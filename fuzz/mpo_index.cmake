pagino_fuzz(mpo_index mpo_index.cpp SEEDS fuzz/seeds/mpo_index)
