# SPDX-License-Identifier: Zlib
"""Decodes an image file with Pillow and prints "width height", a newline and the RGB pixels,
top row first. Exits with 2 when Pillow is missing, 1 when it refuses the file."""
import sys

try:
    from PIL import Image
except ImportError:
    sys.stdout.write("Pillow is not installed\n")
    sys.exit(2)

try:
    with Image.open(sys.argv[1]) as image:
        image.load()
        rgb = image.convert("RGB")
except Exception as error:  # Pillow raises several kinds for a bad file
    sys.stdout.write("Pillow refused the file: %s\n" % error)
    sys.exit(1)
sys.stdout.buffer.write(b"%d %d\n" % rgb.size)
sys.stdout.buffer.write(rgb.tobytes())
