#!/usr/bin/python3
"""Generate media/h264/h264_tables.h and media/h264/h264_tables.cpp from the H.264 table file
(codec-tables/h264.txt): the CAVLC codes, CABAC context tables, deblocking,
scan, scaling, quantisation and macroblock-type tables of the decoder.

Usage: /usr/bin/python3 tools/gen_h264_tables.py [TABLE_FILE [OUT_DIR]]
Defaults: ../shared/data/codec-tables/h264.txt beside the checkout, media/h264/.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def parse(path):
    tables = {}
    cur = None
    with open(path, encoding='ascii') as f:
        for raw in f:
            ln = raw.strip()
            if not ln or ln.startswith('#'):
                continue
            if ln.startswith('table'):
                p = ln.split()
                cur = {'rows': int(p[2]), 'cols': int(p[3]) if len(p) > 3 else 0, 'vals': []}
                tables[p[1]] = cur
                continue
            cur['vals'].extend(int(v) for v in ln.split())
    for name, t in tables.items():
        want = t['rows'] * (t['cols'] or 1)
        if len(t['vals']) != want:
            sys.exit('table %s: %d values, expected %d' % (name, len(t['vals']), want))
    return tables


# (C name, C type, dimensions, source tables concatenated in order, note)
def layout(t):
    ct = ['coeff_token_%s_nC0to1', 'coeff_token_%s_nC2to3', 'coeff_token_%s_nC4to7', 'coeff_token_%s_nC8up']
    return [
        ('h264_cabac_init_I', 'int8_t', [1024, 2], ['cabac_init_I'],
         'CABAC context initialisation (m, n) for I slices, by ctxIdx'),
        ('h264_cabac_init_PB', 'int8_t', [3, 1024, 2],
         ['cabac_init_PB_idc0', 'cabac_init_PB_idc1', 'cabac_init_PB_idc2'],
         'CABAC context initialisation (m, n) for P and B slices, by cabac_init_idc and ctxIdx'),
        ('h264_lps', 'uint8_t', [64, 4], ['range_tab_lps'], 'rangeTabLPS[pStateIdx][(codIRange >> 6) & 3]'),
        ('h264_tlps', 'uint8_t', [64], ['trans_idx_lps'], 'next state after a least probable symbol'),
        ('h264_tmps', 'uint8_t', [64], ['trans_idx_mps'], 'next state after a most probable symbol'),
        ('h264_sig8', 'uint8_t', [64], ['sig_coeff_flag_offset_8x8_frame'],
         'significance context increment of 8x8 blocks by scan position'),
        ('h264_last8', 'uint8_t', [64], ['last_coeff_flag_offset_8x8'],
         'last-coefficient context increment of 8x8 blocks by scan position'),
        ('h264_coeff_token_len', 'uint8_t', [4, 68], [c % 'len' for c in ct],
         'coeff_token lengths for nC 0-1, 2-3, 4-7, 8+, by TotalCoeff * 4 + TrailingOnes (0: no code)'),
        ('h264_coeff_token_bits', 'uint8_t', [4, 68], [c % 'code' for c in ct],
         'coeff_token codes, same layout'),
        ('h264_cdl', 'uint8_t', [20], ['coeff_token_len_chroma_dc420'],
         'chroma DC coeff_token lengths by TotalCoeff * 4 + TrailingOnes'),
        ('h264_cdb', 'uint8_t', [20], ['coeff_token_code_chroma_dc420'], 'chroma DC coeff_token codes'),
        ('h264_tz_len', 'uint8_t', [15, 16], ['total_zeros_len'], 'total_zeros lengths, row TotalCoeff - 1'),
        ('h264_tz_bits', 'uint8_t', [15, 16], ['total_zeros_code'], 'total_zeros codes'),
        ('h264_tzc_len', 'uint8_t', [3, 4], ['total_zeros_chroma_dc420_len'],
         'chroma DC total_zeros lengths, row TotalCoeff - 1'),
        ('h264_tzc_bits', 'uint8_t', [3, 4], ['total_zeros_chroma_dc420_code'], 'chroma DC total_zeros codes'),
        ('h264_rb_len', 'uint8_t', [7, 15], ['run_before_len'], 'run_before lengths, row min(zerosLeft, 7) - 1'),
        ('h264_rb_bits', 'uint8_t', [7, 15], ['run_before_code'], 'run_before codes'),
        ('h264_alpha', 'uint8_t', [52], ['deblock_alpha'], 'deblocking alpha by indexA'),
        ('h264_beta', 'uint8_t', [52], ['deblock_beta'], 'deblocking beta by indexB'),
        ('h264_tc0', 'uint8_t', [52, 3], ['deblock_tc0'], 'deblocking tC0 by indexA and bS - 1'),
        ('h264_qpc', 'uint8_t', [52], ['chroma_qp'], 'chroma QP by qPI'),
        ('h264_zz4', 'uint8_t', [16], ['zigzag_4x4'], '4x4 zig-zag scan: raster position of each scan index'),
        ('h264_zz8', 'uint8_t', [64], ['zigzag_8x8'], '8x8 zig-zag scan: raster position of each scan index'),
        ('h264_def4', 'uint8_t', [2, 16], ['default_4x4_intra', 'default_4x4_inter'],
         'default 4x4 scaling lists (intra, inter), zig-zag order'),
        ('h264_def8', 'uint8_t', [2, 64], ['default_8x8_intra', 'default_8x8_inter'],
         'default 8x8 scaling lists (intra, inter), zig-zag order'),
        ('h264_norm4', 'uint8_t', [6, 3], ['norm_adjust_4x4'], '4x4 dequantisation factors v by qP % 6'),
        ('h264_norm8', 'uint8_t', [6, 6], ['norm_adjust_8x8'], '8x8 dequantisation factors v by qP % 6'),
        ('h264_cbp_intra', 'uint8_t', [48], ['cbp_intra'], 'coded_block_pattern of intra NxN macroblocks by codeNum'),
        ('h264_cbp_inter', 'uint8_t', [48], ['cbp_inter'], 'coded_block_pattern of inter macroblocks by codeNum'),
        ('h264_mbtype_I', 'int8_t', [26, 4], ['mb_type_I'],
         'I macroblock types: mb_type, Intra16x16PredMode, chroma cbp, luma cbp (-1: none)'),
        ('h264_mbtype_P', 'int8_t', [5, 6], ['mb_type_P'],
         'P macroblock types: mb_type, parts, prediction of parts 0 and 1, width, height'),
        ('h264_mbtype_B', 'int8_t', [23, 6], ['mb_type_B'],
         'B macroblock types: mb_type, parts, prediction of parts 0 and 1 (0 L0, 1 L1, 2 bi, 3 direct), width, height'),
        ('h264_submb_P', 'int8_t', [4, 5], ['sub_mb_type_P'],
         'P sub-macroblock types: sub_mb_type, parts, prediction, width, height'),
        ('h264_submb_B', 'int8_t', [13, 5], ['sub_mb_type_B'],
         'B sub-macroblock types: sub_mb_type, parts, prediction, width, height'),
    ]


def dims(d):
    return ''.join('[%d]' % n for n in d)


def emit(values, d, indent):
    if len(d) == 1:
        out = []
        for i in range(0, len(values), 16):
            out.append(indent + ', '.join(str(v) for v in values[i:i + 16]) + ',')
        return '\n'.join(out)
    step = len(values) // d[0]
    if len(d) == 2 and d[1] <= 16:
        rows = ['{' + ', '.join(str(v) for v in values[i * step:(i + 1) * step]) + '},' for i in range(d[0])]
        per = max(1, 96 // (len(rows[0]) + 1))
        return '\n'.join(indent + ' '.join(rows[i:i + per]) for i in range(0, len(rows), per))
    parts = []
    for i in range(d[0]):
        inner = emit(values[i * step:(i + 1) * step], d[1:], indent + '    ')
        parts.append(indent + '{\n' + inner + '\n' + indent + '},')
    return '\n'.join(parts)


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, '..', 'shared', 'data', 'codec-tables', 'h264.txt')
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, 'media', 'h264')
    t = parse(src)
    head = ['// Generated by tools/gen_h264_tables.py from the H.264 table file; do not edit.',
            '// Standard tables of the H.264 decoder.',
            '#pragma once', '#include <cstdint>', '']
    body = ['// Generated by tools/gen_h264_tables.py from the H.264 table file; do not edit.',
            '#include "media/h264/h264_tables.h"', '']
    for name, ctype, d, srcs, note in layout(t):
        vals = []
        for s in srcs:
            vals.extend(t[s]['vals'])
        n = 1
        for x in d:
            n *= x
        if len(vals) != n:
            sys.exit('%s: %d values for %s' % (name, len(vals), dims(d)))
        head.append('// %s' % note)
        head.append('extern const %s %s%s;' % (ctype, name, dims(d)))
        body.append('const %s %s%s = {' % (ctype, name, dims(d)))
        body.append(emit(vals, d, '    '))
        body.append('};')
        body.append('')
    with open(os.path.join(out, 'h264_tables.h'), 'w') as f:
        f.write('\n'.join(head) + '\n')
    with open(os.path.join(out, 'h264_tables.cpp'), 'w') as f:
        f.write('\n'.join(body))


main()
