pagino_fuzz(png_pixels png_pixels.cpp SEEDS fuzz/seeds/png_pixels)
