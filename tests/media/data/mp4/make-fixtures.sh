#!/bin/sh
# Makes the MP4 test files from ffmpeg's test patterns: small H.264 video
# with B-frames (so composition offsets appear) and AAC sound.
set -e
cd "$(dirname "$0")"
FF="ffmpeg -y -hide_banner -loglevel error -fflags +bitexact"
V="-f lavfi -i testsrc=size=64x48:rate=25:duration=1.2"
A="-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1.2"
X="-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -x264-params keyint=12:min-keyint=12:scenecut=0"
C="-c:a aac -b:a 24k -ac 1"
BE="-map_metadata -1 -flags:v +bitexact -flags:a +bitexact"
# moov after mdat (the muxer's default)
$FF $V $A $X $C $BE av.mp4
# moov first
$FF $V $A $X $C $BE -movflags +faststart faststart.mp4
# negative composition offsets (a version-1 ctts)
$FF $V $A $X $C $BE -movflags +negative_cts_offsets negcts.mp4
# one kind of track only
$FF $V $X $BE video.mp4
$FF $A $C $BE audio.mp4
# fragmented: the samples live in moof boxes, the moov has empty tables
$FF $V $X $BE -movflags frag_keyframe+empty_moov frag.mp4
# QuickTime: a data handler inside minf, and the sound entry's esds inside a
# wave box (a version-1 sound description; version 2 above 65,535 Hz)
$FF $V $A $X $C $BE av.mov
$FF -f lavfi -i sine=frequency=440:sample_rate=96000:duration=0.3 -c:a aac -b:a 64k -ac 1 $BE audio96k.mov
