"""Shared by the Python tests: the bundled samples and the pictures the
ifsdecode tool makes of them (read back with Pillow's PNG reader)."""

import os
import pathlib
import subprocess
import tempfile

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "samples"

# name, width, height (the still samples; region_template.fif needs clouds.ftt beside it)
STILL_SAMPLES = [
    ("fixed_coarse.fif", 320, 240),
    ("fixed_fine.fif", 192, 144),
    ("region_masks.fif", 256, 192),
    ("region_range.fif", 240, 176),
    ("region_template.fif", 192, 144),
    ("region_sound.fif", 192, 144),
    ("progressive_colour.fif", 248, 184),
    ("progressive_grey.fif", 192, 144),
]
VIDEO_SAMPLES = ["video_poem.fif", "video_fjf.fif"]


def sample_bytes(name):
    return (SAMPLES / name).read_bytes()


def tool_png(name, directory):
    """Converts a sample with the ifsdecode tool (IFSDECODE_TOOL) into a PNG
    file in directory and returns its path; None without the tool."""
    tool = os.environ.get("IFSDECODE_TOOL")
    if not tool:
        return None
    png = os.path.join(directory, name[:-4] + ".png")
    subprocess.run([tool, str(SAMPLES / name), png], check=True, stdout=subprocess.DEVNULL)
    return png


_tool_pixels = {}


def tool_pixels(name):
    """(width, height, RGB bytes) of the tool's PNG of a sample, or None
    without the tool."""
    if name not in _tool_pixels:
        from PIL import Image

        with tempfile.TemporaryDirectory() as directory:
            png = tool_png(name, directory)
            if png is None:
                return None
            with Image.open(png) as picture:
                assert picture.format == "PNG" and picture.mode == "RGB", (picture.format, picture.mode)
                _tool_pixels[name] = picture.size + (picture.tobytes(),)
    return _tool_pixels[name]
