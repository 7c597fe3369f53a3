# SPDX-License-Identifier: Zlib
"""Decodes an image file with Pillow and prints "width height", a newline and the RGB pixels,
top row first; with a second argument "rgba", "width height alpha" (alpha 1 when Pillow's picture
has an alpha channel or a transparent colour, else 0), a newline and the RGBA pixels. Exits with 2
when Pillow is missing or cannot be imported, 1 when it refuses the file."""
import sys

try:
    from PIL import Image
except ImportError:
    sys.stdout.write("Pillow is not installed\n")
    sys.exit(2)
except Exception as error:  # a broken install raises anything
    sys.stdout.write("Pillow cannot be imported: %s\n" % error)
    sys.exit(2)

rgba = len(sys.argv) > 2 and sys.argv[2] == "rgba"
try:
    with Image.open(sys.argv[1]) as image:
        image.load()
        alpha = "A" in image.getbands() or "transparency" in image.info
        converted = image.convert("RGBA" if rgba else "RGB")
except Exception as error:  # Pillow raises several kinds for a bad file
    sys.stdout.write("Pillow refused the file: %s\n" % error)
    sys.exit(1)
if rgba:
    sys.stdout.buffer.write(b"%d %d %d\n" % (converted.size + (int(alpha),)))
else:
    sys.stdout.buffer.write(b"%d %d\n" % converted.size)
sys.stdout.buffer.write(converted.tobytes())
