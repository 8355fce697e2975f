#!/usr/bin/python3
"""Generates media/codecs/g7221c/g7221c_tables.cc from the ITU-T G.722.1
integer table files (one plain-text file per table: a header line
"# <name> <rows> <cols> <type>" followed by rows * cols values).

Usage: gen_g7221c_tables.py [DATA_DIR] > media/codecs/g7221c/g7221c_tables.cc
DATA_DIR defaults to ../shared/data/itu/g7221c beside the repository.
"""
import os
import sys

# (file name, C++ name, C++ element type, declared shape). The shape must
# match the file; the declarations in g7221c_tables.h use the same shapes.
TABLES = [
    ("mlt_analysis_window_320", "kG7221cAnalysisWindow320", "int16_t", (320,)),
    ("mlt_analysis_window_640", "kG7221cAnalysisWindow640", "int16_t", (640,)),
    ("mlt_synthesis_window_320", "kG7221cSynthesisWindow320", "int16_t", (320,)),
    ("mlt_synthesis_window_640", "kG7221cSynthesisWindow640", "int16_t", (640,)),
    ("dct4_analysis_core", "kG7221cDctCoreA", "int16_t", (10, 10)),
    ("dct4_synthesis_core", "kG7221cDctCoreS", "int16_t", (10, 10)),
    ("dct4_analysis_rotation_10", "kG7221cRotationA10", "int16_t", (10, 2)),
    ("dct4_analysis_rotation_20", "kG7221cRotationA20", "int16_t", (20, 2)),
    ("dct4_analysis_rotation_40", "kG7221cRotationA40", "int16_t", (40, 2)),
    ("dct4_analysis_rotation_80", "kG7221cRotationA80", "int16_t", (80, 2)),
    ("dct4_analysis_rotation_160", "kG7221cRotationA160", "int16_t", (160, 2)),
    ("dct4_analysis_rotation_320", "kG7221cRotationA320", "int16_t", (320, 2)),
    ("dct4_synthesis_rotation_10", "kG7221cRotationS10", "int16_t", (10, 2)),
    ("dct4_synthesis_rotation_20", "kG7221cRotationS20", "int16_t", (20, 2)),
    ("dct4_synthesis_rotation_40", "kG7221cRotationS40", "int16_t", (40, 2)),
    ("dct4_synthesis_rotation_80", "kG7221cRotationS80", "int16_t", (80, 2)),
    ("dct4_synthesis_rotation_160", "kG7221cRotationS160", "int16_t", (160, 2)),
    ("dct4_synthesis_rotation_320", "kG7221cRotationS320", "int16_t", (320, 2)),
    ("dct4_synthesis_dither_320", "kG7221cSynthesisDither320", "int16_t", (320,)),
    ("dct4_synthesis_dither_640", "kG7221cSynthesisDither640", "int16_t", (640,)),
    ("dct4_analysis_bias_320", "kG7221cAnalysisBias320", "int16_t", (320,)),
    ("dct4_synthesis_bias_320", "kG7221cSynthesisBias320", "int16_t", (320,)),
    ("region_power_diff_codes", "kG7221cRegionPowerDiffCodes", "uint16_t", (28, 24)),
    ("region_power_diff_code_lengths", "kG7221cRegionPowerDiffBits", "int16_t", (28, 24)),
    ("region_power_diff_decoder_tree", "kG7221cRegionPowerDecoderTree", "int16_t", (28, 23, 2)),
    ("region_standard_deviation", "kG7221cRegionStdDev", "int16_t", (64,)),
    ("region_standard_deviation_inverse", "kG7221cRegionStdDevInverse", "int16_t", (64,)),
    ("category_expected_bits", "kG7221cExpectedBits", "int16_t", (8,)),
    ("category_max_bin", "kG7221cMaxBin", "int16_t", (8,)),
    ("category_vector_dimension", "kG7221cVectorDimension", "int16_t", (8,)),
    ("category_vectors_per_region", "kG7221cVectorsPerRegion", "int16_t", (8,)),
    ("category_step_size_inverse", "kG7221cStepSizeInverse", "int16_t", (8,)),
    ("category_max_bin_plus_one_inverse", "kG7221cMaxBinPlusOneInverse", "int16_t", (8,)),
    ("category_dead_zone", "kG7221cDeadZone", "int16_t", (8,)),
    ("category_dead_zone_low_bits", "kG7221cDeadZoneLowBits", "int16_t", (8,)),
    ("category_centroids", "kG7221cCentroids", "int16_t", (8, 16)),
    ("noise_fill_factors", "kG7221cNoiseFillFactors", "int16_t", (3,)),
]
for c in range(7):
    TABLES.append(("vq_codes_cat%d" % c, "kG7221cVqCodes%d" % c, "uint16_t", None))
    TABLES.append(("vq_code_lengths_cat%d" % c, "kG7221cVqBits%d" % c, "int16_t", None))
    TABLES.append(("vq_decoder_tree_cat%d" % c, "kG7221cVqTree%d" % c, "int16_t", None))


def read_table(path):
    with open(path) as f:
        header = f.readline().split()
        if len(header) != 5 or header[0] != "#":
            raise SystemExit("%s: bad header" % path)
        rows, cols, kind = int(header[2]), int(header[3]), header[4]
        values = [int(v) for v in f.read().split()]
    if len(values) != rows * cols:
        raise SystemExit("%s: %d values, header says %d" % (path, len(values), rows * cols))
    lo, hi = (0, 65535) if kind == "uint16" else (-32768, 32767)
    for v in values:
        if not lo <= v <= hi:
            raise SystemExit("%s: value %d out of range" % (path, v))
    return rows, cols, values


def emit(out, name, ctype, shape, values):
    dims = "".join("[%d]" % d for d in shape)
    out.append("const %s %s%s = {" % (ctype, name, dims))
    if len(shape) == 1:
        per_line = 12
        for i in range(0, len(values), per_line):
            out.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    else:
        # One brace level per dimension; the innermost rows on one line each.
        inner = shape[-1]
        rows = [values[i:i + inner] for i in range(0, len(values), inner)]
        if len(shape) == 2:
            for r in rows:
                out.append("    {" + ", ".join(str(v) for v in r) + "},")
        else:
            mid = shape[1]
            for b in range(0, len(rows), mid):
                out.append("    {")
                for r in rows[b:b + mid]:
                    out.append("        {" + ", ".join(str(v) for v in r) + "},")
                out.append("    },")
    out.append("};")
    out.append("")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.normpath(os.path.join(here, "..", "..", ".."))
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "..", "shared", "data", "itu", "g7221c")
    out = [
        "// Generated by tools/codec_tables/g7221c/gen_g7221c_tables.py from the",
        "// ITU-T G.722.1 integer table files. Do not edit by hand.",
        "#include \"media/codecs/g7221c/g7221c_tables.h\"",
        "",
        "namespace g7221c {",
        "",
    ]
    for fname, cname, ctype, shape in TABLES:
        rows, cols, values = read_table(os.path.join(data, fname + ".txt"))
        if shape is None:
            shape = (rows * cols,) if rows == 1 or cols == 1 else (rows, cols)
        n = 1
        for d in shape:
            n *= d
        if n != len(values):
            raise SystemExit("%s: shape %s does not fit %d values" % (fname, shape, len(values)))
        emit(out, cname, ctype, shape, values)
    out.append("}  // namespace g7221c")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
