"""The ifsdecode module over the shared library: pixels, templates, sound,
information, kinds and every kind of failure."""

import concurrent.futures
import io
import os
import pathlib
import pickle
import shutil
import tempfile
import unittest
import wave

import ifsdecode
from fif_samples import SAMPLES, STILL_SAMPLES, VIDEO_SAMPLES, sample_bytes, tool_pixels

HAS_INFO = ifsdecode._info_calls[0] is not None


class DecodeTest(unittest.TestCase):
    def test_every_still_sample_gives_the_tools_pixels_from_a_path_and_from_bytes(self):
        for name, width, height in STILL_SAMPLES:
            with self.subTest(name):
                expected = tool_pixels(name)
                if expected is None:
                    self.skipTest("IFSDECODE_TOOL not set")
                self.assertEqual(expected[:2], (width, height))
                self.assertEqual(ifsdecode.decode(str(SAMPLES / name)), expected)
                data = sample_bytes(name)
                for source in (data, bytearray(data), memoryview(data), SAMPLES / name):
                    self.assertEqual(ifsdecode.decode(source, templates=SAMPLES), expected, type(source))

    def test_a_template_is_found_next_to_a_named_file_or_in_the_directory_given(self):
        with tempfile.TemporaryDirectory() as alone, tempfile.TemporaryDirectory() as store:
            shutil.copy(SAMPLES / "region_template.fif", alone)
            shutil.copy(SAMPLES / "clouds.ftt", store)
            picture = os.path.join(alone, "region_template.fif")
            data = sample_bytes("region_template.fif")
            expected = ifsdecode.decode(SAMPLES / "region_template.fif")
            self.assertEqual(ifsdecode.decode(picture, templates=store), expected)
            self.assertEqual(ifsdecode.decode(data, templates=pathlib.Path(store)), expected)
            for source, templates in ((picture, None), (data, None), (data, alone)):
                with self.subTest(source=type(source), templates=templates):
                    with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
                        ifsdecode.decode(source, templates=templates)
                    self.assertEqual(caught.exception.code, -8)

    def test_failures_raise_the_code_and_its_text(self):
        damaged = sample_bytes("fixed_coarse.fif")
        damaged = damaged[: len(damaged) // 2]
        cases = [
            ("damaged bytes", damaged, -7),
            ("missing file", str(SAMPLES / "no such picture.fif"), -3),
            ("a directory", str(SAMPLES), -3),
            ("a video", SAMPLES / "video_poem.fif", -5),
            ("no signature", b"\x89PNG\r\n\x1a\n" + bytes(100), -4),
            ("empty bytes", b"", -4),
            ("empty template directory", (sample_bytes("fixed_fine.fif"), ""), -1),
        ]
        for label, source, code in cases:
            with self.subTest(label):
                templates = None
                if isinstance(source, tuple):
                    source, templates = source
                with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
                    ifsdecode.decode(source, templates=templates)
                error = caught.exception
                self.assertEqual((error.code, error.text), (code, ifsdecode.code_text(code)))
                self.assertIsInstance(error, OSError)
                self.assertIn("(code %d)" % code, str(error))
        self.assertEqual(ifsdecode.code_text(-7), "file is damaged or inconsistent")

    def test_a_lower_pixel_limit_refuses_larger_pictures(self):
        data = sample_bytes("fixed_coarse.fif")  # 320 x 240, coded as it is
        self.assertEqual(ifsdecode.decode(data, max_pixels=320 * 240)[:2], (320, 240))
        with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
            ifsdecode.decode(data, max_pixels=320 * 240 - 1)
        self.assertEqual(caught.exception.code, -10)
        with self.assertRaises(ValueError):
            ifsdecode.decode(data, max_pixels=0)

    def test_a_picture_decoded_on_several_threads_has_the_same_pixels(self):
        for name, _, _ in STILL_SAMPLES:
            with self.subTest(name):
                expected = ifsdecode.decode(SAMPLES / name)
                for threads in (1, 3, 8):
                    self.assertEqual(ifsdecode.decode(SAMPLES / name, threads=threads), expected)
        with self.assertRaises(ValueError):
            ifsdecode.decode(sample_bytes("fixed_coarse.fif"), threads=0)

    def test_the_error_survives_pickling_for_worker_processes(self):
        error = pickle.loads(pickle.dumps(ifsdecode.IfsdecodeError(-7, "file is damaged or inconsistent")))
        self.assertEqual((type(error), error.code, error.text),
                         (ifsdecode.IfsdecodeError, -7, "file is damaged or inconsistent"))

    def test_other_sources_are_refused_before_the_library(self):
        for source in (None, 42, ["a.fif"]):
            with self.subTest(source=source), self.assertRaises(TypeError):
                ifsdecode.decode(source)

    def test_threads_decode_side_by_side(self):
        # ctypes lets go of the interpreter lock during each call.
        names = [name for name, _, _ in STILL_SAMPLES] * 4
        expected = {name: ifsdecode.decode(SAMPLES / name) for name, _, _ in STILL_SAMPLES}
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda name: ifsdecode.decode(SAMPLES / name), names))
        self.assertEqual(results, [expected[name] for name in names])

    def test_records_are_released(self):
        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        data = sample_bytes("fixed_coarse.fif")  # 230,400 bytes of pixels a call
        ifsdecode.decode(data)
        before = resident()
        for _ in range(100):
            ifsdecode.decode(data)
        self.assertLess(resident() - before, 8 << 20)

    def test_names_are_passed_as_bytes_of_the_file_system(self):
        with tempfile.TemporaryDirectory() as directory:
            name = os.path.join(directory, "\u00e9t\u00e9 picture")  # no .fif needed
            shutil.copy(SAMPLES / "fixed_fine.fif", name)
            self.assertEqual(ifsdecode.decode(name), ifsdecode.decode(sample_bytes("fixed_fine.fif")))


class SoundTest(unittest.TestCase):
    def test_the_sound_sample_gives_its_wave_file_from_a_path_and_from_bytes(self):
        wav = ifsdecode.sound(SAMPLES / "region_sound.fif")
        self.assertEqual(ifsdecode.sound(sample_bytes("region_sound.fif")), wav)
        self.assertEqual(len(wav), 4044)
        with wave.open(io.BytesIO(wav)) as sound:
            self.assertEqual((sound.getnchannels(), sound.getframerate(), sound.getsampwidth(),
                              sound.getnframes()), (1, 8000, 1, 4000))

    def test_files_without_a_sound_raise(self):
        for name, code in (("region_masks.fif", -13), ("fixed_coarse.fif", -13), ("video_fjf.fif", -13)):
            with self.subTest(name), self.assertRaises(ifsdecode.IfsdecodeError) as caught:
                ifsdecode.sound(SAMPLES / name)
            self.assertEqual(caught.exception.code, code)


@unittest.skipUnless(HAS_INFO, "the library has no ifsdecode_info_memory (version node IFSDECODE_1.3)")
class InfoTest(unittest.TestCase):
    def test_every_sample_has_its_variant_size_and_decodability(self):
        variants = {"fixed": "fixed", "region": "region", "progressive": "progressive"}
        for name, width, height in STILL_SAMPLES:
            with self.subTest(name):
                facts = ifsdecode.info(SAMPLES / name)
                self.assertEqual(facts["variant"], variants[name.split("_")[0]])
                self.assertEqual((facts["width"], facts["height"]), (width, height))
                self.assertEqual((facts["decodable"], facts["code"], facts["codeText"]), (True, 0, "OK"))
        for name, variant in zip(VIDEO_SAMPLES, ("video-poem", "video-fjf")):
            with self.subTest(name):
                facts = ifsdecode.info(sample_bytes(name))
                self.assertEqual((facts["variant"], facts["decodable"], facts["code"]), (variant, False, -5))

    def test_a_file_that_does_not_decode_still_has_its_document(self):
        facts = ifsdecode.info(sample_bytes("region_template.fif"))
        self.assertEqual((facts["variant"], facts["width"], facts["height"]), ("region", 192, 144))
        self.assertEqual((facts["decodable"], facts["code"], facts["codeText"]),
                         (False, -8, ifsdecode.code_text(-8)))
        self.assertTrue(ifsdecode.info(sample_bytes("region_template.fif"), templates=SAMPLES)["decodable"])
        self.assertEqual(ifsdecode.info(b"not a picture")["variant"], "unknown")

    def test_a_file_that_cannot_be_read_raises(self):
        with self.assertRaises(ifsdecode.IfsdecodeError) as caught:
            ifsdecode.info(SAMPLES / "no such picture.fif")
        self.assertEqual(caught.exception.code, -3)


class KindsAndVersionTest(unittest.TestCase):
    def test_samples_are_told_apart_by_their_first_bytes(self):
        expected = {"fixed": ifsdecode.KIND_FIXED, "region": ifsdecode.KIND_REGION,
                    "progressive": ifsdecode.KIND_PROGRESSIVE}
        for name, _, _ in STILL_SAMPLES:
            self.assertEqual(ifsdecode.classify(sample_bytes(name)[:16]), expected[name.split("_")[0]], name)
        self.assertEqual(ifsdecode.classify(sample_bytes("video_poem.fif")), ifsdecode.KIND_VIDEO_POEM)
        self.assertEqual(ifsdecode.classify(sample_bytes("video_fjf.fif")), ifsdecode.KIND_VIDEO_FJF)
        self.assertEqual(ifsdecode.classify(b"\x89PNG\r\n\x1a\n"), ifsdecode.KIND_UNKNOWN)
        self.assertEqual(ifsdecode.classify(b""), ifsdecode.KIND_UNKNOWN)

    def test_the_version_is_the_librarys(self):
        self.assertRegex(ifsdecode.version(), r"^\d+\.\d+\.\d+$")
        self.assertTrue(os.path.exists(ifsdecode.library_path), ifsdecode.library_path)


if __name__ == "__main__":
    unittest.main()
