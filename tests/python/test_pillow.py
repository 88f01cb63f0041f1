"""The Pillow plugin inside the system's Pillow: Image.open on every still
sample, on files of other formats and on fractal files that give no picture."""

import io
import os
import shutil
import tempfile
import unittest

try:
    from PIL import Image, UnidentifiedImageError
except ImportError:  # pragma: no cover - the Debian package python3-pil
    Image = None

import ifsdecode
from fif_samples import SAMPLES, STILL_SAMPLES, sample_bytes, tool_pixels

if Image is not None:
    import ifsdecode.pillow


@unittest.skipIf(Image is None, "Pillow not installed (Debian package python3-pil)")
class PillowTest(unittest.TestCase):
    def test_every_still_sample_opens_with_the_tools_pixels(self):
        for name, width, height in STILL_SAMPLES:
            with self.subTest(name):
                expected = tool_pixels(name)
                if expected is None:
                    self.skipTest("IFSDECODE_TOOL not set")
                with Image.open(SAMPLES / name) as picture:
                    self.assertEqual((picture.format, picture.mode, picture.size), ("FIF", "RGB", (width, height)))
                    self.assertEqual(picture.get_format_mimetype(), "image/x-fractal-image")
                    picture.load()
                    self.assertIsNone(picture.fp)  # the file is closed once loaded
                    self.assertEqual(picture.size + (picture.tobytes(),), expected)

    def test_a_picture_works_like_any_other_once_open(self):
        with Image.open(str(SAMPLES / "fixed_coarse.fif")) as picture:
            x, y = 17, 200
            rgb = ifsdecode.decode(SAMPLES / "fixed_coarse.fif")[2]
            self.assertEqual(picture.getpixel((x, y)), tuple(rgb[(y * 320 + x) * 3:(y * 320 + x) * 3 + 3]))
            picture.thumbnail((64, 64))
            self.assertEqual(picture.size, (64, 48))
            out = io.BytesIO()
            picture.save(out, "PNG")
        self.assertEqual(Image.open(out).size, (64, 48))

    def test_file_objects_open_and_find_templates_only_when_they_have_a_name(self):
        expected = ifsdecode.decode(SAMPLES / "region_template.fif")
        with open(SAMPLES / "region_template.fif", "rb") as named, Image.open(named) as picture:
            self.assertEqual(picture.size + (picture.tobytes(),), expected)
        with Image.open(io.BytesIO(sample_bytes("fixed_fine.fif"))) as picture:
            self.assertEqual(picture.tobytes(), ifsdecode.decode(SAMPLES / "fixed_fine.fif")[2])
        with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
            Image.open(io.BytesIO(sample_bytes("region_template.fif")))
        self.assertEqual(caught.exception.code, -8)

    def test_other_formats_fall_through(self):
        self.assertEqual(Image.registered_extensions()[".fif"], "FIF")
        with tempfile.TemporaryDirectory() as directory:
            png = os.path.join(directory, "picture.fif")  # PNG bytes under a fractal name
            Image.new("RGB", (5, 3), (10, 20, 30)).save(png, "PNG")
            with Image.open(png) as picture:
                self.assertEqual((picture.format, picture.size), ("PNG", (5, 3)))
            text = os.path.join(directory, "notes.fif")
            with open(text, "wb") as out:
                out.write(b"FTC notes, not a picture\n")
            with self.assertRaises(UnidentifiedImageError):
                Image.open(text)

    def test_pillows_bomb_limit_holds_before_decoding(self):
        self.addCleanup(setattr, Image, "MAX_IMAGE_PIXELS", Image.MAX_IMAGE_PIXELS)
        name = SAMPLES / "fixed_coarse.fif"  # 76,800 pixels
        Image.MAX_IMAGE_PIXELS = 38399
        with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
            Image.open(name)
        self.assertEqual(caught.exception.code, -10)
        Image.MAX_IMAGE_PIXELS = 38400
        with self.assertWarns(Image.DecompressionBombWarning), Image.open(name) as picture:
            self.assertEqual(picture.size, (320, 240))
        Image.MAX_IMAGE_PIXELS = None
        with Image.open(name) as picture:
            self.assertEqual(picture.size, (320, 240))

    def test_fractal_files_without_a_picture_raise_the_librarys_error(self):
        damaged = sample_bytes("progressive_colour.fif")
        damaged = damaged[: len(damaged) // 2]
        unsupported = sample_bytes("fixed_fine.fif")
        unsupported = unsupported[:4] + b"\x09\x09\x09\x09" + unsupported[8:]
        with tempfile.TemporaryDirectory() as directory:
            alone = os.path.join(directory, "region_template.fif")
            shutil.copy(SAMPLES / "region_template.fif", alone)
            cases = [("damaged", damaged, -7), ("unsupported", unsupported, -6),
                     ("video", sample_bytes("video_fjf.fif"), -5), ("template missing", alone, -8)]
            for label, source, code in cases:
                with self.subTest(label):
                    if isinstance(source, bytes):
                        path = os.path.join(directory, label + ".fif")
                        with open(path, "wb") as out:
                            out.write(source)
                        source = path
                    with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
                        Image.open(source)
                    self.assertEqual((caught.exception.code, caught.exception.text),
                                     (code, ifsdecode.code_text(code)))
                    self.assertIsInstance(caught.exception, OSError)


if __name__ == "__main__":
    unittest.main()
