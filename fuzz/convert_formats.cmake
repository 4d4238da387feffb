pagino_fuzz(convert_formats convert_formats.cpp SEEDS fuzz/seeds/convert_formats)
