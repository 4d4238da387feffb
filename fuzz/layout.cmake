pagino_fuzz(layout layout.cpp SEEDS fuzz/seeds/layout)
