pagino_fuzz(exif exif.cpp SEEDS fuzz/seeds/exif)
