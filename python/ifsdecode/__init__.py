"""Fractal image files (.fif) from Python, through the shared library libifsdecode.

    import ifsdecode
    width, height, rgb = ifsdecode.decode("garden.fif")   # or the file's bytes
    facts = ifsdecode.info("garden.fif")                  # a dict
    wav = ifsdecode.sound("carousel.fif")                 # RIFF/WAVE bytes

A source is either the file's contents (bytes, bytearray or memoryview) or a
file name (str or os.PathLike; any name, no ".fif" needed). A region-profile
picture that uses a template (.ftt) file finds it next to a named file;
templates=<directory> looks in that directory instead, and is the only way to
supply templates for contents in memory. Every failure of the library raises
IfsdecodeError with the library's code and its short text.

The library is looked up in this order: the path recorded when the module was
installed, the IFSDECODE_LIBRARY environment variable (a path to the library
file), then the system's library search (ctypes.util.find_library).
"""

import ctypes
import ctypes.util
import json
import os

__all__ = [
    "IfsdecodeError",
    "decode",
    "info",
    "sound",
    "classify",
    "code_text",
    "version",
    "library_path",
    "MAX_INPUT_BYTES",
    "KIND_FIXED",
    "KIND_REGION",
    "KIND_PROGRESSIVE",
    "KIND_VIDEO_POEM",
    "KIND_VIDEO_FJF",
    "KIND_UNSUPPORTED",
    "KIND_UNKNOWN",
]

# Kinds of file, as classify() returns them.
KIND_FIXED = 1
KIND_REGION = 2
KIND_PROGRESSIVE = 3
KIND_VIDEO_POEM = 4
KIND_VIDEO_FJF = 5
KIND_UNSUPPORTED = 6
KIND_UNKNOWN = 7

# The largest input the library accepts; larger ones give code -10.
MAX_INPUT_BYTES = 1 << 30

_ERR_MEMORY = -9
_TEMPLATES_DIRECTORY = 2


class IfsdecodeError(OSError):
    """A negative code from the library: code (for example -7) and text
    (the library's short text of the code, for example "file is damaged")."""

    def __init__(self, code, text):
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self):
        return "%s (code %d)" % (self.text, self.code)

    def __reduce__(self):
        return (type(self), (self.code, self.text))


def _recorded_library():
    try:
        from ._library import LIBRARY
    except ImportError:
        return None
    return LIBRARY if os.path.exists(LIBRARY) else None


def _find_library():
    for candidate in (_recorded_library(), os.environ.get("IFSDECODE_LIBRARY") or None,
                      ctypes.util.find_library("ifsdecode")):
        if candidate:
            return candidate
    raise ImportError("libifsdecode not found: install it, or set IFSDECODE_LIBRARY to the path of "
                      "libifsdecode.so.1")


library_path = _find_library()
_lib = ctypes.CDLL(library_path)
# Every record the library returns is one heap block released with free().
_free = ctypes.CDLL(None).free
_free.argtypes = [ctypes.c_void_p]
_free.restype = None


class _Options(ctypes.Structure):
    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("templateMode", ctypes.c_uint32),
        ("templateDirectory", ctypes.c_char_p),
        ("templateCallback", ctypes.c_void_p),
        ("templateUser", ctypes.c_void_p),
        ("maxPixels", ctypes.c_uint64),
        ("maxInputBytes", ctypes.c_uint64),
        ("threads", ctypes.c_uint32),
    ]


class _Image(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("stride", ctypes.c_int32),
        ("pixels", ctypes.c_void_p),
        ("size", ctypes.c_uint64),
    ]


class _Result(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int32),
        ("modus", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("data", ctypes.c_void_p),
        ("size", ctypes.c_uint64),
        ("text", ctypes.c_void_p),
    ]


def _declare(name, restype, argtypes):
    function = getattr(_lib, name, None)
    if function is not None:
        function.restype = restype
        function.argtypes = argtypes
    return function


_MEMORY_ARGS = [ctypes.c_char_p, ctypes.c_uint64, ctypes.POINTER(_Options)]
_FILE_ARGS = [ctypes.c_char_p, ctypes.POINTER(_Options)]
_version = _declare("ifsdecode_version", ctypes.c_char_p, [])
_code_text = _declare("ifsdecode_code_text", ctypes.c_char_p, [ctypes.c_int32])
_classify = _declare("ifsdecode_classify", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_uint64])
_image_calls = (_declare("ifsdecode_decode_memory", ctypes.POINTER(_Image), _MEMORY_ARGS),
                _declare("ifsdecode_decode_file", ctypes.POINTER(_Image), _FILE_ARGS))
_sound_calls = (_declare("ifsdecode_sound_memory", ctypes.POINTER(_Result), _MEMORY_ARGS),
                _declare("ifsdecode_sound_file", ctypes.POINTER(_Result), _FILE_ARGS))
# Added in the library's version node IFSDECODE_1.3; absent from older copies.
_info_calls = (_declare("ifsdecode_info_memory", ctypes.POINTER(_Result), _MEMORY_ARGS),
               _declare("ifsdecode_info_file", ctypes.POINTER(_Result), _FILE_ARGS))


def code_text(code):
    """The library's short text of a code ("OK" for 0)."""
    return _code_text(code).decode("utf-8", "replace")


def version():
    """The library's version, for example "1.2.0"."""
    return _version().decode("ascii")


def classify(data):
    """The kind of a file (KIND_FIXED to KIND_UNKNOWN) from its first bytes;
    at most 8 are looked at."""
    head = bytes(memoryview(data)[:8])
    return _classify(head, len(head))


def _options(templates, max_pixels, threads=None):
    # The record is filled here rather than by ifsdecode_options_init, which
    # would write the library's own size: a later library's record may be
    # larger than the one laid out above.
    options = _Options()
    options.structSize = ctypes.sizeof(_Options)
    if templates is not None:
        options.templateMode = _TEMPLATES_DIRECTORY
        options.templateDirectory = os.fsencode(templates)
    if max_pixels is not None:
        if max_pixels < 1:
            raise ValueError("max_pixels must be at least 1")
        options.maxPixels = min(max_pixels, 2**64 - 1)
    if threads is not None:
        if threads < 1:
            raise ValueError("threads must be at least 1")
        options.threads = min(threads, 2**32 - 1)
    return options


def _call(calls, source, templates, max_pixels=None, threads=None):
    """Calls the memory or the file function of a pair for the source and
    returns the record's pointer; raises IfsdecodeError for a NULL record."""
    memory_call, file_call = calls
    options = _options(templates, max_pixels, threads)
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = source if isinstance(source, bytes) else memoryview(source).tobytes()
        record = memory_call(data, len(data), ctypes.byref(options))
    elif isinstance(source, (str, os.PathLike)):
        record = file_call(os.fsencode(source), ctypes.byref(options))
    else:
        raise TypeError("source must be bytes, bytearray, memoryview, str or os.PathLike, not %s"
                        % type(source).__name__)
    if not record:
        raise IfsdecodeError(_ERR_MEMORY, code_text(_ERR_MEMORY))
    return record


def _bytes_of(calls, source, templates):
    record = _call(calls, source, templates)
    try:
        result = record.contents
        if result.code < 0:
            raise IfsdecodeError(result.code, code_text(result.code))
        return ctypes.string_at(result.data, result.size) if result.size else b""
    finally:
        _free(ctypes.cast(record, ctypes.c_void_p))


def decode(source, templates=None, max_pixels=None, threads=None):
    """Decodes a fractal still image to 8-bit RGB: (width, height, rgb) with
    rgb the pixels row by row, top to bottom, 3 bytes each (width * 3 bytes a
    row), exactly those of the PNG file the ifsdecode tool writes.
    max_pixels lowers the library's limit on the picture's size (its coded
    canvas, which may be a little larger): larger ones raise code -10.
    threads lets the library decode one picture on up to that many threads
    (the pixels are the same for any number); the default is one."""
    record = _call(_image_calls, source, templates, max_pixels, threads)
    try:
        image = record.contents
        if image.code < 0:
            raise IfsdecodeError(image.code, code_text(image.code))
        return image.width, image.height, ctypes.string_at(image.pixels, image.size)
    finally:
        _free(ctypes.cast(record, ctypes.c_void_p))


def info(source, templates=None):
    """What `ifsdecode --info` shows, as a dict (the library's JSON document):
    every kind of file has "variant", "width", "height", "decodable", "code"
    and "codeText"; a file that does not decode still has its document."""
    if _info_calls[0] is None or _info_calls[1] is None:
        raise NotImplementedError("libifsdecode %s at %s has no JSON information (needs version node "
                                  "IFSDECODE_1.3)" % (version(), library_path))
    return json.loads(_bytes_of(_info_calls, source, templates).decode("utf-8"))


def sound(source, templates=None):
    """The RIFF/WAVE sound a region-profile file carries, exactly as stored
    (a complete .wav file); IfsdecodeError with code -13 when there is none."""
    return _bytes_of(_sound_calls, source, templates)
