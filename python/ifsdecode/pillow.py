"""Pillow plugin for fractal image files: importing this module lets
PIL.Image.open read them.

    import ifsdecode.pillow
    from PIL import Image
    with Image.open("garden.fif") as picture:
        picture.thumbnail((128, 128))

Pictures open in mode "RGB". The picture is decoded when it is opened (its
size is only known then) and handed to Pillow on load(). A file with a fractal
signature that does not decode (damaged, a video, an unsupported variant, a
missing template) raises ifsdecode.IfsdecodeError, an OSError, from
Image.open; any other file is left to Pillow's other formats. A template is
looked for next to a file opened by name, as the ifsdecode tool does.

Pillow's guard against decompression bombs holds before any decoding: a
picture above twice PIL.Image.MAX_IMAGE_PIXELS (Pillow's error limit) is
refused by the library with code -10, and one above MAX_IMAGE_PIXELS gets
Pillow's warning as usual.
"""

import os

from PIL import Image, ImageFile

import ifsdecode

FORMAT = "FIF"
MIME_TYPE = "image/x-fractal-image"
_FRACTAL_KINDS = (ifsdecode.KIND_FIXED, ifsdecode.KIND_REGION, ifsdecode.KIND_PROGRESSIVE,
                  ifsdecode.KIND_VIDEO_POEM, ifsdecode.KIND_VIDEO_FJF, ifsdecode.KIND_UNSUPPORTED)


def _accept(prefix):
    # Every fractal signature is taken, videos and unknown variants as well,
    # so that opening one says why it gives no picture.
    return ifsdecode.classify(prefix) in _FRACTAL_KINDS


def _template_directory(image):
    name = image.filename or getattr(image.fp, "name", None)
    if isinstance(name, (str, bytes, os.PathLike)) and os.path.isfile(name):
        return os.path.dirname(os.fspath(name)) or os.curdir
    return None


class FifImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Fractal image"

    def _open(self):
        limit = Image.MAX_IMAGE_PIXELS
        # One byte past the library's input limit is enough for its -10; a
        # larger file is not read whole into memory for that.
        data = self.fp.read(ifsdecode.MAX_INPUT_BYTES + 1)
        width, height, self._rgb = ifsdecode.decode(data, templates=_template_directory(self),
                                                     max_pixels=2 * limit if limit else None)
        self._size = (width, height)
        # Pillow 10.1 and later keep the mode in _mode behind a read-only property.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "RGB"
        else:
            self.mode = "RGB"
        self.tile = []

    def load(self):
        if self._rgb is not None:
            self.load_prepare()
            self.frombytes(self._rgb)
            self._rgb = None
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
                self.fp = None
        return super().load()


Image.register_open(FORMAT, FifImageFile, _accept)
Image.register_extension(FORMAT, ".fif")
Image.register_mime(FORMAT, MIME_TYPE)
