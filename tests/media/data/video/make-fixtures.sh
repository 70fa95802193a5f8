#!/bin/sh
# Makes the player's test clip: 10 s of a moving test pattern at 64x48 and
# 25 fps (H.264 with B-frames, an IDR every 2 s) with a 440 Hz tone as
# AAC-LC at 22,050 Hz mono. Kept tiny so that the tests stay fast.
set -e
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=22050 -t 10 \
    -pix_fmt yuv420p -c:v libx264 -profile:v main -preset veryfast -g 50 -bf 2 -crf 35 \
    -c:a aac -ac 1 -b:a 24k -movflags +faststart clip10.mp4
# The same picture track with no sound.
ffmpeg -v error -y -i clip10.mp4 -an -c copy -t 2 silent2.mp4
# A clip whose pictures are not H.264 (MPEG-4 part 2).
ffmpeg -v error -y -f lavfi -i testsrc2=size=32x32:rate=25 -frames:v 2 -c:v mpeg4 -an mpeg4.mp4
