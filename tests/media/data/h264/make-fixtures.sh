#!/bin/sh
# Regenerates the H.264 test streams and their reference frame digests with
# ffmpeg and libx264. Each stream is Annex B with an access unit delimiter
# before every picture; NAME.md5 holds one MD5 per output frame (yuv420p,
# cropped planes, display order) as ffmpeg's decoder gives them.
set -e
cd "$(dirname "$0")"
enc() {
    name=$1; src=$2; frames=$3; params=$4; shift 4
    encp baseline "$name" "$src" "$frames" "$params" "$@"
}
encp() {
    profile=$1; name=$2; src=$3; frames=$4; params=$5; shift 5
    ffmpeg -v error -y -f lavfi -i "$src" -frames:v "$frames" -pix_fmt yuv420p -c:v libx264 \
        -profile:v "$profile" -threads 1 -x264-params "aud=1:$params" "$@" -f h264 "$name.h264"
    digests "$name"
}
digests() {
    ffmpeg -v error -threads 1 -i "$1.h264" -fps_mode passthrough -f framemd5 -pix_fmt yuv420p - |
        grep -v '^#' | awk -F', *' '{print $6}' > "$1.md5"
}
# Several slices per picture, one reference.
enc slices "testsrc2=size=176x144:rate=25" 30 "slices=4:ref=1"
# Size that is not a multiple of 16 (cropping).
enc crop "mandelbrot=size=170x130:rate=25" 20 "ref=2"
# Constrained intra prediction, intra macroblocks inside P pictures.
enc cip "testsrc=size=176x144:rate=25" 25 "constrained-intra=1:scenecut=0:keyint=12:ref=2"
# Deblocking offsets, and deblocking switched off.
enc deblock "mandelbrot=size=160x96:rate=25" 20 "deblock=3,-2"
enc nodeblock "mandelbrot=size=160x96:rate=25" 15 "no-deblock=1"
# Extreme quantisers.
enc qp5 "testsrc2=size=96x64:rate=25" 8 "qp=5"
enc qp45 "mandelbrot=size=176x144:rate=25" 30 "qp=45"
# Long GOP, several reference frames, every partition size.
enc refs "testsrc2=size=176x144:rate=25,rotate=0.05*t:c=black" 30 \
    "ref=5:keyint=300:partitions=all:me=umh:subme=8:mixed-refs=1"
# Periodic IDR pictures.
enc idr "mandelbrot=size=128x96:rate=25" 24 "keyint=8:min-keyint=8:scenecut=0"
# The largest picture the decoder takes, and one macroblock column more.
enc big1920 "color=c=gray:size=1920x1088" 1 "qp=40"
enc big1936 "color=c=gray:size=1936x1088" 1 "qp=40:level=5.1"
# Main profile: CABAC intra and P pictures, B pictures with pyramids and
# both direct modes, weighted prediction, several slices, open GOPs.
encp main cabac_i "mandelbrot=size=176x144:rate=25" 6 "keyint=1"
encp main cabac_p "testsrc2=size=176x144:rate=25" 20 "bframes=0:ref=3:partitions=all"
encp main bpyramid "testsrc2=size=176x144:rate=25,rotate=0.05*t:c=black" 30 \
    "bframes=3:b-pyramid=normal:b-adapt=2:direct=spatial:ref=4"
encp main temporal "mandelbrot=size=176x144:rate=25" 30 "bframes=2:direct=temporal:ref=3:b-pyramid=none"
encp main weighted "testsrc2=size=176x144:rate=25,fade=in:0:20" 25 "weightp=2:weightb=1:bframes=2:ref=3"
encp main cabac_slices "mandelbrot=size=176x144:rate=25" 20 "slices=3:bframes=2"
encp main opengop "testsrc2=size=160x96:rate=25" 30 "bframes=3:open-gop=1:keyint=10:min-keyint=10:scenecut=0"
encp main cavlc_b "testsrc2=size=176x144:rate=25" 25 "cabac=0:bframes=2:ref=3:direct=auto"
# High profile: 8x8 transform (CABAC and CAVLC) and scaling matrices.
encp high dct8 "testsrc2=size=176x144:rate=25" 25 "8x8dct=1:bframes=2:partitions=all"
encp high dct8_cavlc "mandelbrot=size=176x144:rate=25" 20 "8x8dct=1:cabac=0:bframes=1"
encp high cqm "testsrc2=size=176x144:rate=25" 20 "8x8dct=1:cqm=jvt:bframes=2"
# Black and white cells at a high quantiser with the strongest deblocking:
# the filters at the ends of the sample range with their largest limits.
encp high deblock_extreme "life=size=128x80:mold=10:rate=25:ratio=0.5:death_color=black:life_color=white" 12 \
    "qp=40:deblock=6,6:bframes=2:8x8dct=1"
# The B-pyramid stream in an MP4 file, as the player reads it; its frames
# are those of bpyramid.md5 (ffmpeg shows them all with -ignore_editlist 1).
ffmpeg -v error -y -i bpyramid.h264 -c copy -movflags +faststart bpyramid.mp4
# Coloured noise turning slowly at a low quantiser: fractional vectors of
# every partition size over samples at both extremes, weighted B pictures.
encp high qpel_noise \
    "color=c=gray:s=128x96:r=25,noise=alls=100:allf=u,scale=96x64:flags=neighbor,rotate=0.02*t:c=black:bilinear=0" \
    12 "qp=8:bframes=2:ref=3:partitions=all:subme=9:weightb=1:8x8dct=1:direct=auto"
# High profile with constrained intra prediction.
encp high cip_high "testsrc=size=176x144:rate=25" 20 "constrained-intra=1:8x8dct=1:bframes=2:keyint=10"
# Formats the decoder refuses: 4:4:4, 10 bits, interlaced.
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 1 -pix_fmt yuv444p -c:v libx264 \
    -profile:v high444 -threads 1 -x264-params aud=1 -f h264 refuse444.h264
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 1 -pix_fmt yuv420p10le -c:v libx264 \
    -profile:v high10 -threads 1 -x264-params aud=1 -f h264 refuse10bit.h264
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 2 -pix_fmt yuv420p -c:v libx264 \
    -threads 1 -x264-params aud=1:interlaced=1 -f h264 refuseinterlaced.h264
# Two streams joined end to end: the second one's IDR brings an SPS of the
# same id and size with B-frames and more reference frames than the first.
encp main join_a "life=size=64x48:rate=25:seed=1:mold=10:life_color=#00ff00:death_color=#c83232" 5 \
    "bframes=0:ref=1"
encp main join_b "life=size=64x48:rate=25:seed=2:mold=10:life_color=#ffff00:death_color=#3232c8" 12 \
    "bframes=2:ref=3:b-pyramid=none"
cat join_a.h264 join_b.h264 > joined.h264
digests joined
rm join_a.* join_b.*
# Intra refresh: one IDR picture, then P pictures only, with recovery point
# SEI messages where a refresh wave starts.
encp main intrarefresh "testsrc2=size=64x48:rate=25" 20 "intra-refresh=1:keyint=6:bframes=0"
